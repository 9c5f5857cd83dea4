#include "app/Settings.h"

#include "common/platform/Paths.h"

#include <QFile>
#include <QTextStream>

namespace dbmaint::app {

QString settingsFilePath()
{
    const QString fixed = platform::rooted(QStringLiteral("/etc/dbmaint/Settings.txt"));
    if (QFile::exists(fixed))
        return fixed;
    const QString product = platform::productFolder() + QStringLiteral("Settings.txt");
    if (QFile::exists(product))
        return product;
    return {};
}

Settings readSettings(const QString& path)
{
    Settings s;
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Text))
        return s;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.left(4).toUpper() == QLatin1String("REM "))
            continue;
        if (line.trimmed().isEmpty())
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue; // not a key line
        const QString key = line.left(eq).toUpper();
        const QString value = line.mid(eq + 1).trimmed().remove(u'"').trimmed();
        if (key == QLatin1String("DSNNAME"))
            s.dsnName = value;
        else if (key == QLatin1String("VENDORHOST"))
            s.vendorHost = value;
        else if (key == QLatin1String("UPDATESERVER"))
            s.updateServer = value;
        else if (key == QLatin1String("LANSERVER"))
            s.lanServer = value;
    }
    return s;
}

QString updateServerUrl(const QString& host)
{
    return QStringLiteral("http://") + host + (host.contains(u':') ? QString() : QStringLiteral(":84"));
}

} // namespace dbmaint::app
