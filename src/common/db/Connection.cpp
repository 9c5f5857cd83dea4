#include "common/db/Connection.h"

#include "common/db/DataSources.h"
#include "common/db/Odbc.h"
#include "common/db/SqlText.h"
#include "common/db/Statement.h"
#include "common/platform/ComputerName.h"

#include <QMap>
#include <QStringList>

namespace dbmaint::db {

namespace {

// key=value pairs of a connection string, keys trimmed and lower-cased, in
// order. A value may be quoted as ODBC does ({...} with "}}" for "}") or as
// OLE DB does ("..." or '...' with the quote doubled); then ";" and "=" are
// part of it. An unquoted value runs to the next ";" and is trimmed.
QList<QPair<QString, QString>> pairs(const QString& s)
{
    QList<QPair<QString, QString>> out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const qsizetype eq = s.indexOf(u'=', i);
        const qsizetype semi = s.indexOf(u';', i);
        if (eq < 0)
            break;
        if (semi >= 0 && semi < eq) { // a part without "="
            i = semi + 1;
            continue;
        }
        const QString key = s.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        while (i < n && (s[i] == u' ' || s[i] == u'\t'))
            ++i;
        QString value;
        const QChar open = i < n ? s[i] : QChar();
        if (open == u'{' || open == u'"' || open == u'\'') {
            const QChar close = open == u'{' ? QChar(u'}') : open;
            ++i;
            while (i < n) {
                if (s[i] == close) {
                    if (i + 1 < n && s[i + 1] == close) { // doubled: one of it
                        value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            const qsizetype next = s.indexOf(u';', i);
            i = next < 0 ? n : next + 1;
        } else {
            const qsizetype next = s.indexOf(u';', i);
            value = s.mid(i, next < 0 ? -1 : next - i).trimmed();
            i = next < 0 ? n : next + 1;
        }
        if (!key.isEmpty())
            out.append({key, value});
    }
    return out;
}

QString valueOf(const QList<QPair<QString, QString>>& list, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        for (const auto& [k, v] : list)
            if (k == QLatin1String(key))
                return v;
    return {};
}

bool hasKey(const QList<QPair<QString, QString>>& list, const char* key)
{
    for (const auto& [k, v] : list)
        if (k == QLatin1String(key))
            return true;
    return false;
}

} // namespace

Connection::Connection() = default;

Connection::~Connection()
{
    Close();
}

QString Connection::odbcConnectionString(const QString& connectionString)
{
    const auto list = pairs(connectionString);
    QString out;
    if (hasKey(list, "provider")) {
        const QString provider = valueOf(list, {"provider"}).toUpper();
        static const QStringList known = {QStringLiteral("SQLOLEDB"), QStringLiteral("SQLNCLI10"),
            QStringLiteral("SQLNCLI11"), QStringLiteral("MSOLEDBSQL")};
        if (!known.contains(provider.section(u'.', 0, 0)))
            throw DbError(QStringLiteral("IM002"), 3706,
                QStringLiteral("Provider cannot be found. It may not be properly installed."));
        // Every value the user typed goes in braces with "}" doubled, so that
        // a password with ";" or "}" in it stays one value.
        out = QStringLiteral("DRIVER={SQL Server};")
            + odbcAttribute(QStringLiteral("SERVER"), valueOf(list, {"server", "data source", "address"}));
        const QString database = valueOf(list, {"database", "initial catalog"});
        if (!database.isEmpty())
            out += odbcAttribute(QStringLiteral("DATABASE"), database);
        const QString user = valueOf(list, {"user id", "uid", "user"});
        const QString integrated = valueOf(list, {"integrated security", "trusted_connection"}).toLower();
        if (!user.isEmpty()) {
            out += odbcAttribute(QStringLiteral("UID"), user)
                + odbcAttribute(QStringLiteral("PWD"), valueOf(list, {"password", "pwd"}))
                + QStringLiteral("Trusted_Connection=No;");
        } else if (integrated == QLatin1String("sspi") || integrated == QLatin1String("yes")
            || integrated == QLatin1String("true")) {
            out += QStringLiteral("Trusted_Connection=Yes;");
        }
    } else {
        out = connectionString;
        if (!out.isEmpty() && !out.endsWith(u';'))
            out += u';';
    }
    const auto result = pairs(out);
    if (!hasKey(result, "app"))
        out += QStringLiteral("APP=DBMAINT;");
    if (!hasKey(result, "wsid"))
        out += odbcAttribute(QStringLiteral("WSID"), platform::computerName());
    return out;
}

namespace {

// The connection string with its DSN replaced by the data source's own
// attributes (its driver first); "" when it names no DSN or the data source
// is not in the files.
QString withDataSourceAttributes(const QString& odbc)
{
    const auto list = pairs(odbc);
    const QString dsn = valueOf(list, {"dsn"});
    const QStringList attributes = dsn.isEmpty() ? QStringList() : dataSourceAttributes(dsn);
    QString driver;
    QString out;
    for (const QString& a : attributes) {
        const qsizetype eq = a.indexOf(u'=');
        const QString key = a.left(eq).trimmed(), value = a.mid(eq + 1).trimmed();
        if (key.compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0)
            driver = value;
        else if (!hasKey(list, key.toLower().toLatin1().constData())
            && key.compare(QLatin1String("Description"), Qt::CaseInsensitive) != 0)
            out += odbcAttribute(key, value);
    }
    if (driver.isEmpty())
        return {};
    out = odbcAttribute(QStringLiteral("DRIVER"), driver) + out;
    for (const auto& [k, v] : list)
        if (k != QLatin1String("dsn"))
            out += odbcAttribute(k, v);
    return out;
}

} // namespace

void Connection::Open(const QString& userId, const QString& password)
{
    Close();
    QString odbc = odbcConnectionString(ConnectionString);
    if (!userId.isEmpty())
        odbc += odbcAttribute(QStringLiteral("UID"), userId) + odbcAttribute(QStringLiteral("PWD"), password);
    env_ = odbc::environment();
    auto dbc = std::make_unique<odbc::Handle>(SQL_HANDLE_DBC, env_->get());
    if (ConnectionTimeout > 0)
        SQLSetConnectAttr(dbc->get(), SQL_ATTR_LOGIN_TIMEOUT,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(ConnectionTimeout)), 0);
    const auto connect = [&](const QString& connectionString) {
        const QByteArray text = connectionString.toUtf8();
        SQLCHAR completed[2048];
        SQLSMALLINT length = 0;
        odbc::check(
            SQLDriverConnect(dbc->get(), nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.constData())),
                SQLSMALLINT(text.size()), completed, sizeof completed, &length, SQL_DRIVER_NOPROMPT),
            SQL_HANDLE_DBC, dbc->get(), "SQLDriverConnect");
    };
    try {
        connect(odbc);
    } catch (const DbError& e) {
        // unixODBC keeps a failed look-up of a data source for a while, so a
        // data source added since (as an update adds ZephraMaster's) is not
        // found at once; its attributes, read from the files, still are.
        const QString retry = e.sqlState() == QLatin1String("IM002") ? withDataSourceAttributes(odbc) : QString();
        if (retry.isEmpty())
            throw;
        connect(retry);
    }
    dbc_ = std::move(dbc);
    open_ = true;
}

long Connection::Execute(const QString& sql)
{
    Statement statement(*this);
    statement.execute(sql);
    return statement.drain();
}

int Connection::State() const
{
    return open_ ? adStateOpen : adStateClosed;
}

void Connection::Close()
{
    if (dbc_ && open_)
        SQLDisconnect(dbc_->get());
    dbc_.reset();
    open_ = false;
}

void* Connection::nativeHandle() const
{
    if (!open_)
        throw DbError(
            QStringLiteral("08003"), 3704, QStringLiteral("Operation is not allowed when the object is closed."));
    return dbc_->get();
}

} // namespace dbmaint::db
