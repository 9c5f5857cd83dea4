#include "common/files/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <curl/curl.h>
#include <zip.h>

#include <memory>
#include <stdexcept>

namespace dbmaint::files {

namespace {

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
};

struct Transfer {
    QFile* out = nullptr;
    bool writeFailed = false;
    const Progress* progress = nullptr;
};

size_t writeBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const qint64 n = qint64(size * count);
    if (t->out->write(data, n) != n) {
        t->writeFailed = true;
        return 0; // ends the transfer
    }
    return size * count;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->progress && *t->progress && !(*t->progress)(qint64(now), qint64(total)))
        return 1; // stopped by the caller
    return 0;
}

} // namespace

bool DownloadFile(const QString& url, const QString& localFile, const Progress& progress, QString* error)
{
    static CurlGlobal global;
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString partial = localFile + QStringLiteral(".part");
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1: %2").arg(partial, out.errorString()));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        out.remove();
        return fail(QStringLiteral("the transfer library could not start"));
    }
    Transfer transfer{&out, false, &progress};
    const QByteArray address = url.toUtf8();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 0L);
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t expected = -1, received = 0;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &received);
    const bool flushed = out.flush();
    out.close();
    QString why;
    if (rc != CURLE_OK)
        why = QString::fromLatin1(curl_easy_strerror(rc));
    else if (status < 200 || status > 299)
        why = QStringLiteral("the server answered %1").arg(status);
    else if (transfer.writeFailed || !flushed)
        why = QStringLiteral("cannot write %1").arg(partial);
    else if (expected >= 0 && received != expected)
        why = QStringLiteral("the transfer ended after %1 of %2 bytes").arg(received).arg(expected);
    if (!why.isEmpty()) {
        QFile::remove(partial);
        return fail(why);
    }
    QFile::remove(localFile);
    if (!QFile::rename(partial, localFile)) {
        QFile::remove(partial);
        return fail(QStringLiteral("cannot put the file in place as %1").arg(localFile));
    }
    return true;
}

bool safeEntryName(const QString& name)
{
    QString n = name;
    n.replace(u'\\', u'/');
    if (n.isEmpty() || n.startsWith(u'/') || (n.size() >= 2 && n[1] == u':'))
        return false;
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

void UnZip(const QString& archive, const QString& targetFolder)
{
    int err = 0;
    const QByteArray path = QFile::encodeName(archive);
    std::unique_ptr<zip_t, decltype(&zip_discard)> z(zip_open(path.constData(), ZIP_RDONLY, &err), zip_discard);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        const QString why = QString::fromLocal8Bit(zip_error_strerror(&e));
        zip_error_fini(&e);
        throw std::runtime_error(QStringLiteral("Cannot open the archive %1: %2").arg(archive, why).toStdString());
    }
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    // Every name is checked before anything is written.
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(z.get(), zip_uint64_t(i), 0));
        if (!safeEntryName(name))
            throw std::runtime_error(
                QStringLiteral("The archive %1 is refused: its entry \"%2\" would be written outside %3.")
                    .arg(archive, name, targetFolder)
                    .toStdString());
    }
    const QDir target(targetFolder);
    if (!target.exists() && !QDir().mkpath(targetFolder))
        throw std::runtime_error(QStringLiteral("Cannot create the folder %1").arg(targetFolder).toStdString());
    std::vector<char> buffer(1 << 20);
    for (zip_int64_t i = 0; i < count; ++i) {
        QString name = QString::fromUtf8(zip_get_name(z.get(), zip_uint64_t(i), 0));
        name.replace(u'\\', u'/');
        const QString dest = target.filePath(name);
        if (name.endsWith(u'/')) {
            QDir().mkpath(dest);
            continue;
        }
        QDir().mkpath(QFileInfo(dest).absolutePath());
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(z.get(), zip_uint64_t(i), 0), zip_fclose);
        if (!in)
            throw std::runtime_error(
                QStringLiteral("Cannot read %1 from the archive %2").arg(name, archive).toStdString());
        QSaveFile out(dest);
        if (!out.open(QIODevice::WriteOnly))
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(dest, out.errorString()).toStdString());
        for (;;) {
            const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0)
                throw std::runtime_error(
                    QStringLiteral("The archive %1 is damaged at %2").arg(archive, name).toStdString());
            if (n == 0)
                break;
            if (out.write(buffer.data(), n) != n)
                throw std::runtime_error(QStringLiteral("Cannot write %1").arg(dest).toStdString());
        }
        if (!out.commit())
            throw std::runtime_error(QStringLiteral("Cannot write %1").arg(dest).toStdString());
        zip_stat_t st;
        if (zip_stat_index(z.get(), zip_uint64_t(i), ZIP_STAT_MTIME, &st) == 0 && (st.valid & ZIP_STAT_MTIME)) {
            QFile f(dest);
            if (f.open(QIODevice::ReadWrite))
                f.setFileTime(QDateTime::fromSecsSinceEpoch(st.mtime), QFileDevice::FileModificationTime);
        }
    }
}

namespace {
size_t appendBody(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
    return size * count;
}
} // namespace

std::optional<QByteArray> HttpGet(const QString& url, int timeoutSeconds)
{
    static CurlGlobal global;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return std::nullopt;
    QByteArray body;
    const QByteArray address = url.toUtf8();
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(timeoutSeconds));
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status < 200 || status > 299)
        return std::nullopt;
    return body;
}

QString fileInFolder(const QString& folder, const QString& name)
{
    const QString exact = QDir(folder).filePath(name);
    if (QFile::exists(exact))
        return exact;
    for (const QString& entry : QDir(folder).entryList(QDir::Files))
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return QDir(folder).filePath(entry);
    return exact;
}

bool FolderExists(const QString& folder)
{
    return QFileInfo(folder).isDir();
}

} // namespace dbmaint::files
