#pragma once

#include <QString>

#include <QByteArray>

#include <functional>
#include <optional>

namespace dbmaint::files {

// Progress of a transfer: bytes so far and the total (0 when unknown). The
// callback runs between pieces of the transfer, and about once a second
// while nothing arrives, so a window can keep painting; it returns false to
// stop the transfer (the user pressed Cancel). An exception it throws stops
// the transfer too and reaches the caller once the transfer is cleaned up.
using Progress = std::function<bool(qint64 received, qint64 total)>;

// Checks a received file before it replaces anything: true to keep it; false,
// with the reason in `why`, to throw it away (e.g. "the archive opens").
using Accept = std::function<bool(const QString& file, QString* why)>;

// The most HttpGet keeps of a reply (the version reply is a few hundred bytes).
inline constexpr qint64 kMaxReplyBytes = 1 << 20;

// What a transfer may take. Every wait has an end: the connection, a stall
// (slower than lowSpeedBytesPerSecond for lowSpeedSeconds, which also covers
// a server that never answers) and the whole transfer, redirects included.
// Values below 1 count as 1. Only http and https are used, for the address
// and for every redirect; at most maxRedirects are followed, never from https
// to http; only a final 2xx answer with a body counts.
struct TransferOptions {
    int connectSeconds = 30;
    int lowSpeedBytesPerSecond = 512;
    int lowSpeedSeconds = 60;
    int overallSeconds = 3600;
    int maxRedirects = 5;
    // The most the body may hold (as written, after any decoding); -1: no cap
    // of its own (DownloadFile still keeps kFreeSpaceMargin free on the disk,
    // HttpGet never keeps more than kMaxReplyBytes).
    qint64 maxBytes = -1;
    // DownloadFile: checks the received file before it replaces the target. A
    // body whose length the server did not state (no Content-Length, no
    // chunked framing) is only kept when a check is given and accepts it.
    Accept accept;
    // Certificates (PEM) to trust instead of the system's; empty: the system's.
    QString caFile;
};

// HttpGet's defaults: the whole request within 30 seconds, at most
// kMaxReplyBytes.
TransferOptions requestOptions();

enum class TransferStatus { Done, Cancelled, Failed };

struct TransferResult {
    TransferStatus status = TransferStatus::Failed;
    QString error; // why it did not complete; "cancelled" when it was cancelled
    long httpStatus = 0; // of the final answer; 0 when none came
    qint64 bytes = 0; // body bytes kept
    bool ok() const { return status == TransferStatus::Done; }
    bool cancelled() const { return status == TransferStatus::Cancelled; }
};

// Fetches `url` into `localFile`, asking every cache for the newest copy. The
// data goes to `localFile` + ".part" (made anew, never through a link) and
// replaces the target only when the transfer is complete, non-empty, 2xx and
// accepted; on any other outcome no ".part" file is left behind and an
// existing target is untouched. Refused up front when the stated length does
// not fit on the disk with kFreeSpaceMargin to spare, and stopped when the
// disk gets that full.
TransferResult DownloadFile(
    const QString& url, const QString& localFile, const TransferOptions& options, const Progress& progress = {});
// The same with the default options: true only when the file was replaced.
bool DownloadFile(
    const QString& url, const QString& localFile, const Progress& progress = {}, QString* error = nullptr);

// The body of an HTTP GET (no cache), or nothing when the request failed, the
// final status is not 2xx, the body is empty, or it is larger than
// options.maxBytes (never more than kMaxReplyBytes).
std::optional<QByteArray> HttpGet(
    const QString& url, const TransferOptions& options = requestOptions(), TransferResult* result = nullptr);

// An Accept check for downloads of archives: the file opens as a ZIP archive
// whose directory is consistent.
bool archiveOpens(const QString& file, QString* why);

// Free space a download or an extraction leaves on the disk, at least.
inline constexpr qint64 kFreeSpaceMargin = qint64(64) << 20;

// Extracts every entry of the archive into the folder (overwriting). The whole
// archive is refused, before anything is written, when an entry's name is
// absolute, has a drive letter, or climbs out of the folder (backslashes read
// as separators); when an entry is a symbolic link or other special file;
// when two entries name the same file apart from case; and when the sizes the
// entries declare do not fit on the disk with kFreeSpaceMargin to spare. An
// entry that grows past its declared size is stopped. Links already inside
// the folder are never followed: each file is written to a temporary file
// beside it and renamed over, and an existing link in the way is refused.
// Any failure throws files::FileError with a clear message.
void UnZip(const QString& archive, const QString& targetFolder);

// A file an archive holds: its relative "/" separated path and its size.
struct ArchiveFile {
    QString path;
    qint64 size = 0;
};
// The files UnZip would write, after the same checks, without writing
// anything. Throws files::FileError.
QList<ArchiveFile> archiveFiles(const QString& archive);

// Packs the files of `folder` (those whose names match the wildcard
// `pattern`, every file when it is empty) into the ZIP archive `zipFile`.
// Returns only when the archive is complete and checked (every entry there
// with its size); it is made under a temporary name and put in place at the
// end, so a failure leaves no file under the target name (and an existing
// archive untouched unless `overwrite`). Throws files::FileError.
void ZipFolder(const QString& folder, const QString& zipFile, const QString& pattern, bool overwrite);

// Copies a file over `target` (replaced when present): the copy is made beside
// the target and renamed over it, so a failed copy leaves the old one. Throws
// files::FileError.
void copyFileReplacing(const QString& source, const QString& target);

// The file `name` in `folder`, found without regard to case (archives and
// servers from Windows do not keep one spelling); folder + name when absent.
QString fileInFolder(const QString& folder, const QString& name);

// Whether the folder exists.
bool FolderExists(const QString& folder);

// Whether an archive entry name is safe to extract under a folder.
bool safeEntryName(const QString& name);

} // namespace dbmaint::files
