/*
 * Handles the application update on the product folder and the records kept around it. It checks
 * which computers still use the database and logs them; installs a new program from its archive,
 * keeping the old one; writes the new version numbers and script dates into GlobalSetting; and
 * writes timestamped text reports. The users check comes in two forms. sub_ShowUsers fills the
 * TempUsers table from sp_who2 and reads it back. databaseUsers reads sp_who2 directly and writes
 * nothing. Both produce DatabaseUser values that usersText turns into the text that is shown.
 */
#include "procedures/Install.h"

#include "common/db/Recordset.h"
#include "common/db/SqlText.h"
#include "common/files/FileError.h"
#include "common/files/Files.h"
#include "common/platform/Clock.h"
#include "procedures/MasterDatabase.h"
#include "procedures/Preview.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QStringList>

#include <zip.h>

#include <algorithm>

namespace dbmaint::procedures {

QString sub_ShowUsers(db::Connection& c, const QString& database, Reporter& r)
{
    r.log(QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Checking Database ...")) + QStringLiteral("\r\n"));
    // TempUsers is emptied first, so only the sessions from this sp_who2 call get counted.
    c.Execute(QStringLiteral("Delete from tempusers "));
    c.Execute(QStringLiteral("insert into TEMPUSERS EXEC sp_who2"));
    // Read whole: the look-ups below run on the same connection.
    struct Session {
        QString host, program;
    };
    QList<Session> sessions;
    {
        db::Recordset rs;
        // The filter is done in SQL here, and databaseUsers applies it in C++. The check leaves
        // out sessions without a host and the listed tool programs, compared after upper-casing
        // the name.
        rs.Open(QStringLiteral("SELECT DISTINCT Login,hostname,dbname,Programname From TempUsers Where dbname='")
                + db::sqlText(database)
                + QStringLiteral(
                    "' and Hostname<>''  and upper(Programname)<>'DBMAINT' and upper(Programname)<>'VISUAL "
                    "BASIC' and upper(Programname)<>'.NET SQLCLIENT DATA PROVIDER'"),
            c, db::adOpenStatic, db::adLockReadOnly);
        for (; !rs.Eof(); rs.MoveNext())
            sessions.append({rs.Fields(QStringLiteral("hostname")).Value.toString(),
                rs.Fields(QStringLiteral("Programname")).Value.toString()});
    }
    QList<DatabaseUser> found;
    for (const Session& s : sessions) {
        DatabaseUser user{s.host, s.program, {}, false};
        db::Recordset rs;
        // The last batch is looked up by host name alone and taken from the first matching row.
        // When no row matches, batchKnown stays false and only the computer line is shown.
        rs.Open(QStringLiteral("SELECT LastBatch From TempUsers Where HostName='") + db::sqlText(s.host)
                + QStringLiteral("'"),
            c);
        if (!rs.Eof()) {
            user.lastBatch = rs.Fields(0).Value.toString();
            user.batchKnown = true;
        }
        found.append(user);
    }
    const QString users = usersText(found);
    // An empty text means no user was found. The log line for found users puts the users' text
    // directly before its closing sentence.
    if (!users.isEmpty())
        r.log(QStringLiteral("\r\n") + logStamp(platform::now()) + QStringLiteral(" ") + users
            + QStringLiteral("Users Found Using Database Can not Install Updates"));
    else
        r.log(QStringLiteral("\r\n") + logStamp(platform::now()) + QStringLiteral(" No User Found Using Database ..."));
    return users;
}

// Each user gives a "Computer : host" line. When the batch time is known, two more lines follow,
// then a blank line. For a host PC1 running App this is "Computer : PC1", "Date and Time : …",
// "App Using : App" and an empty line, each ending in CR LF.
QString usersText(const QList<DatabaseUser>& users)
{
    QString text;
    for (const DatabaseUser& u : users) {
        text += QStringLiteral("Computer : ") + u.host + QStringLiteral("\r\n");
        if (u.batchKnown)
            text += QStringLiteral("Date and Time : ") + u.lastBatch + QStringLiteral("\r\n")
                + QStringLiteral("App Using : ") + u.program + QStringLiteral("\r\n\r\n");
    }
    return text;
}

QList<DatabaseUser> databaseUsers(db::Connection& c, const QString& database)
{
    // The check's filter: the database's sessions that have a host, leaving
    // out this tool and the server's own tools. Names are compared as the
    // server compares them (without case, trailing blanks ignored).
    const auto same = [](const QString& a, const QString& b) {
        // Only trailing blanks are removed, so a name with leading blanks never matches; a host
        // made only of blanks counts as no host.
        QString x = a, y = b;
        while (x.endsWith(u' '))
            x.chop(1);
        while (y.endsWith(u' '))
            y.chop(1);
        return x.compare(y, Qt::CaseInsensitive) == 0;
    };
    static const QStringList tools
        = {QStringLiteral("DBMAINT"), QStringLiteral("VISUAL BASIC"), QStringLiteral(".NET SQLCLIENT DATA PROVIDER")};
    QList<DatabaseUser> users;
    QStringList hosts;
    db::Recordset rs;
    rs.Open(QStringLiteral("EXEC sp_who2"), c, db::adOpenStatic, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext()) {
        const QString host = rs.Fields(QStringLiteral("HostName")).Value.toString();
        const QString program = rs.Fields(QStringLiteral("ProgramName")).Value.toString();
        if (!same(rs.Fields(QStringLiteral("DBName")).Value.toString(), database) || same(host, QString())
            || std::any_of(tools.begin(), tools.end(), [&](const QString& t) { return same(program, t); }))
            continue;
        // Host and program joined by a newline make the duplicate key. The first sp_who2 row for
        // each pair supplies the LastBatch that is kept.
        if (hosts.contains(host + u'\n' + program))
            continue;
        hosts << host + u'\n' + program;
        users.append({host, program, rs.Fields(QStringLiteral("LastBatch")).Value.toString(), true});
    }
    return users;
}

namespace {
// Whether the archive opens and holds the program (any case of its name).
bool holdsProgram(const QString& archive)
{
    int err = 0;
    // libzip returns null on any open failure, and err receives the error code, which is not used
    // here.
    zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!z)
        return false;
    // zip_name_locate returns the entry index, or -1 when there is no such entry; ZIP_FL_NOCASE
    // makes the name match regardless of case.
    const bool found = zip_name_locate(z, "ZEPHRA09.EXE", ZIP_FL_NOCASE) >= 0;
    // zip_discard closes the read-only archive without writing anything back to it.
    zip_discard(z);
    return found;
}
} // namespace

// The steps happen in a fixed order: the archive is checked, the old program is saved to OLDEXE
// and then deleted, NewUpdate.PDF is removed, and the archive is unpacked. If unpacking throws,
// the saved program is copied back. A missing archive returns false before anything is changed.
bool installApplication(const QString& product, const QDateTime& at, Reporter& r, bool installTexts)
{
    const auto log = [&](const QString& text) {
        if (installTexts)
            r.log(text);
    };
    const QString program = product + QStringLiteral("ZEPHRA09.EXE");
    const QString archive = product + QStringLiteral("ZEPHRA09.ZIP");
    if (!QFile::exists(archive)) {
        r.tell(QStringLiteral("ZIP File Not Found,Retry"), true);
        r.status(QString());
        return false;
    }
    // The program is only moved away once the archive is known to replace it.
    if (!holdsProgram(archive))
        throw files::FileError(QStringLiteral("The application archive %1 cannot be opened or holds no ZEPHRA09.EXE; "
                                              "the program was left as it is.")
                                   .arg(archive));
    log(QStringLiteral("\r\n") + logStamp(platform::now()) + QStringLiteral(" Copying... Old Files"));
    if (!installTexts)
        r.status(QStringLiteral("Copying OLD Files"));
    r.letEventsRun();
    const QString old = product + QStringLiteral("OLDEXE");
    if (!QDir().mkpath(old))
        throw files::FileError(QStringLiteral("Cannot create the folder %1").arg(old));
    r.status(QStringLiteral("DELETING EXE Files"));
    // The stamp is day, month, two-digit year, hour and minute. Two installs in the same minute
    // therefore share one file name, and the later one replaces the earlier copy.
    const QString copy
        = old + QStringLiteral("/ZEPHRA09") + at.toString(QStringLiteral("ddMMyyHHmm")) + QStringLiteral(".EXE");
    if (QFile::exists(program)) {
        // An older copy of the same minute is replaced; without a program it stays.
        if (QFile::exists(copy) && !QFile::remove(copy))
            throw files::FileError(QStringLiteral("Cannot replace %1").arg(copy));
        // The copy is made before the program is removed, so a failed copy throws while the
        // program is still in place.
        if (!QFile::copy(program, copy))
            throw files::FileError(QStringLiteral("Cannot copy %1 to %2").arg(program, copy));
        if (!QFile::remove(program))
            throw files::FileError(QStringLiteral("Cannot delete %1").arg(program));
    }
    // The result of the removal is ignored, so a missing or locked PDF does not stop the install.
    QFile::remove(files::fileInFolder(product, QStringLiteral("NewUpdate.PDF")));
    log(QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Extracting Application ZIP Files")));
    r.letEventsRun();
    if (!installTexts)
        r.status(QStringLiteral("EXTRACTING ZIP Files"));
    try {
        files::UnZip(archive, product);
    } catch (...) {
        // The old program goes back where it was, so the folder keeps one that runs.
        if (!QFile::exists(program) && QFile::exists(copy))
            QFile::copy(copy, program);
        throw;
    }
    log(stampedLine(QStringLiteral(" Extracting Completed...")));
    if (!installTexts)
        r.status(QStringLiteral("Process Completed..."));
    return true;
}

Decimal versionOf(const QString& boxText)
{
    // Blanks around the text are trimmed first. Text that does not parse gives a
    // default-constructed Decimal instead of an error.
    return Decimal::fromString(boxText.trimmed()).value_or(Decimal());
}

void recordApplicationVersion(db::Connection& c, const Decimal& version, const QDateTime& at)
{
    // The version goes into the statement unquoted, as a number. The C locale keeps the month
    // abbreviation in English whatever the system language, and the force-update flag is reset to
    // 'N'.
    c.Execute(QStringLiteral("Update GlobalSetting SET CurrentAppVersion=") + version.toString()
        + QStringLiteral(",AppUpdateDate='") + QLocale::c().toString(at, QStringLiteral("dd-MMM-yyyy HH:mm:ss"))
        + QStringLiteral("',ForceAPPUpdate='N'"));
}

void recordScriptDates(db::Connection& master, const QString& spFileDate, const QString& tableFileDate)
{
    // The two dates are written by separate statements, so if the second one throws, the first is
    // already stored.
    master.Execute(QStringLiteral("Update GlobalSetting SET SPFileDate='") + db::sqlText(storedDate(spFileDate))
        + QStringLiteral("'"));
    master.Execute(QStringLiteral("Update GlobalSetting SET TableFileDate='") + db::sqlText(storedDate(tableFileDate))
        + QStringLiteral("'"));
}

void recordDatabaseVersion(db::Connection& master, const Decimal& version, const QDateTime& at)
{
    master.Execute(QStringLiteral("Update GlobalSetting SET CurrentDBVersion=") + version.toString()
        + QStringLiteral(",DBUpdateDate='") + QLocale::c().toString(at, QStringLiteral("dd-MMM-yyyy HH:mm:ss"))
        + QStringLiteral("',ForceDBUpdate='N'"));
}

QString sub_WriteUpdateLog(const QString& toolFolder, const QString& log, const QDateTime& at)
{
    // The log is framed by CR LF before and after it, and the file name prefix is "UpdateLog-".
    return writeToolReport(
        toolFolder, QStringLiteral("UpdateLog-"), QStringLiteral("\r\n") + log + QStringLiteral("\r\n"), at);
}

QString writeToolReport(const QString& toolFolder, const QString& prefix, const QString& text, const QDateTime& at)
{
    // The stamp includes seconds, so two reports written in the same second go to the same path
    // and the later one replaces the earlier.
    const QString path
        = toolFolder + u'/' + prefix + at.toString(QStringLiteral("ddMMyyyyHHmmss")) + QStringLiteral(".TXT");
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file of that name untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw files::FileError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    file.write(text.toLocal8Bit());
    // commit also fails when an earlier write failed, which is why the result of write is not
    // checked separately.
    if (!file.commit())
        throw files::FileError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    return path;
}

} // namespace dbmaint::procedures
