#pragma once

#include <QString>

namespace dbmaint::app {

// What the settings file says. Keys: DSNNAME (the data source selected at
// start), and the vendor's host names, each host[:port]: VENDORHOST (the web
// site), UPDATESERVER (the public update server), LANSERVER (the LAN update
// server). The update servers' port is 84 unless the address gives one.
struct Settings {
    QString dsnName = QStringLiteral("ZEPHRA");
    QString vendorHost = QStringLiteral("www.merix.example");
    QString updateServer = QStringLiteral("update.merix.example");
    QString lanServer = QStringLiteral("lan-update.merix.example");
};

// The settings file that applies: /etc/dbmaint/Settings.txt (under
// DBMAINT_ROOT) if it exists, else Settings.txt in the product folder if it
// exists, else none ("").
QString settingsFilePath();

// Reads the file over the defaults: REM lines and blank lines are skipped, a
// key is everything before the first "=" (not trimmed, compared without
// case), a value is trimmed with its double quotes removed; a line without
// "=" is ignored.
Settings readSettings(const QString& path);

// "http://" + host, with ":84" when the host names no port.
QString updateServerUrl(const QString& host);

} // namespace dbmaint::app
