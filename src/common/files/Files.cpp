/*
 * Downloads over HTTP(S) with libcurl and unpacks ZIP archives with libzip, refusing input that
 * would land anywhere but where asked. perform() drives one Transfer and follows redirects itself,
 * checking each target's scheme. Along the way, onHeader judges each 2xx answer's stated length,
 * onBody hands body pieces to a sink, and onProgress relays progress and cancellation; these
 * callbacks record failures in the Transfer instead of throwing. DownloadFile writes the body into
 * a '.part' file and renames it into place only when whole, while HttpGet keeps the body in
 * memory. checkedEntries validates every archive entry before archiveFiles lists them or UnZip
 * writes each one through a temporary file renamed over its target.
 */
#include "common/files/Files.h"

#include "common/files/FileError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <curl/curl.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

namespace dbmaint::files {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How often (in bytes written) a download looks at the disk's free space.
constexpr qint64 kSpaceCheckEvery = qint64(8) << 20;
// The most of a redirect's page that is read past to learn where it points.
constexpr qint64 kMaxRedirectPage = 64 << 10;

// Goes through QFile::encodeName so that std::filesystem sees the same bytes the Qt calls use for
// the same path.
fs::path fsPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString megabytes(qint64 bytes)
{
    // Whole mebibytes, rounded down: 5242879 bytes shows as 4.
    return QString::number(bytes >> 20);
}

// ---- transfers ------------------------------------------------------------

struct CurlGlobal {
    // perform() holds one of these in a function-local static, so libcurl is set up on first use
    // and cleaned up at program exit.
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

// One transfer: an address, its redirects, and the body of the final answer.
// The callbacks below run inside libcurl's C frames: none of them lets an
// exception out; what they cannot do they record here and stop the transfer.
struct Transfer {
    CURL* curl = nullptr;
    const TransferOptions* options = nullptr;
    const Progress* progress = nullptr;
    qint64 cap = -1; // the most body bytes kept; -1: no cap
    // Called at the end of a 2xx answer's head with its stated length (-1:
    // none); false, with the reason, refuses the body.
    std::function<bool(qint64 stated, QString* why)> begin;
    // Keeps a piece of the body; false, with the reason, stops the transfer.
    std::function<bool(const char* data, qint64 size, QString* why)> sink;

