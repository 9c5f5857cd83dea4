#pragma once

#include <QString>

#include <QByteArray>

#include <functional>
#include <optional>

namespace dbmaint::files {

// Progress of a transfer: bytes so far and the total (0 when unknown). The
// callback runs between pieces of the transfer, so a window can keep painting;
// it returns false to stop the transfer (the user pressed Cancel).
using Progress = std::function<bool(qint64 received, qint64 total)>;

// Fetches `url` into `localFile` over HTTP, asking every cache for the newest
// copy. True only for a complete transfer with a 2xx status: the data goes to
// a temporary name beside the target and is renamed into place at the end, so
// a failed transfer leaves no partial file under the target name (and an
// existing file there untouched).
bool DownloadFile(
    const QString& url, const QString& localFile, const Progress& progress = {}, QString* error = nullptr);

// Extracts every entry of the archive into the folder (overwriting). The whole
// archive is refused, before anything is written, when an entry's name is
// absolute, has a drive letter, or climbs out of the folder (backslashes read
// as separators). Throws std::runtime_error with a clear message.
void UnZip(const QString& archive, const QString& targetFolder);

// The body of an HTTP GET (no cache), or nothing when the request failed or
// the status is not 2xx.
std::optional<QByteArray> HttpGet(const QString& url, int timeoutSeconds = 30);

// The file `name` in `folder`, found without regard to case (archives and
// servers from Windows do not keep one spelling); folder + name when absent.
QString fileInFolder(const QString& folder, const QString& name);

// Whether the folder exists.
bool FolderExists(const QString& folder);

// Whether an archive entry name is safe to extract under a folder.
bool safeEntryName(const QString& name);

} // namespace dbmaint::files
