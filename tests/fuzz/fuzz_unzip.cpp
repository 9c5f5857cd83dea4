// libFuzzer target: UnZip of any bytes, or of an archive built from a
// description of its entries. A failure is fine; what must never
// happen is a crash, a file outside the target folder, a link inside it, or a
// temporary file left behind.
#include "common/files/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void broken(const QString& what)
{
    std::fprintf(stderr, "UnZip broke its promise: %s\n", qPrintable(what));
    std::abort();
}

// The entries directly in `folder`, other than `allowed`.
QStringList othersIn(const QString& folder, const QStringList& allowed)
{
    QStringList out;
    for (const QString& name :
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (!allowed.contains(name))
            out << name;
    return out;
}

// Builds a well-formed archive from a description, so that the entries'
// names, types and contents are fuzzed rather than the archive's framing.
// One entry per line: a type byte (its low two bits: 0 none, 1 file,
// 2 folder, 3 symbolic link), the name, a tab, the contents.
void buildArchive(const QString& path, const std::uint8_t* data, std::size_t size)
{
    static const unsigned types[] = {0, 0100644, 0040755, 0120777};
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        std::abort();
    const QByteArray all(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<QByteArray> contents; // alive until the archive is written
    const QList<QByteArray> lines = all.split('\n');
    contents.reserve(std::size_t(lines.size()));
    for (const QByteArray& line : lines) {
        if (line.size() < 2)
            continue;
        const unsigned type = types[std::uint8_t(line[0]) & 3];
        const qsizetype tab = line.indexOf('\t');
        const QByteArray name = line.mid(1, tab < 0 ? -1 : tab - 1);
        contents.push_back(tab < 0 ? QByteArray() : line.mid(tab + 1));
        const QByteArray& body = contents.back();
        zip_source_t* source = zip_source_buffer(z, body.constData(), zip_uint64_t(body.size()), 0);
        const zip_int64_t index = zip_file_add(z, name.constData(), source, 0);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        if (type)
            zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(type) << 16);
    }
    if (zip_close(z) != 0)
        zip_discard(z);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir root;
    const QString archive = root.filePath(QStringLiteral("in.zip"));
    const QString out = root.filePath(QStringLiteral("out"));
    const QString target = out + QStringLiteral("/target");
    QFile::remove(archive);
    // An input that starts with 0xFF describes the archive's entries (see
    // buildArchive); any other is the archive's bytes as they are.
    if (size > 0 && data[0] == 0xFF) {
        buildArchive(archive, data + 1, size - 1);
    } else {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        dbmaint::files::UnZip(archive, target);
    } catch (const std::runtime_error&) {
    }
    if (const QStringList others = othersIn(root.path(), {QStringLiteral("in.zip"), QStringLiteral("out")});
        !others.isEmpty())
        broken(QStringLiteral("written beside the target: ") + others.join(u' '));
    if (QFileInfo::exists(out)) {
        if (const QStringList others = othersIn(out, {QStringLiteral("target")}); !others.isEmpty())
            broken(QStringLiteral("written beside the target: ") + others.join(u' '));
    }
    QDirIterator it(
        target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        if (entry.isSymLink())
            broken(QStringLiteral("a link in the target: ") + entry.filePath());
        if (entry.fileName().startsWith(QLatin1String(".unzip-")))
            broken(QStringLiteral("a temporary file left: ") + entry.filePath());
    }
    QDir(out).removeRecursively();
    return 0;
}
