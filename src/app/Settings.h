#pragma once

#include "common/files/Files.h"

#include <QString>

namespace dbmaint::app {

// What the settings file says. Keys: DSNNAME (the data source selected at
// start), and the vendor's host names, each host[:port]: VENDORHOST (the web
// site), UPDATESERVER (the public update server), LANSERVER (the LAN update
// server). The update servers' port is 84 unless the address gives one.
// The limits of every transfer, each a whole number above 0 (anything else
// keeps the default): CONNECTTIMEOUT (seconds to reach a server),
// LOWSPEEDLIMIT and LOWSPEEDTIME (a transfer slower than that many bytes a
// second for that many seconds is stopped), DOWNLOADTIMEOUT (seconds for a
// whole download) and REQUESTTIMEOUT (seconds for the whole version request).
struct Settings {
    QString dsnName = QStringLiteral("ZEPHRA");
    QString vendorHost = QStringLiteral("www.merix.example");
    QString updateServer = QStringLiteral("update.merix.example");
    QString lanServer = QStringLiteral("lan-update.merix.example");
    int connectTimeout = files::TransferOptions().connectSeconds;
    int lowSpeedLimit = files::TransferOptions().lowSpeedBytesPerSecond;
    int lowSpeedTime = files::TransferOptions().lowSpeedSeconds;
    int downloadTimeout = files::TransferOptions().overallSeconds;
    int requestTimeout = files::requestOptions().overallSeconds;
};

// The options of a download and of the version request under these settings
// (what they do not set keeps the transfer's defaults: redirects, caps, no
// accept check).
files::TransferOptions downloadOptions(const Settings& settings);
files::TransferOptions requestOptions(const Settings& settings);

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