    // Of the answer being read.
    bool chunked = false;
    qint64 stated = -1; // its Content-Length
    qint64 discarded = 0; // bytes of a redirect's page
    bool skipped = false; // the body of an error was not read
    // Of the whole transfer.
    qint64 written = 0;
    bool cancelled = false;
    // Set by perform() when the answer's end can be told apart from a cut connection; DownloadFile
    // requires it unless an accept check is given.
    bool lengthConfirmed = false;
    QString stopped; // why the body was refused
    std::exception_ptr thrown; // from the progress callback, for the caller
};

long statusOf(CURL* c)
{
    long status = 0;
    // If the code cannot be read, status stays 0, which every caller treats as neither 2xx nor
    // 3xx.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Called for each header line of each answer, the blank line that ends the
// head included; a 2xx answer's stated length is judged there, before any of
// its body is waited for.
size_t onHeader(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Trimmed, so the CRLF is gone and the blank line ending the head reads as empty.
    const QByteArrayView line = QByteArrayView(data, qsizetype(n)).trimmed();
    const auto valueOf = [&](const char* name) -> std::optional<QByteArrayView> {
        const qsizetype length = qsizetype(qstrlen(name));
        // Header names compare without case; a line holding only the name, with nothing after it,
        // gives no value.
        if (line.size() <= length || qstrnicmp(line.data(), name, length) != 0)
            return std::nullopt;
        return line.sliced(length).trimmed();
    };
    // Each status line resets the per-answer fields, so a length or chunking stated by a 1xx or
    // redirect does not carry into the final answer.
    if (line.startsWith("HTTP/")) { // a new answer (after a 1xx or a redirect)
        t->chunked = false;
        t->stated = -1;
        t->discarded = 0;
    } else if (const auto value = valueOf("transfer-encoding:")) {
        // The whole value is searched, so "gzip, chunked" also counts as chunked.
        for (qsizetype i = 0; i + 7 <= value->size(); ++i)
            if (qstrnicmp(value->data() + i, "chunked", 7) == 0)
                t->chunked = true;
    } else if (const auto value = valueOf("content-length:")) {
        bool ok = false;
        const qint64 stated = value->toLongLong(&ok);
        // A negative or unparsable length reads as -1, meaning none stated.
        t->stated = ok && stated >= 0 ? stated : -1;
    } else if (line.isEmpty()) {
        const long status = statusOf(t->curl);
        // Heads of non-2xx answers are passed over here; onBody deals with their bodies.
        if (status < 200 || status > 299)
            return n;
        try {
            // Example: with cap 1000 and Content-Length 5000, the transfer stops before any body
            // byte arrives; returning 0 makes libcurl abort, and perform() reports stopped.
            if (t->cap >= 0 && t->stated > t->cap) {
                t->stopped = QStringLiteral("the reply (%1 bytes) is larger than the %2 bytes allowed")
                                 .arg(t->stated)
                                 .arg(t->cap);
                return 0;
            }
            if (t->begin && !t->begin(t->stated, &t->stopped))
                return 0;
        } catch (...) {
            t->stopped = QStringLiteral("the reply could not be kept");
            return 0;
        }
    }
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) noexcept
{
    auto* t = static_cast<Transfer*>(user);
    const qint64 n = qint64(size * count);
    const long status = statusOf(t->curl);
    // A redirect's page is read past up to kMaxRedirectPage bytes in all; a piece that would
    // exceed that falls to the branch below and stops reading, which perform() treats like a page
    // fully read.
    if (status >= 300 && status <= 399 && t->discarded + n <= kMaxRedirectPage) {
        t->discarded += n; // a redirect's page, read past so that the redirect is known
        return size * count;
    }
    if (status < 200 || status > 299) {
        // An error's page (or an endless redirect page): not wanted, not waited for.
        t->skipped = true;
        // skipped tells perform() that this write error only means an unwanted body was left
        // unread.
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        // Bounded by the bytes actually kept, not only by the stated length, so a body that states
        // none or sends more is still capped.
        if (t->cap >= 0 && t->written + n > t->cap) {
            t->stopped = QStringLiteral("the reply is larger than the %1 bytes allowed").arg(t->cap);
            return CURL_WRITEFUNC_ERROR;
        }
        if (!t->sink(data, n, &t->stopped))
            return CURL_WRITEFUNC_ERROR;
    } catch (const std::exception& e) {
        t->stopped = QStringLiteral("the reply could not be kept: %1").arg(QString::fromLocal8Bit(e.what()));
        return CURL_WRITEFUNC_ERROR;
    } catch (...) {
        t->stopped = QStringLiteral("the reply could not be kept");
        return CURL_WRITEFUNC_ERROR;
    }
    // Counted only after the sink took the piece, so written is what was kept.
    t->written += n;
    return size * count;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) noexcept
{
    auto* t = static_cast<Transfer*>(user);
    // With no progress callback, the transfer is never cancelled from here.
    if (!t->progress || !*t->progress)
        return 0;
    try {
        if (!(*t->progress)(qint64(now), qint64(total))) {
            t->cancelled = true;
            return 1;
        }
    } catch (...) {
        // The exception cannot cross libcurl's C frames, so it is kept and rethrown by perform()
        // once curl_easy_perform returns.
        t->thrown = std::current_exception();
        return 1;
    }
    return 0;
}

// Runs the transfer: follows redirects one by one (so that each target is
// checked before it is asked), and judges the final answer.
TransferResult perform(const QString& url, Transfer& t)
{
    static CurlGlobal global;
    const TransferOptions& o = *t.options;
    TransferResult result;
    const auto fail = [&](const QString& why) {
        result.status = TransferStatus::Failed;
        result.error = why;
        return result;
    };
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    // If the first append fails, headers is empty and perform() fails before any request.
    curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
    if (list)
        list = curl_slist_append(list, "Pragma: no-cache");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
    if (!handle || !headers)
        return fail(QStringLiteral("the transfer library could not start"));
    CURL* c = handle.get();
    t.curl = c;
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray caFile = QFile::encodeName(o.caFile);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // CURLOPT_NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when
    // transfers run outside the main thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Restricts the protocols at the library level as well as by the scheme check in the loop.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L); // followed below, each target checked first
    // Ask for the plain body. A server that encodes it all the same has it
    // decoded (gzip, deflate, br, zstd) or refused (anything else), never
    // saved encoded.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "identity");
    // Each value is at least 1, so a zero or negative option never switches a limit off.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(std::max(1, o.connectSeconds)));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, long(std::max(1, o.lowSpeedBytesPerSecond)));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max(1, o.lowSpeedSeconds)));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());

    const int overall = std::max(1, o.overallSeconds);
    // One deadline covers the whole chain of redirects, and each request gets only what is left of
    // it. Example: 30 seconds overall with 12 spent on a redirect leaves 18000 ms for the next
    // request.
    const auto deadline = Clock::now() + std::chrono::seconds(overall);
    const QString overallText = QStringLiteral("the transfer did not finish within %1 seconds").arg(overall);
    QString address = url;
    QString previousScheme;
    CURLcode rc = CURLE_OK;
    for (int redirects = 0;; ++redirects) {
        // Checked for every address, the first included, before it is requested.
        const QString scheme = QUrl(address).scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            return fail(redirects == 0
                    ? QStringLiteral("only http and https addresses are fetched, not %1").arg(address)
                    : QStringLiteral("a redirect to %1 was refused: only http and https are followed").arg(address));
        // A step down from https to http is refused; http to https is followed.
        if (previousScheme == QLatin1String("https") && scheme == QLatin1String("http"))
            return fail(QStringLiteral("a redirect from https to http (%1) was refused").arg(address));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return fail(overallText);
        const QByteArray target = address.toUtf8();
        curl_easy_setopt(c, CURLOPT_URL, target.constData());
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left));
        // Per-answer fields are reset before each request, so nothing carries over from the
        // previous redirect.
        t.chunked = t.skipped = false;
        t.stated = -1;
        t.discarded = 0;
        errorText[0] = '\0';
        rc = curl_easy_perform(c);
        if (t.thrown)
            std::rethrow_exception(t.thrown);
        if (t.cancelled) {
            result.status = TransferStatus::Cancelled;
            result.error = QStringLiteral("cancelled");
            return result;
        }
        result.httpStatus = statusOf(c);
        // A write error caused only by skipping an error or redirect page is not a transfer
        // failure; the status decides instead.
        if (rc == CURLE_WRITE_ERROR && t.skipped)
            rc = CURLE_OK; // only the unwanted page was left unread
        // The loop goes on only for a 3xx that completed without error.
        if (rc != CURLE_OK || result.httpStatus < 300 || result.httpStatus > 399)
            break;
        char* next = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
        if (!next)
            break; // a 3xx without a target: judged below
        // Example: maxRedirects 2 allows the first request plus two followed redirects; a third
        // 3xx with a target fails here.
        if (redirects >= o.maxRedirects)
            return fail(QStringLiteral("more than %1 redirects").arg(o.maxRedirects));
        previousScheme = scheme;
        address = QString::fromUtf8(next);
    }
    if (rc != CURLE_OK) {
        // A reason recorded by a callback explains the abort better than libcurl's generic write
        // error.
        if (!t.stopped.isEmpty())
            return fail(t.stopped);
        // Each request's own time-out is what remained of the deadline, so a time-out within 100
        // ms of it is put down to the overall limit.
        if (rc == CURLE_OPERATION_TIMEDOUT && Clock::now() + std::chrono::milliseconds(100) >= deadline)
            return fail(overallText);
        // libcurl reports a low-speed abort with the same code as a time-out; the error text tells
        // the two apart.
        if (rc == CURLE_OPERATION_TIMEDOUT && QByteArrayView(errorText).startsWith("Operation too slow"))
            return fail(QStringLiteral("the transfer stalled: less than %1 bytes a second for %2 seconds")
                            .arg(std::max(1, o.lowSpeedBytesPerSecond))
                            .arg(std::max(1, o.lowSpeedSeconds)));
        return fail(errorText[0] ? QString::fromLocal8Bit(errorText) : QString::fromLatin1(curl_easy_strerror(rc)));
    }
    if (result.httpStatus < 200 || result.httpStatus > 299)
        return fail(QStringLiteral("the server answered %1").arg(result.httpStatus));
    // A 2xx answer with an empty body is refused.
    if (t.written == 0)
        return fail(QStringLiteral("the server sent no data (answer %1)").arg(result.httpStatus));
    curl_off_t stated = -1, received = 0;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &stated);
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &received);
    // Example: Content-Length 1000 with 600 bytes received fails as "after 600 of 1000 bytes".
    if (stated >= 0 && received != stated)
        return fail(QStringLiteral("the transfer ended after %1 of %2 bytes").arg(received).arg(stated));
    long version = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
    // HTTP/2 and later end a stream explicitly; HTTP/1 states a length or
    // frames the body in chunks, or else ends it by closing the connection,
    // which a cut-off transfer does too.
    t.lengthConfirmed = stated >= 0 || t.chunked || version >= CURL_HTTP_VERSION_2_0;
    result.status = TransferStatus::Done;
    result.bytes = t.written;
    return result;
}

} // namespace

