// libFuzzer target: UnZip of any bytes. A failure is fine; what must never
// happen is a crash, a file outside the target folder, a link inside it, or a
// temporary file left behind.
#include "common/files/Files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir root;
    const QString archive = root.filePath(QStringLiteral("in.zip"));
    const QString out = root.filePath(QStringLiteral("out"));
    const QString target = out + QStringLiteral("/target");
    {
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
