#pragma once

#include "common/files/Files.h"
#include "procedures/Reporter.h"
#include "procedures/UpdateStyle.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace dbmaint::procedures {

// Fetches `url` into `file` within the limits of `options`, showing the
// progress and taking a Cancel through the reporter. True only for a complete
// transfer; a transfer that failed or was cancelled is logged as such. An
// archive must open as one, and when the server publishes a checksum beside
// it (url + ".sha256") it must match before it replaces anything; the log
// says whether it was checked.
bool fetchFile(const QString& url, const QString& file, const files::TransferOptions& options, Reporter& reporter,
    bool archive = false);

// The SHA-256 the server publishes for `url` (url + ".sha256", its first word,
// lower case); nothing when it publishes none.
std::optional<QString> publishedChecksum(const QString& url);

// An archive of scripts the vendor serves: its file name, the scripts it
// holds (deleted before it is unpacked) and the status when it is missing.
struct ScriptArchive {
    QString archive;
    QStringList scripts;
    QString missingText;
    static ScriptArchive update()
    {
        return {QStringLiteral("Script.zip"), {QStringLiteral("Script(Sp).sql"), QStringLiteral("Script(Tables).sql")},
            QStringLiteral("Script.Zip File Not Found..")};
    }
    static ScriptArchive mobile()
    {
        return {QStringLiteral("MobileScript.zip"), {QStringLiteral("MobileSP.sql"), QStringLiteral("MobileTables.sql")},
            QStringLiteral("MobileScript.Zip File Not Found..")};
    }
};

// The archive at `url` into the tool folder, then its scripts unpacked into
// the tool folder (the old ones deleted first). The status (and, for the
// install, the log) say each step. Throws files::FileError when the archive
// cannot be unpacked.
struct ScriptDownload {
    bool transferred = false; // the transfer succeeded
    bool unpacked = false; // an archive was there and was unpacked
};
ScriptDownload downloadScripts(const QString& url, const QString& toolFolder, const files::TransferOptions& options,
    Reporter& reporter, UpdateStyle style = UpdateStyle::Install, const ScriptArchive& what = ScriptArchive::update());

// The application archive: download base + "/ZEPHRA09.ZIP" into the product
// folder (kept there for the install), unpacked into the inspection folder
// TEMP_234 to read the date of the program inside (that copy is deleted).
struct ApplicationDownload {
    enum Outcome {
        NoProductFolder, // refused: the product folder is missing (the message was shown)
        TransferFailed, // the transfer failed (logged)
        ArchiveMissing, // no archive after the transfer (the message was shown)
        Inspected, // the archive is there and was looked into
    } outcome = TransferFailed;
    std::optional<QDateTime> programDate; // of ZEPHRA09.EXE inside, when it holds one
};
ApplicationDownload downloadApplication(const QString& downloadBase, const QString& productFolder,
    const files::TransferOptions& options, Reporter& reporter);

// Looks into an application archive: unpacked into the inspection folder
// (its ZEPHRA09.EXE and NewUpdate.PDF deleted first), the date of the program
// inside read and that copy deleted. Throws files::FileError.
std::optional<QDateTime> inspectApplicationArchive(const QString& archive, const QString& inspectionFolder);

// One file on request: "Please Wait ... Downloading", the transfer, then
// `doneText` or "Download Failed" as the status. True when it arrived.
bool downloadSingleFile(const QString& url, const QString& file, const QString& doneText,
    const files::TransferOptions& options, Reporter& reporter, bool archive = false);

} // namespace dbmaint::procedures