TransferOptions requestOptions()
{
    TransferOptions o;
    // A short overall limit and the reply cap suit small requests; the other fields keep their
    // defaults.
    o.overallSeconds = 30;
    o.maxBytes = kMaxReplyBytes;
    return o;
}

TransferResult DownloadFile(
    const QString& url, const QString& localFile, const TransferOptions& options, const Progress& progress)
{
    TransferResult result;
    // The body goes to "<localFile>.part" first, so that localFile appears only through the rename
    // at the end.
    const QString partial = localFile + QStringLiteral(".part");
    // Whatever happens from here on (an exception included), no partial file
    // is left behind; after the rename there is nothing left to remove.
    struct RemovePartial {
        QString path;
        ~RemovePartial() { QFile::remove(path); }
    } cleanup{partial};
    // A file left by an earlier run (or a link put there) goes first; the new
    // one is created anew, so nothing is written through a link.
    QFile::remove(partial);
    QFile out(partial);
    // NewOnly fails if the path exists again after the removal above, instead of opening it.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        result.error = QStringLiteral("cannot write %1: %2").arg(partial, out.errorString());
        return result;
    }
    // Free space is measured on the target folder's disk, not the current directory's.
    QStorageInfo disk(QFileInfo(localFile).absolutePath());
    qint64 sinceCheck = 0;
    Transfer t;
    t.options = &options;
    t.progress = &progress;
    t.cap = options.maxBytes;
    t.begin = [&](qint64 stated, QString* why) {
        disk.refresh();
        // Accepts when the length is unknown or the disk cannot be measured; otherwise the stated
        // length must fit with kFreeSpaceMargin left free. Example: 500 MB free with a 100 MB
        // margin takes up to 400 MB.
        if (stated < 0 || !disk.isValid() || stated <= disk.bytesAvailable() - kFreeSpaceMargin)
            return true;
        *why = QStringLiteral("the file (%1 MB) does not fit on the disk of %2 (%3 MB free, %4 MB kept free)")
                   .arg(megabytes(stated), localFile, megabytes(disk.bytesAvailable()), megabytes(kFreeSpaceMargin));
        return false;
    };
    t.sink = [&](const char* data, qint64 size, QString* why) {
        if (out.write(data, size) != size) {
            *why = QStringLiteral("cannot write %1: %2").arg(partial, out.errorString());
            return false;
        }
        sinceCheck += size;
        // Free space is re-read every kSpaceCheckEvery bytes written, which also covers bodies
        // that stated no length.
        if (sinceCheck >= kSpaceCheckEvery) {
            sinceCheck = 0;
            disk.refresh();
            if (disk.isValid() && disk.bytesAvailable() < kFreeSpaceMargin) {
                *why = QStringLiteral("the disk of %1 is full (less than %2 MB free)")
                           .arg(localFile, megabytes(kFreeSpaceMargin));
                return false;
            }
        }
        return true;
    };
    result = perform(url, t);
    // Flushed and closed before the outcome is judged, whatever the transfer's result.
    const bool flushed = out.flush();
    out.close();
    const auto fail = [&](const QString& why) {
        result.status = TransferStatus::Failed;
        result.error = why;
        result.bytes = 0;
        return result;
    };
    // A failed transfer is returned as it is, and cleanup removes the .part file.
    if (!result.ok())
        return result;
    if (!flushed)
        return fail(QStringLiteral("cannot write %1: %2").arg(partial, out.errorString()));
    // Without a confirmed length, only an accept check can vouch that the file is whole; when one
    // is given, it decides instead.
    if (!t.lengthConfirmed && !options.accept)
        return fail(
            QStringLiteral("the server did not state the length of %1, so it cannot be known to be whole").arg(url));
    if (options.accept) {
        QString why;
        if (!options.accept(partial, &why))
            return fail(QStringLiteral("the received file was refused: %1").arg(why));
    }
    std::error_code ec;
    // If the rename fails, the .part file is still removed by cleanup.
    fs::rename(fsPath(partial), fsPath(localFile), ec);
    if (ec)
        return fail(QStringLiteral("cannot put the file in place as %1: %2")
                        .arg(localFile, QString::fromLocal8Bit(ec.message().c_str())));
    return result;
}

