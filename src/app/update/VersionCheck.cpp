/*
 * Backs the form's version check. It decides whether the computer has a network connection, builds
 * the version request address, reads the service's JSON reply and writes the offered versions into
 * GlobalSetting. It then compares the stored new versions with the installed ones. A test hook can
 * replace the connection check. Missing or unreadable versions count as zero, which means "nothing
 * offered" when storing and "lowest" when comparing.
 */
#include "app/update/VersionCheck.h"

#include "common/db/Recordset.h"
#include "common/db/SqlText.h"
#include "common/json/JSON.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextStream>

namespace dbmaint::app::update {

namespace {

// A function-local static, so the hook exists before first use. An empty function means the real
// check runs.
std::function<bool()>& internetCheck()
{
    static std::function<bool()> check;
    return check;
}

// Reads the kernel routing table first. A line whose destination column (the second field) is
// 00000000 is a default route. Failing that, any interface other than lo whose operstate reads
// "up" counts. When neither file can be read, the answer is false.
bool realInternetCheck()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (routes.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&routes);
        in.readLine(); // header
        while (!in.atEnd()) {
            const QStringList f = in.readLine().split(u'\t', Qt::SkipEmptyParts);
            if (f.size() > 2 && f[1] == QLatin1String("00000000"))
                return true; // a default route
        }
    }
    const QDir interfaces(QStringLiteral("/sys/class/net"));
    for (const QString& name : interfaces.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name == QLatin1String("lo"))
            continue;
        QFile state(interfaces.filePath(name + QStringLiteral("/operstate")));
        if (state.open(QIODevice::ReadOnly) && state.readAll().trimmed() == "up")
            return true;
    }
    return false;
}

// Null, empty or unparseable values give a zero Decimal. For example, " 1.25 " gives 1.25 and
// "abc" gives 0.
Decimal decimalOf(const QVariant& v)
{
    if (v.isNull())
        return Decimal();
    return Decimal::fromString(v.toString().trimmed()).value_or(Decimal());
}

} // namespace

bool CheckInternetConnection()
{
    return internetCheck() ? internetCheck()() : realInternetCheck();
}

void setInternetCheckForTests(std::function<bool()> check)
{
    internetCheck() = std::move(check);
}

VersionReply readVersionReply(const QString& body)
{
    VersionReply r;
    // A body of fewer than two characters has nothing between the dropped ends, so the all-zero
    // reply is returned.
    if (body.size() < 2)
        return r;
    const JSON::Value doc = JSON::Parse(body.mid(1, body.size() - 2));
    r.appVersion = doc[QStringLiteral("Appversion")].toNumber();
    r.dbVersion = doc[QStringLiteral("Dbversion")].toNumber();
    r.forceApp = doc[QStringLiteral("Forceappupdate")].toText();
    r.forceDb = doc[QStringLiteral("Forcedbupdate")].toText();
    return r;
}

QString versionRequestUrl(const QString& serviceBase)
{
    // bounded(900000u) yields 0 to 899999, so n runs from 100000 to 999999 and always has six
    // digits. The number changes from request to request.
    const quint32 n = 100000 + QRandomGenerator::global()->bounded(900000u);
    return serviceBase + QStringLiteral("/GetZephraVersion/") + QString::number(n);
}

// The database version is stored before the application one. The statements have no WHERE, so
// every row of the table receives the values. The result is true when either version was non-zero.
bool storeVersions(db::Connection& c, const VersionReply& r)
{
    // One offered version and its force flag; a zero version stores nothing, an empty flag keeps the stored one.
    const auto store = [&c](const char* versionColumn, const Decimal& version, const char* forceColumn,
                           const QString& force) {
        if (version.isZero())
            return false;
        c.Execute(
            QStringLiteral("Update globalsetting SET %1=%2").arg(QLatin1String(versionColumn), version.toString()));
        if (!force.isEmpty())
            c.Execute(
                QStringLiteral("Update globalsetting SET %1='%2'").arg(QLatin1String(forceColumn), db::sqlText(force)));
        return true;
    };
    const bool dbOffered = store("NewDBVersion", r.dbVersion, "ForceDBUpdate", r.forceDb);
    const bool appOffered = store("NewAppVersion", r.appVersion, "ForceAPPUpdate", r.forceApp);
    return dbOffered || appOffered;
}

Comparison compareVersions(db::Connection& c)
{
    db::Recordset rs;
    rs.Open(QStringLiteral("SELECT * from GlobalSetting"), c, db::adOpenForwardOnly, db::adLockReadOnly);
    Comparison out;
    const Decimal newDb = decimalOf(rs.Fields(QStringLiteral("NewDBVersion")).Value);
    const Decimal curDb = decimalOf(rs.Fields(QStringLiteral("CurrentDBVersion")).Value);
    const Decimal newApp = decimalOf(rs.Fields(QStringLiteral("NewAppVersion")).Value);
    const Decimal curApp = decimalOf(rs.Fields(QStringLiteral("CurrentAppVersion")).Value);
    out.dbUpdate = newDb > curDb;
    out.forceDb = out.dbUpdate && rs.Fields(QStringLiteral("ForceDBUpdate")).Value.toString() == QLatin1String("Y");
    out.appUpdate = newApp > curApp;
    out.forceApp = out.appUpdate && rs.Fields(QStringLiteral("ForceAPPUpdate")).Value.toString() == QLatin1String("Y");
    out.newDb = newDb.toFixed(4);
    out.currentDb = curDb.toFixed(4);
    out.newApp = newApp.toFixed(4);
    out.currentApp = curApp.toFixed(4);
    return out;
}

std::optional<QString> fileDate(const QString& path, const QString& format)
{
    const QFileInfo f(path);
    if (!f.exists())
        return std::nullopt;
    return f.lastModified().toString(format);
}

} // namespace dbmaint::app::update
