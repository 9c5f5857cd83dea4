/*
 * Packs a folder's plain files into a ZIP archive and copies single files, both writing under a
 * temporary name and moving the result into place only once it is complete. ZipFolder builds the
 * archive in zipFile + ".part" with libzip, which reads the listed files when the archive is
 * closed. It then reopens that file with a consistency check and compares each entry's size with
 * the size seen when it was listed, before renaming the file over the target. Every failure after
 * the partial file is made removes it and throws FileError.
 */
#include "common/files/FileError.h"
#include "common/files/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <zip.h>

#include <memory>

namespace dbmaint::files {

namespace {

constexpr zip_uint32_t kDeflateLevel = 6;
constexpr qint64 kSmallFile = 64 * 1024;

// Text of the last libzip error on `z`; callers read it while `z` is still open.
QString zipError(zip_t* z)
{
    return QString::fromLocal8Bit(zip_strerror(z));
}

} // namespace

void ZipFolder(const QString& folder, const QString& zipFile, const QString& pattern, bool overwrite)
{
    const QDir dir(folder);
    if (!dir.exists())
        throw FileError(QStringLiteral("Cannot pack %1: no such folder").arg(folder));
    if (QFileInfo::exists(zipFile) && !overwrite)
        throw FileError(QStringLiteral("The archive %1 exists already").arg(zipFile));
    // Only the folder's own regular files, not links or subfolders, sorted by name; an empty
    // name-filter list matches every file.
    const QStringList names = dir.entryList(
        pattern.isEmpty() ? QStringList() : QStringList{pattern}, QDir::Files | QDir::NoSymLinks, QDir::Name);
    const QString partial = zipFile + QStringLiteral(".part");
    // A stale partial file from an earlier run would make the exclusive create below fail.
    QFile::remove(partial);
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(partial).constData(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!z)
        throw FileError(QStringLiteral("Cannot create the archive %1").arg(zipFile));
    // Discards the unfinished archive so nothing is written, removes the partial file and throws;
    // the argument is evaluated before the discard, so zipError still reads an open archive.
    const auto fail = [&](const QString& why) {
        zip_discard(z);
        QFile::remove(partial);
        throw FileError(QStringLiteral("Cannot pack %1 into %2: %3").arg(folder, zipFile, why));
    };
    // Sizes as seen now, compared later with what the written archive holds; a file that changes
    // before the archive is closed fails that check.
    QHash<QString, qint64> sizes;
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        zip_source_t* source = zip_source_file(z, QFile::encodeName(path).constData(), 0, -1);
        if (!source)
            fail(zipError(z));
        const zip_int64_t index = zip_file_add(z, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // libzip takes ownership of a source only when the add succeeds, so a failed add must
            // free it here.
            zip_source_free(source);
            fail(zipError(z));
        }
        // Deflate at zlib's level 6 (its default, and the zip command's) rather than libzip's
        // own choice of 9: on database files 9 takes about four times as long for an archive
        // a fraction of a percent smaller. A small file, where the level costs nothing, keeps
        // libzip's default handling, which stores it when deflating would not shrink it.
        const qint64 size = QFileInfo(path).size();
        if (size >= kSmallFile && zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, kDeflateLevel) < 0)
            fail(zipError(z));
        sizes.insert(name, size);
    }
    // An archive of no entries is still written as an empty archive.
    if (names.isEmpty()) {
        // Instead of closing the empty archive through libzip, it is discarded and a bare ZIP
        // end-of-central-directory record (the four-byte signature and 18 zero bytes, 22 in all)
        // is written in its place.
        zip_discard(z);
        QSaveFile empty(partial);
        if (!empty.open(QIODevice::WriteOnly))
            throw FileError(QStringLiteral("Cannot create the archive %1").arg(zipFile));
        empty.write(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
        if (!empty.commit())
            throw FileError(QStringLiteral("Cannot create the archive %1").arg(zipFile));
    } else if (zip_close(z) < 0) {
        fail(zipError(z));
    }
    // The archive as written: every entry there, with its size.
    {
        std::unique_ptr<zip_t, decltype(&zip_discard)> check(
            zip_open(QFile::encodeName(partial).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err), zip_discard);
        if (!check) {
            QFile::remove(partial);
            throw FileError(QStringLiteral("The archive %1 did not come out whole").arg(zipFile));
        }
        bool whole = zip_get_num_entries(check.get(), 0) == zip_int64_t(names.size());
        for (const QString& name : names) {
            zip_stat_t st;
            whole = whole && zip_stat(check.get(), name.toUtf8().constData(), 0, &st) == 0
                && (st.valid & ZIP_STAT_SIZE) && qint64(st.size) == sizes.value(name);
        }
        if (!whole) {
            // Closes the archive before removing the file it reads.
            check.reset();
            QFile::remove(partial);
            throw FileError(QStringLiteral("The archive %1 did not come out whole").arg(zipFile));
        }
    }
    // QFile::rename does not replace an existing file, so the old archive is removed first.
    QFile::remove(zipFile);
    if (!QFile::rename(partial, zipFile)) {
        QFile::remove(partial);
        throw FileError(QStringLiteral("Cannot put the archive in place as %1").arg(zipFile));
    }
}

// Streams the source through a 64 KiB buffer into a QSaveFile, which writes a temporary file and
// renames it over the target only on commit; a throw before commit leaves the old target as it
// was.
void copyFileReplacing(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    char buffer[1 << 16];
    for (;;) {
        // read gives -1 on error and 0 at the end of the file.
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            throw FileError(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
        if (n == 0)
            break;
        if (out.write(buffer, n) != n)
            throw FileError(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    }
    if (!out.commit())
        throw FileError(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
}

} // namespace dbmaint::files