bool DownloadFile(const QString& url, const QString& localFile, const Progress& progress, QString* error)
{
    // Uses default options, so the same length and redirect rules apply; a null error pointer is
    // allowed.
    const TransferResult r = DownloadFile(url, localFile, TransferOptions(), progress);
    if (error)
        *error = r.error;
    return r.ok();
}

std::optional<QByteArray> HttpGet(const QString& url, const TransferOptions& options, TransferResult* result)
{
    QByteArray body;
    Transfer t;
    t.options = &options;
    // The caller's maxBytes can lower the in-memory cap but never raise it above kMaxReplyBytes; a
    // negative one means kMaxReplyBytes.
    t.cap = options.maxBytes >= 0 ? std::min(options.maxBytes, kMaxReplyBytes) : kMaxReplyBytes;
    // This sink never refuses; the cap checked in onBody bounds the body, and with no progress set
    // the transfer cannot be cancelled.
    t.sink = [&](const char* data, qint64 size, QString*) {
        body.append(data, size);
        return true;
    };
    const TransferResult r = perform(url, t);
    if (result)
        *result = r;
    if (!r.ok())
        return std::nullopt;
    return body;
}

// ---- archives -------------------------------------------------------------

namespace {

[[noreturn]] void refuse(const QString& text)
{
    // Archive problems are thrown as FileError carrying a message for the user.
    throw FileError(text);
}

QString zipErrorText(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

Archive openArchive(const QString& archive, int* error)
{
    const QByteArray path = QFile::encodeName(archive);
    // ZIP_CHECKCONS has libzip check the archive's consistency on opening; zip_discard closes it
    // without writing anything back.
    return Archive(zip_open(path.constData(), ZIP_RDONLY | ZIP_CHECKCONS, error), zip_discard);
}

fs::file_type typeOf(const QString& path)
{
    std::error_code ec;
    // symlink_status reports a link as a link rather than as its target; a path that does not
    // exist reads as not_found.
    return fs::symlink_status(fsPath(path), ec).type();
}

// Makes the folders of `relative` under `root` one at a time. A link on the
// way is refused, never followed, as is a file where a folder should be.
void makeFolders(const QString& root, const QString& relative, const QString& archive)
{
    QString path = root;
    // Each component is checked before the next is appended, so no link along the way is ever
    // followed.
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        switch (typeOf(path)) {
        case fs::file_type::directory:
            continue;
        case fs::file_type::not_found:
            // mkdir rather than mkpath: one level at a time, so each new level is checked on the
            // next pass.
            if (!QDir().mkdir(path))
                refuse(QStringLiteral("Cannot create the folder %1 for the archive %2").arg(path, archive));
            continue;
        case fs::file_type::symlink:
            refuse(QStringLiteral("The archive %1 is not unpacked: %2 is a symbolic link, which is not followed.")
                       .arg(archive, path));
        default:
            refuse(QStringLiteral("The archive %1 is not unpacked: %2 is in the way of a folder.").arg(archive, path));
        }
    }
}

// The Unix file type bits an archive made on Unix keeps in the high half of
// an entry's external attributes (the same on every host).
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kRegularFile = 0100000;
constexpr unsigned kFolder = 0040000;
constexpr unsigned kSymbolicLink = 0120000;

struct Entry {
    zip_uint64_t index = 0;
    QString name; // as the archive gives it
    QString path; // relative, "/" separated, cleaned
    bool folder = false;
    qint64 size = 0;
    // -1 when the archive records no time; the written file then keeps the time it got when
    // written.
    qint64 mtime = -1;
};

} // namespace

