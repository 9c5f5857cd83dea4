/*
 * Locates the three system databases' files through the server catalogue and copies them, either
 * one database at a time under stamped names or all together into a zip. systemDatabases fills in
 * the file names and the folder that the copy functions read from, so it runs first.
 * refuseWhileServerRuns guards the copies while the server still answers.
 */
#include "procedures/SystemFiles.h"

#include "common/Error.h"
#include "common/db/Recordset.h"
#include "common/db/SqlText.h"
#include "common/files/FileError.h"
#include "common/files/Files.h"
#include "procedures/MasterDatabase.h"

#include <QDir>

namespace dbmaint::procedures {

QList<SystemDatabase> systemDatabases(db::Connection& c, QString& sqlPath)
{
    QList<SystemDatabase> out = {
        {QStringLiteral("master"), {}, {}, QStringLiteral("master.MDF"), QStringLiteral("mastlog.LDF"),
            QStringLiteral("master"), QStringLiteral("mastlog")},
        {QStringLiteral("msdb"), {}, {}, QStringLiteral("MSDBData.MDF"), QStringLiteral("MSDBlog.LDF"),
            QStringLiteral("MSDBData"), QStringLiteral("MSDBlog")},
        {QStringLiteral("model"), {}, {}, QStringLiteral("model.MDF"), QStringLiteral("modellog.LDF"),
            QStringLiteral("model"), QStringLiteral("modellog")},
    };
    for (SystemDatabase& d : out) {
        for (const bool log : {false, true}) {
            db::Recordset rs;
            // Two catalogue queries per database, one for the ROWS file and one for the LOG file;
            // a database missing from the catalogue leaves both names empty.
            rs.Open(QStringLiteral("SELECT name,physical_name FROM sys.master_files WHERE database_id = DB_ID(N'")
                    + d.database + (log ? QStringLiteral("') AND type_desc = 'LOG'") : QStringLiteral("') AND type_desc = 'ROWS'")),
                c);
            if (rs.Eof())
                continue;
            const QString path = rs.Fields(1).Value.toString().trimmed();
            const QString folder = serverFolder(path);
            if (folder.isEmpty())
                continue;
            (log ? d.logFile : d.dataFile) = path.mid(folder.size());
            if (!log && d.database == QLatin1String("master"))
                sqlPath = folder;
        }
    }
    return out;
}

void refuseWhileServerRuns(bool serverAnswers)
{
    if (serverAnswers)
        throw Refusal(QStringLiteral("The database server is running and holds these files open: a copy taken now "
                                     "would not be whole. Stop its service first (Stop), then copy."));
}

namespace {
QString stamped(const QString& copyPath, const QString& stem, const QDateTime& at, const QString& extension)
{
    // The stamp is ten digits (day, month, two-digit year, hour and minute), so two copies taken
    // in the same minute share a name.
    return copyPath + QDir::separator() + stem + at.toString(QStringLiteral("ddMMyyHHmm")) + extension;
}
} // namespace

QStringList copySystemDatabase(
    const SystemDatabase& d, const QString& sqlPath, const QString& copyPath, const QDateTime& at)
{
    const QString data = stamped(copyPath, d.dataStem, at, QStringLiteral(".MDF"));
    files::copyFileReplacing(files::fileInFolder(sqlPath, d.dataSource), data);
    const QString log = stamped(copyPath, d.logStem, at, QStringLiteral(".LDF"));
    files::copyFileReplacing(files::fileInFolder(sqlPath, d.logSource), log);
    return {data, log};
}

QString copyAllSystemFiles(const QList<SystemDatabase>& databases, const QString& sqlPath, const QString& copyPath,
    const QString& scratch, const QDateTime& at)
{
    const QString zip = copyPath + QDir::separator() + QStringLiteral("SQLsystemFiles")
        + at.toString(QStringLiteral("ddMMyyHHmm")) + QStringLiteral(".ZIP");
    // The scratch folder is wiped and recreated, so the archive holds only the files copied in
    // this call.
    QDir(scratch).removeRecursively();
    if (!QDir().mkpath(scratch))
        throw files::FileError(QStringLiteral("Cannot create the folder %1").arg(scratch));
    for (const SystemDatabase& d : databases)
        for (const QString& name : {d.dataFile, d.logFile}) {
            // An empty name means the catalogue gave no file, and it is refused rather than
            // copying from the bare folder. The source is sqlPath joined directly, since that
            // folder keeps its separator.
            if (name.isEmpty())
                throw files::FileError(
                    QStringLiteral("The server's catalogue names no file for a part of %1").arg(d.database));
            files::copyFileReplacing(sqlPath + name, QDir(scratch).filePath(name));
        }
    files::ZipFolder(scratch, zip, QString(), true);
    return zip;
}

} // namespace dbmaint::procedures
