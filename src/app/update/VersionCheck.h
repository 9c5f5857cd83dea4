#pragma once

#include "common/db/Connection.h"
#include "common/json/Decimal.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace dbmaint::app::update {

// Whether this computer is connected: a default route, or an interface that is
// up and is not the loopback one. Tests set their own answer.
bool CheckInternetConnection();
void setInternetCheckForTests(std::function<bool()> check); // empty: the real one

// What the version service said (0 and "" for anything missing or unreadable).
struct VersionReply {
    Decimal appVersion;
    Decimal dbVersion;
    QString forceApp;
    QString forceDb;
};

// Reads the reply body: its first and last characters dropped, the rest read
// as JSON (the reader's error log is not looked at).
VersionReply readVersionReply(const QString& body);

// The request URL: service base + "/GetZephraVersion/" + a six-digit number.
QString versionRequestUrl(const QString& serviceBase);

// Stores what the service gave into GlobalSetting, in this order: new
// database version, its force flag, new application version, its force flag
// (values with apostrophes doubled). False when the reply gave no version.
bool storeVersions(db::Connection& connection, const VersionReply& reply);

// The comparison of the stored versions with the installed ones.
struct Comparison {
    bool dbUpdate = false, appUpdate = false, forceDb = false, forceApp = false;
    QString newDb, currentDb, newApp, currentApp; // "0.0000"
};
Comparison compareVersions(db::Connection& connection);

// "dd/MM/yyyy  HH:mm" of a file's modification time, or nothing.
std::optional<QString> fileDate(const QString& path, const QString& format = QStringLiteral("dd/MM/yyyy  HH:mm"));

} // namespace dbmaint::app::update