bool archiveOpens(const QString& file, QString* why)
{
    int err = 0;
    // Only opening is tried; no entry is read or checked.
    if (openArchive(file, &err))
        return true;
    if (why)
        *why = QStringLiteral("it is no readable archive (%1)").arg(zipErrorText(err));
    return false;
}

bool safeEntryName(const QString& name)
{
    QString n = name;
    // Backslashes count as separators, so Windows-style names are judged the same way.
    n.replace(u'\\', u'/');
    // Absolute paths and drive prefixes such as "C:x" are refused outright.
    if (n.isEmpty() || n.startsWith(u'/') || (n.size() >= 2 && n[1] == u':'))
        return false;
    // depth is how far below the target folder the walk stands, and going below zero means leaving
    // it. Example: a/../../b goes 1, 0, -1 and is refused, while a/../b goes 1, 0, 1 and passes.
    int depth = 0;
    for (const QString& part : n.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            --depth;
        else if (part != QLatin1String("."))
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

namespace {

// The entries of an open archive, every one checked as UnZip promises before
// anything is written; `total` is what the files declare in all.
std::vector<Entry> checkedEntries(zip_t* z, const QString& archive, const QString& targetFolder, qint64& total)
{
    const zip_int64_t count = zip_get_num_entries(z, 0);

    // Everything is checked before anything is written.
    std::vector<Entry> entries;
    QHash<QString, QString> names; // case-folded path -> the entry's name
    QSet<QString> folders; // case-folded paths that must be folders
    total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        Entry e;
        e.index = zip_uint64_t(i);
        // ZIP_FL_ENC_GUESS has libzip work out the name's encoding and hand it back as UTF-8,
        // which fromUtf8 expects.
        const char* raw = zip_get_name(z, e.index, ZIP_FL_ENC_GUESS);
        if (!raw)
            refuse(QStringLiteral("The archive %1 is damaged: entry %2 has no name.").arg(archive).arg(i + 1));
        e.name = QString::fromUtf8(raw);
        if (!safeEntryName(e.name))
            refuse(QStringLiteral("The archive %1 is refused: its entry \"%2\" would be written outside %3.")
                       .arg(archive, e.name, targetFolder));
        QString slashed = e.name;
        slashed.replace(u'\\', u'/');
        // A trailing slash marks a folder entry; cleanPath then drops it, so "a/b/" becomes "a/b".
        e.folder = slashed.endsWith(u'/');
        e.path = QDir::cleanPath(slashed);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Unix types are read only from entries that record Unix as their origin; other entries
        // are judged as file or folder by name alone.
        if (zip_file_get_external_attributes(z, e.index, 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX) {
            const unsigned type = (attributes >> 16) & kTypeMask;
            if (type == kSymbolicLink)
                refuse(QStringLiteral("The archive %1 is refused: its entry \"%2\" is a symbolic link.")
                           .arg(archive, e.name));
            // Type 0 means none was recorded; devices, pipes and sockets are refused.
            if (type != 0 && type != kRegularFile && type != kFolder)
                refuse(QStringLiteral("The archive %1 is refused: its entry \"%2\" is no ordinary file.")
                           .arg(archive, e.name));
            e.folder = e.folder || type == kFolder;
        }
        // An entry such as "./" names the target folder itself and produces nothing.
        if (e.path == QLatin1String("."))
            continue; // the target folder itself
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, e.index, 0, &st) != 0)
            refuse(QStringLiteral("The archive %1 is damaged at %2").arg(archive, e.name));
        if (!e.folder) {
            // The size must be known and small enough that total cannot overflow qint64; folders
            // add nothing.
            if (!(st.valid & ZIP_STAT_SIZE) || st.size > zip_uint64_t(std::numeric_limits<qint64>::max() - total))
                refuse(QStringLiteral("The archive %1 is refused: the size of its entry \"%2\" is unknown or too "
                                      "large.")
                           .arg(archive, e.name));
            e.size = qint64(st.size);
            total += e.size;
        }
        if (st.valid & ZIP_STAT_MTIME)
            e.mtime = qint64(st.mtime);
        // One spelling per file: a second entry that differs only in case
        // would silently win wherever names are looked up without case.
        const QString key = e.path.toCaseFolded();
        const auto same = names.constFind(key);
        if (same != names.constEnd())
            refuse(QStringLiteral("The archive %1 is refused: its entries \"%2\" and \"%3\" name the same file "
                                  "(names are compared without case).")
                       .arg(archive, *same, e.name));
        names.insert(key, e.name);
        // Every leading folder of the path must be a folder: for a/b/c.txt, "a" and "a/b" are
        // recorded.
        for (qsizetype slash = key.indexOf(u'/'); slash >= 0; slash = key.indexOf(u'/', slash + 1))
            folders.insert(key.left(slash));
        if (e.folder)
            folders.insert(key);
        entries.push_back(std::move(e));
    }
    // Run after every entry is collected, so a file and a folder of the same name clash in either
    // order, such as a file "a" and an entry "a/b".
    for (const Entry& e : entries)
        if (!e.folder && folders.contains(e.path.toCaseFolded()))
            refuse(QStringLiteral("The archive %1 is refused: \"%2\" is both a file and a folder in it.")
                       .arg(archive, e.name));
    return entries;
}

} // namespace

