/*
 * Reads and writes the ODBC data source configuration kept in ini files. A shared section reader
 * scans a file for a named section and packs its lines into a NUL-separated buffer, like
 * GetPrivateProfileSection. The data source, driver and DSN-list look-ups then split that buffer.
 * The system folder comes from GetWinDir, which reads $ODBCSYSINI on each call or asks `odbcinst
 * -j` once per process. Creating a data source checks every name and value first, then tries the
 * driver's setup routine and falls back to writing odbc.ini through the installer API.
 */
#include "common/db/DataSources.h"

#include "common/db/DbError.h"
#include "common/db/SqlText.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <odbcinst.h>

namespace dbmaint::db {

namespace {

// GetPrivateProfileSection: the section's lines, each ended by a NUL, at most
// `size` characters; returns how many were copied.
int readSection(const QString& file, const QString& section, QByteArray& buffer, int size)
{
    QFile f(file);
    // The buffer is filled with spaces first, so on an unreadable file it holds size+1 spaces and
    // the count is 0; callers only use the first count bytes.
    buffer.fill(' ', size + 1);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    bool inside = false;
    QByteArray out;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.startsWith('[')) {
            // Every header line resets inside, so two sections with the same name (compared
            // case-insensitively) both contribute, and lines before any header are skipped.
            inside = line.mid(1, line.indexOf(']') - 1).trimmed().compare(section.toUtf8(), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inside || line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        out += line;
        out += '\0';
    }
    // The buffer holds `size` characters with the closing NUL of the list.
    const int copied = int(std::min<qsizetype>(out.size(), size - 1));
    // With size 65536, at most 65535 bytes are copied and byte 65535 is set to NUL. A longer
    // section is cut, possibly inside a line, and that partial line is still returned last.
    buffer.replace(0, copied, out.left(copied));
    buffer[copied] = '\0';
    return copied;
}

} // namespace

QStringList dataSourceAttributes(const QString& dsn)
{
    QString user = qEnvironmentVariable("ODBCINI");
    if (user.isEmpty())
        user = QDir::homePath() + QStringLiteral("/.odbc.ini");
    // The user file is tried before the system one, so a user data source shadows a system one of
    // the same name; the two files are never merged.
    for (const QString& file : {user, AddBackslash(GetWinDir()) + QStringLiteral("odbc.ini")}) {
        QByteArray buffer;
        const int count = readSection(file, dsn, buffer, 65536);
        if (count <= 0)
            continue;
        QStringList out;
        for (const QByteArray& line : buffer.left(count).split('\0'))
            if (line.contains('='))
                out << QString::fromUtf8(line);
        // A section with only lines lacking "=" falls through to the next file.
        if (!out.isEmpty())
            return out;
    }
    return {};
}

QString driverAttribute(const QString& driver, const QString& key)
{
    QByteArray buffer;
    const int count
        = readSection(AddBackslash(GetWinDir()) + QStringLiteral("odbcinst.ini"), driver, buffer, 65536);
    for (const QByteArray& line : buffer.left(std::max(count, 0)).split('\0')) {
        const qsizetype eq = line.indexOf('=');
        // eq > 0 skips lines that start with "="; the first line whose trimmed key matches
        // case-insensitively wins.
        if (eq > 0 && QString::fromUtf8(line.left(eq)).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(line.mid(eq + 1)).trimmed();
    }
    return {};
}

QString GetWinDir()
{
    const QString fromEnvironment = qEnvironmentVariable("ODBCSYSINI");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // The static is initialised once per process, but $ODBCSYSINI is read before it on every call,
    // so setting it later still takes effect.
    static const QString reported = [] {
        QProcess p;
        p.start(QStringLiteral("odbcinst"), {QStringLiteral("-j")});
        if (!p.waitForFinished(5000))
            return QStringLiteral("/etc");
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        // For output such as "SYSTEM DATA SOURCES: /etc/odbc.ini", the folder of the path is
        // taken, giving /etc; no line like that gives /etc too.
        const QRegularExpression system(QStringLiteral("SYSTEM DATA SOURCES\\.*:\\s*(\\S+)"));
        const auto match = system.match(out);
        return match.hasMatch() ? QFileInfo(match.captured(1)).absolutePath() : QStringLiteral("/etc");
    }();
    return reported;
}

QString AddBackslash(const QString& path)
{
    return path.endsWith(QDir::separator()) ? path : path + QDir::separator();
}

QStringList LoadDsnList(const QString& odbcIniFile)
{
    QByteArray buffer;
    // Every entry counts, however short the section: one data source with a
    // short name is still a data source.
    const int count = readSection(odbcIniFile, QStringLiteral("ODBC 32 bit Data Sources"), buffer, 4096 - 1);
    QStringList names;
    // Upper-cased before splitting; with a size of 4095, at most 4094 bytes are read.
    const QString all = QString::fromUtf8(buffer.left(count)).toUpper();
    for (const QString& piece : all.split(QChar(u'\0'))) {
        if (piece.trimmed().isEmpty())
            continue;
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0)
            continue; // not a data source entry
        names << piece.left(eq);
    }
    return names;
}

QStringList LoadDsnList()
{
    return LoadDsnList(AddBackslash(GetWinDir()) + QStringLiteral("odbc.ini"));
}

void Sub_createDSN(const QString& server, const QString& dsnName, const QString& database)
{
    createDataSource(QStringLiteral("SQL Server"),
        {"SERVER=" + server, QStringLiteral("DESCRIPTION=Temp DSN"), "DSN=" + dsnName, "DATABASE=" + database,
            QStringLiteral("Trusted_Connection=Yes")});
}

void createDataSource(const QString& driver, const QStringList& attributes)
{
    // Every name and value is checked before anything is written: a line
    // break or a bracket in a server name would otherwise become a section
    // or a Driver= line of odbc.ini of its own.
    requireOdbcIniValue(QStringLiteral("driver name"), driver);
    QByteArray list;
    QByteArray dsn;
    for (const QString& item : attributes) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0)
            throw DbError(QStringLiteral("HY024"), 0,
                QStringLiteral("The attribute \"%1\" of a data source has no \"=\".").arg(item));
        requireOdbcIniValue(QStringLiteral("attribute name"), item.left(eq));
        const QString key = item.left(eq);
        const QString value = item.mid(eq + 1);
        const bool isDsn = key.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0;
        requireOdbcIniValue(isDsn ? QStringLiteral("data source name") : key + QStringLiteral(" value"), value);
        list += item.toUtf8();
        list += '\0';
        if (isDsn)
            dsn = value.toUtf8();
    }
    // Passing an empty value makes the shared check refuse an attribute list with no DSN item,
    // still before anything is written.
    if (dsn.isEmpty())
        requireOdbcIniValue(QStringLiteral("data source name"), QString());
    // The second NUL ends the list, because the installer API takes attributes as NUL-separated
    // strings closed by an empty one.
    list += '\0';
    const QByteArray driverName = driver.toUtf8();
    if (SQLConfigDataSource(nullptr, ODBC_ADD_DSN, driverName.constData(), list.constData()))
        return;
    // The driver has no setup routine (usual for SQL Server drivers on Linux):
    // write the data source as the setup routine would.
    bool ok = !dsn.isEmpty() && SQLWriteDSNToIni(dsn.constData(), driverName.constData());
    // Each write runs only while ok holds, so writing stops at the first failure; the DSN item is
    // skipped because SQLWriteDSNToIni already made the section.
    for (const QString& item : attributes) {
        const qsizetype eq = item.indexOf(u'=');
        const QByteArray key = item.left(eq).toUtf8();
        if (eq < 0 || key.compare("DSN", Qt::CaseInsensitive) == 0)
            continue;
        ok = ok
            && SQLWritePrivateProfileString(
                dsn.constData(), key.constData(), item.mid(eq + 1).toUtf8().constData(), "odbc.ini");
    }
    if (!ok) {
        DWORD code = 0;
        char message[512] = {};
        WORD length = 0;
        // Only the first installer error record is read, and its message goes into the DbError
        // text.
        SQLInstallerError(1, &code, message, sizeof message, &length);
        throw DbError(QStringLiteral("HY000"), int(code),
            QStringLiteral("The data source %1 could not be created: %2")
                .arg(QString::fromUtf8(dsn), QString::fromLocal8Bit(message)));
    }
}

} // namespace dbmaint::db
