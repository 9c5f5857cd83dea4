/*
 * Finds and reads the program's key=value settings file and turns its limits into transfer
 * options. readSettings starts from the Settings defaults and replaces only the keys it
 * recognises. The download and request options share the connect and low-speed limits but each has
 * its own overall limit.
 */
#include "app/Settings.h"

#include "common/platform/Paths.h"

#include <QFile>
#include <QTextStream>

namespace dbmaint::app {

QString settingsFilePath()
{
    const QString fixed = platform::rooted(QStringLiteral("/etc/dbmaint/Settings.txt"));
    // The fixed system file wins when both files exist. An empty result means there is no file,
    // and readSettings then returns the defaults.
    if (QFile::exists(fixed))
        return fixed;
    const QString product = platform::productFolder() + QStringLiteral("Settings.txt");
    if (QFile::exists(product))
        return product;
    return {};
}

namespace {
// A limit: a whole number above 0; anything else keeps what is there (a
// limit of 0 would mean "wait for ever").
void readLimit(const QString& value, int& limit)
{
    bool ok = false;
    // "30" sets 30, while "0", "-5" or "abc" leave the previous value.
    const int n = value.toInt(&ok);
    if (ok && n > 0)
        limit = n;
}
} // namespace

Settings readSettings(const QString& path)
{
    Settings s;
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Text))
        return s;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // The check ignores case and needs the space, so "rem x=1" is skipped.
        if (line.left(4).toUpper() == QLatin1String("REM "))
            continue;
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue; // not a key line
        // The key is everything before the first '=', upper-cased but not trimmed, so "DsnName="
        // matches and "DSNNAME =" does not.
        const QString key = line.left(eq).toUpper();
        // All quotes are removed and the spaces around them trimmed: ` "ZEPHRA" ` gives ZEPHRA.
        const QString value = line.mid(eq + 1).trimmed().remove(u'"').trimmed();
        // Unknown keys are ignored, and a repeated key keeps its last value.
        if (key == QLatin1String("DSNNAME"))
            s.dsnName = value;
        else if (key == QLatin1String("VENDORHOST"))
            s.vendorHost = value;
        else if (key == QLatin1String("UPDATESERVER"))
            s.updateServer = value;
        else if (key == QLatin1String("LANSERVER"))
            s.lanServer = value;
        else if (key == QLatin1String("CONNECTTIMEOUT"))
            readLimit(value, s.connectTimeout);
        else if (key == QLatin1String("LOWSPEEDLIMIT"))
            readLimit(value, s.lowSpeedLimit);
        else if (key == QLatin1String("LOWSPEEDTIME"))
            readLimit(value, s.lowSpeedTime);
        else if (key == QLatin1String("DOWNLOADTIMEOUT"))
            readLimit(value, s.downloadTimeout);
        else if (key == QLatin1String("REQUESTTIMEOUT"))
            readLimit(value, s.requestTimeout);
    }
    return s;
}

namespace {
files::TransferOptions withLimits(files::TransferOptions o, const Settings& s, int overall)
{
    o.connectSeconds = s.connectTimeout;
    o.lowSpeedBytesPerSecond = s.lowSpeedLimit;
    o.lowSpeedSeconds = s.lowSpeedTime;
    o.overallSeconds = overall;
    return o;
}
} // namespace

files::TransferOptions downloadOptions(const Settings& settings)
{
    // The other fields come from the base options; only the four limits are replaced.
    return withLimits(files::TransferOptions(), settings, settings.downloadTimeout);
}

files::TransferOptions requestOptions(const Settings& settings)
{
    return withLimits(files::requestOptions(), settings, settings.requestTimeout);
}

QString updateServerUrl(const QString& host)
{
    return QStringLiteral("http://") + host + (host.contains(u':') ? QString() : QStringLiteral(":84"));
}

} // namespace dbmaint::app