QList<ArchiveFile> archiveFiles(const QString& archive)
{
    int err = 0;
    const Archive z = openArchive(archive, &err);
    if (!z)
        refuse(QStringLiteral("Cannot open the archive %1: %2").arg(archive, zipErrorText(err)));
    qint64 total = 0;
    QList<ArchiveFile> out;
    // "its folder" only fills refusal messages, since nothing is unpacked here.
    for (const Entry& e : checkedEntries(z.get(), archive, QStringLiteral("its folder"), total))
        if (!e.folder)
            out.append({e.path, e.size});
    return out;
}

void UnZip(const QString& archive, const QString& targetFolder)
{
    int err = 0;
    const Archive z = openArchive(archive, &err);
    if (!z)
        refuse(QStringLiteral("Cannot open the archive %1: %2").arg(archive, zipErrorText(err)));
    qint64 total = 0;
    const std::vector<Entry> entries = checkedEntries(z.get(), archive, targetFolder, total);

    QString existing = QFileInfo(targetFolder).absoluteFilePath();
    // Walks up to the nearest existing ancestor of the target, so free space is measured on the
    // disk it will be made on; the loop stops at the root, whose absolute path is itself.
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing)
        existing = QFileInfo(existing).absolutePath();
    const QStorageInfo disk(existing);
    // All declared sizes are counted before anything is written; a disk that cannot be measured
    // skips the check.
    if (disk.isValid() && total > disk.bytesAvailable() - kFreeSpaceMargin)
        refuse(QStringLiteral("The archive %1 unpacks to %2 MB, which does not fit in %3 (%4 MB free, %5 MB kept "
                              "free).")
                   .arg(archive, megabytes(total), targetFolder, megabytes(disk.bytesAvailable()),
                       megabytes(kFreeSpaceMargin)));

    const QString root = QFileInfo(targetFolder).absoluteFilePath();
    // A missing target is created with all its parents; anything already there must be a folder.
    if (typeOf(root) == fs::file_type::not_found && !QDir().mkpath(root))
        refuse(QStringLiteral("Cannot create the folder %1").arg(targetFolder));
    if (!QFileInfo(root).isDir())
        refuse(QStringLiteral("Cannot unpack into %1: it is no folder").arg(targetFolder));
    // One 1 MiB buffer is reused for every entry.
    std::vector<char> buffer(1 << 20);
    for (const Entry& e : entries) {
        if (e.folder) {
            makeFolders(root, e.path, archive);
            continue;
        }
        const qsizetype slash = e.path.lastIndexOf(u'/');
        // The temporary file is made in the entry's own folder, so the final rename stays on one
        // file system.
        const QString folder = slash < 0 ? root : root + u'/' + e.path.left(slash);
        if (slash >= 0)
            makeFolders(root, e.path.left(slash), archive);
        const QString dest = root + u'/' + e.path;
        const fs::file_type existingType = typeOf(dest);
        // A link at the destination is refused rather than replaced or written through.
        if (existingType == fs::file_type::symlink)
            refuse(QStringLiteral("The archive %1 is not unpacked: %2 is a symbolic link, which is not written "
                                  "through.")
                       .arg(archive, dest));
        if (existingType != fs::file_type::not_found && existingType != fs::file_type::regular)
            refuse(QStringLiteral("The archive %1 is not unpacked: %2 is in the way of a file.").arg(archive, dest));

        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(z.get(), e.index, 0), zip_fclose);
        if (!in)
            refuse(QStringLiteral("Cannot read %1 from the archive %2: %3")
                       .arg(e.name, archive, QString::fromLocal8Bit(zip_strerror(z.get()))));
        // A new file beside the target, renamed over it when it is whole.
        QTemporaryFile out(folder + QStringLiteral("/.unzip-XXXXXX"));
        if (!out.open())
            refuse(QStringLiteral("Cannot write in %1: %2").arg(folder, out.errorString()));
        qint64 written = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0)
                refuse(QStringLiteral("The archive %1 is damaged at %2: %3")
                           .arg(archive, e.name, QString::fromLocal8Bit(zip_file_strerror(in.get()))));
            if (n == 0)
                break;
            written += n;
            // Bytes beyond the declared size stop the entry at once, so no entry writes more than
            // the space check counted.
            if (written > e.size)
                refuse(QStringLiteral("The archive %1 is refused: its entry \"%2\" grows past the %3 bytes it "
                                      "declares.")
                           .arg(archive, e.name)
                           .arg(e.size));
            if (out.write(buffer.data(), n) != n)
                refuse(QStringLiteral("Cannot write %1: %2").arg(dest, out.errorString()));
        }
        // A short entry is refused as well; together the two checks make written equal the
        // declared size.
        if (written != e.size)
            refuse(QStringLiteral("The archive %1 is damaged: its entry \"%2\" ends after %3 of %4 bytes.")
                       .arg(archive, e.name)
                       .arg(written)
                       .arg(e.size));
        if (!out.flush())
            refuse(QStringLiteral("Cannot write %1: %2").arg(dest, out.errorString()));
        // An existing file keeps its permissions; a new one gets read-write for its owner and read
        // for group and others, whatever the archive records.
        const QFileDevice::Permissions kept = existingType == fs::file_type::regular
            ? QFileInfo(dest).permissions()
            : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (!out.setPermissions(kept))
            refuse(QStringLiteral("Cannot write %1: %2").arg(dest, out.errorString()));
        // The archive's modification time, when it has one, is set on the temporary file before
        // the rename.
        if (e.mtime >= 0 && !out.setFileTime(QDateTime::fromSecsSinceEpoch(e.mtime), QFileDevice::FileModificationTime))
            refuse(QStringLiteral("Cannot set the date of %1: %2").arg(dest, out.errorString()));
        out.close();
        std::error_code ec;
        // If the rename fails, the refusal unwinds and QTemporaryFile removes the temporary file.
        fs::rename(fsPath(out.fileName()), fsPath(dest), ec);
        if (ec)
            refuse(
                QStringLiteral("Cannot put %1 in place: %2").arg(dest, QString::fromLocal8Bit(ec.message().c_str())));
        // The temporary name no longer exists after the rename, so the destructor is told not to
        // remove anything.
        out.setAutoRemove(false);
    }
}

QString fileInFolder(const QString& folder, const QString& name)
{
    const QString exact = QDir(folder).filePath(name);
    // An exact match wins; failing that, the first file whose name differs only in case; failing
    // both, the exact path, which does not exist.
    if (QFile::exists(exact))
        return exact;
    for (const QString& entry : QDir(folder).entryList(QDir::Files))
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return QDir(folder).filePath(entry);
    return exact;
}

bool FolderExists(const QString& folder)
{
    // A missing path, or one that is a file, gives false.
    return QFileInfo(folder).isDir();
}

} // namespace dbmaint::files
