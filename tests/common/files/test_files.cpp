// Downloads from a real HTTP server on loopback (the vendor stand-in) and
// archives unpacked into real folders.
#include "VendorServer.h"
#include "common/files/Files.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

using namespace dbmaint::files;

namespace {

// PRODUCT_KIT is set at build time. Its served folder holds the files the test server hands out.
QString served()
{
    return QStringLiteral(PRODUCT_KIT) + "/served";
}

// The open result is not checked, so a missing file reads as an empty array.
QByteArray read(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// An archive with the given entry names, each holding its own name.
QString makeZip(const QString& path, const QStringList& names)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const QString& n : names) {
        const QByteArray name = n.toUtf8();
        // The name is copied to the heap because zip_source_buffer, called with 1, takes ownership
        // and frees it, while the QByteArray dies at the end of the loop. Entry names are stored
        // as given, including "../" and absolute ones.
        char* copy = static_cast<char*>(malloc(std::size_t(name.size())));
        memcpy(copy, name.constData(), std::size_t(name.size()));
        zip_source_t* s = zip_source_buffer(z, copy, zip_uint64_t(name.size()), 1);
        zip_file_add(z, name.constData(), s, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    return path;
}

// One entry of a test archive: a file (or a folder when its name ends in
// "/"), with Unix file type and mode bits when `mode` is set.
struct Item {
    // A name ending in "/" makes a folder entry.
    QString name;
    QByteArray data = "data";
    // File type and permission bits together, such as S_IFLNK | 0777. Zero leaves the entry's
    // attributes as libzip sets them.
    unsigned mode = 0;
};

QString buildZip(const QString& path, const std::vector<Item>& items)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const Item& item : items) {
        const QByteArray name = item.name.toUtf8();
        zip_int64_t index = 0;
        if (item.name.endsWith(u'/')) {
            index = zip_dir_add(z, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // The items outlive zip_close, so the source reads them in place.
            index = zip_file_add(z, name.constData(),
                zip_source_buffer(z, item.data.constData(), zip_uint64_t(item.data.size()), 0), ZIP_FL_ENC_UTF_8);
            // Forces deflate, so every file entry is compressed whatever libzip would otherwise
            // choose.
            zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
        }
        EXPECT_GE(index, 0) << item.name.toStdString();
        // Unix attributes keep the type and mode in the upper 16 bits. S_IFREG | 0755 is 0x81ED
        // and is stored as 0x81ED0000.
        if (item.mode)
            zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(item.mode) << 16);
    }
    // zip_close is the call that actually writes the archive, so write failures show up here.
    EXPECT_EQ(zip_close(z), 0);
    return path;
}

// Makes every entry of an archive declare `size` bytes unpacked, in its local
// header and in the central directory alike, as a hostile archive would.
void declareSize(const QString& path, quint32 size)
{
    QByteArray bytes = read(path);
    // Writes size as four little-endian bytes from offset at, so 10 becomes 0A 00 00 00.
    const auto put = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((size >> (8 * i)) & 0xff);
    };
    // Each local header starts with this signature, and its unpacked-size field sits 22 bytes in.
    // The central directory entries follow at 24. The search resumes 4 bytes past each match.
    for (qsizetype at = bytes.indexOf("PK\x03\x04"); at >= 0; at = bytes.indexOf("PK\x03\x04", at + 4))
        put(at + 22);
    for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4))
        put(at + 24);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList everything(const QString& folder)
{
    QStringList out;
    // QDir::System also lists broken links, so dangling links in the target appear in the listing.
    // Linked folders are listed but not entered.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // The relative paths are sorted, so comparisons do not depend on the order of the directory
    // listing.
    out.sort();
    return out;
}

} // namespace

TEST(Files, DownloadsCompleteTransfersOnly)
{
    QTemporaryDir dir;
    vendor::VendorServer server(served().toStdString(), {});
    // start returns the listening port, which is built into every URL below.
    const int port = server.start();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString target = dir.filePath("Script.zip");

    qint64 seen = 0;
    // The callback receives the bytes received so far, and returning true lets the transfer go on.
    // The last value reported must equal the final file size.
    EXPECT_TRUE(DownloadFile(base + "/DOWNLOAD/Script.zip", target, [&](qint64 now, qint64) {
        seen = now;
        return true;
    }));
    EXPECT_EQ(read(target), read(served() + "/Script.zip"));
    EXPECT_EQ(seen, QFileInfo(target).size());
    // The vendor's servers do not mind the case of a name.
    EXPECT_TRUE(DownloadFile(base + "/SCRIPT.zip", dir.filePath("site.zip")));
    EXPECT_TRUE(DownloadFile(base + "/chromedriver/drivers.txt", dir.filePath("drivers.txt")));

    QString why;
    // why receives the reason, which includes the HTTP status.
    EXPECT_FALSE(DownloadFile(base + "/DOWNLOAD/Nothing.zip", dir.filePath("none.zip"), {}, &why));
    EXPECT_TRUE(why.contains("404")) << why.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("none.zip")));
    // No leftover ".part" file either, so a failed download leaves no partial name behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("none.zip.part")));

    // Options changed between requests apply to the next request, and a 500 leaves the existing
    // target as it was.
    server.options().failStatus = 500;
    EXPECT_FALSE(DownloadFile(base + "/DOWNLOAD/Script.zip", target));
    EXPECT_EQ(read(target), read(served() + "/Script.zip")); // the earlier file is untouched

    server.options().failStatus = 0;
    // The server ends the body early, so the incomplete transfer fails and its file is not
    // created.
    server.options().cutShort = true;
    EXPECT_FALSE(DownloadFile(base + "/DOWNLOAD/ZEPHRA09.ZIP", dir.filePath("ZEPHRA09.ZIP"), {}, &why));
    EXPECT_FALSE(QFile::exists(dir.filePath("ZEPHRA09.ZIP")));
    server.stop();
    // With the server stopped, the connection is refused and the call returns false instead of
    // throwing.
    EXPECT_FALSE(DownloadFile(base + "/DOWNLOAD/Script.zip", dir.filePath("down.zip")));
    // The target's folder does not exist, so there is nowhere to write.
    EXPECT_FALSE(DownloadFile(base + "/x", dir.filePath("no/such/folder/x")));
}

TEST(Files, UnzipPlacesTheFilesAndRefusesEntriesThatClimbOut)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("tool");
    QDir().mkpath(target);
    // A file with old content, so the check below shows that extraction overwrote it.
    QFile stale(target + "/Script(Sp).sql");
    stale.open(QIODevice::WriteOnly);
    stale.write("old");
    stale.close();
    UnZip(served() + "/Script.zip", target);
    // The served file starts with the UTF-16LE byte order mark, which "old" does not.
    EXPECT_EQ(read(target + "/Script(Sp).sql").left(2), QByteArray("\xFF\xFE", 2)); // overwritten
    EXPECT_TRUE(QFile::exists(target + "/Script(Tables).sql"));

    for (const QString& evil :
        {QStringLiteral("../evil.txt"), QStringLiteral("/tmp/abs-evil.txt"), QStringLiteral("C:\\evil.txt"),
            QStringLiteral("sub\\..\\..\\evil.txt"), QStringLiteral("a/../../evil.txt")}) {
        SCOPED_TRACE(evil.toStdString());
        // first.txt is harmless and comes first. Finding it unwritten shows that every name is
        // checked before anything is extracted.
        const QString archive = makeZip(dir.filePath("evil.zip"), {"first.txt", evil});
        const QString inner = dir.filePath("inner");
        QDir().mkpath(inner);
        EXPECT_THROW(UnZip(archive, inner), std::runtime_error);
        EXPECT_FALSE(QFile::exists(inner + "/first.txt")); // nothing at all was written
        EXPECT_FALSE(QFile::exists(dir.filePath("evil.txt")));
    }
    // a/b/../c.txt stays inside the target, so it is accepted. An empty name is refused.
    EXPECT_TRUE(safeEntryName("a/b/../c.txt"));
    EXPECT_FALSE(safeEntryName(""));
    EXPECT_THROW(UnZip(dir.filePath("missing.zip"), target), std::runtime_error);
    QFile junk(dir.filePath("junk.zip"));
    junk.open(QIODevice::WriteOnly);
    junk.write("not an archive");
    junk.close();
    EXPECT_THROW(UnZip(dir.filePath("junk.zip"), target), std::runtime_error);
    // FolderExists is false for a path that is missing and for one that is a file.
    EXPECT_TRUE(FolderExists(target));
    EXPECT_FALSE(FolderExists(dir.filePath("nope")));
    EXPECT_FALSE(FolderExists(target + "/Script(Sp).sql"));
}

TEST(UnZip, RefusesHostileArchivesBeforeWritingAnything)
{
    QTemporaryDir dir;
    const QString big(1000, u'a');
    const struct {
        const char* name;
        std::vector<Item> items;
        const char* error;
    } cases[] = {
        {"a symbolic link", {{"first.txt"}, {"link", "/etc/passwd", S_IFLNK | 0777}}, "is a symbolic link"},
        {"a pipe", {{"first.txt"}, {"pipe", "", S_IFIFO | 0644}}, "no ordinary file"},
        {"case twins", {{"Script(Sp).sql"}, {"SCRIPT(SP).SQL"}}, "name the same file"},
        {"twins through separators", {{"sub\\Notes.txt"}, {"sub/./notes.TXT"}}, "name the same file"},
        {"twin folders", {{"Docs/"}, {"docs/"}}, "name the same file"},
        {"a file that is also a folder", {{"docs"}, {"Docs/readme.txt"}}, "both a file and a folder"},
        {"climbs out", {{"first.txt"}, {"a/../../evil.txt"}}, "outside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same archive path, since ZIP_TRUNCATE starts it afresh.
        const QString archive = buildZip(dir.filePath("hostile.zip"), c.items);
        const QString target = dir.filePath("target");
        try {
            UnZip(archive, target);
            ADD_FAILURE() << "unpacked";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.error))) << e.what();
        }
        // Refusal comes before the target folder is even made.
        EXPECT_FALSE(QFile::exists(target)); // not even the folder was made
    }
    // Ordinary modes and folders pass.
    const QString fine = buildZip(dir.filePath("fine.zip"),
        {{"bin/", {}, S_IFDIR | 0755}, {"bin/run.sh", "echo", S_IFREG | 0755}, {"Docs/readme.txt", big.toUtf8()}});
    UnZip(fine, dir.filePath("fine"));
    EXPECT_EQ(everything(dir.filePath("fine")), (QStringList{"Docs", "Docs/readme.txt", "bin", "bin/run.sh"}));
    EXPECT_EQ(read(dir.filePath("fine/Docs/readme.txt")), big.toUtf8());
}

TEST(UnZip, DeclaredSizesAreCheckedAndKept)
{
    QTemporaryDir dir;
    const QByteArray text(100000, 'z'); // deflates to a few hundred bytes

    // Declared sizes that do not fit on the disk: refused before anything is written.
    const qint64 free = QStorageInfo(dir.path()).bytesAvailable();
    // Each entry declares a size just under the 32-bit limit. free / each + 2 entries always
    // declare more than the free space; with 10 GiB free that is four entries.
    const qint64 each = 0xFFFFFFF0;
    std::vector<Item> many;
    for (qint64 i = 0; i <= free / each + 1; ++i)
        many.push_back({QStringLiteral("part%1.bin").arg(i), text});
    const QString bomb = buildZip(dir.filePath("bomb.zip"), many);
    declareSize(bomb, quint32(each));
    try {
        UnZip(bomb, dir.filePath("bomb"));
        ADD_FAILURE() << "unpacked";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains("does not fit")) << e.what();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("bomb")));

    // An entry that grows past what it declares, or stops short of it: the
    // entry is not written and the archive fails.
    const struct {
        const char* name;
        quint32 declared;
        const char* error;
    } cases[] = {
        {"grows past", 10, "grows past the 10 bytes"},
        {"stops short", 200000, "ends after 100000 of 200000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text deflates to a few hundred bytes but unpacks to 100000. Declaring 10 trips the
        // grows-past check, and declaring 200000 trips the stops-short check.
        const QString archive = buildZip(dir.filePath("lying.zip"), {{"Script(Sp).sql", text}});
        declareSize(archive, c.declared);
        const QString target = dir.filePath("lying");
        // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees the
        // exception.
        EXPECT_THROW(
            try { UnZip(archive, target); } catch (const std::runtime_error& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.error))) << e.what();
                throw;
            },
            std::runtime_error);
        // The target is either missing or empty, and no temporary file remains beside the partly
        // unpacked entry.
        EXPECT_EQ(everything(target), QStringList()); // no file, no temporary file
    }
}

TEST(UnZip, LinksInTheTargetAreNeverFollowed)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    QDir().mkpath(outside);
    QFile precious(outside + "/Script(Sp).sql");
    ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
    precious.write("precious");
    precious.close();
    const QString target = dir.filePath("tool");
    QDir().mkpath(target + "/real");
    // The sub link leads out of the target, so writing through it would reach outside.
    ASSERT_TRUE(QFile::link(outside, target + "/sub")); // a folder link
    ASSERT_TRUE(QFile::link(outside + "/Script(Sp).sql", target + "/Script(Sp).sql")); // a file link
    ASSERT_TRUE(QFile::link(outside + "/nothing-yet", target + "/dangling.txt")); // a link to nothing
    // A plain file named docs, standing where a folder entry wants to be.
    QFile blocker(target + "/docs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const struct {
        const char* entry;
        const char* error;
    } cases[] = {
        {"Script(Sp).sql", "is a symbolic link"},
        {"dangling.txt", "is a symbolic link"},
        {"sub/Script(Sp).sql", "is a symbolic link"},
        {"sub/new/file.txt", "is a symbolic link"},
        {"sub/", "is a symbolic link"},
        {"docs/", "is in the way"}, // a folder entry that cannot be made is a failure
        {"docs/readme.txt", "is in the way"},
        {"real", "is in the way"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const QString archive = buildZip(dir.filePath("a.zip"), {{c.entry, "overwritten"}});
        try {
            UnZip(archive, target);
            ADD_FAILURE() << "unpacked";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.error))) << e.what();
        }
    }
    // The file behind the link kept its content, and nothing new appeared outside.
    EXPECT_EQ(read(outside + "/Script(Sp).sql"), "precious");
    EXPECT_EQ(everything(outside), QStringList{"Script(Sp).sql"});
    // Every link and blocker is still in place, so a refused entry changed nothing.
    EXPECT_EQ(everything(target), (QStringList{"Script(Sp).sql", "dangling.txt", "docs", "real", "sub"}));

    // A plain file in the target is replaced, keeping its permissions; the
    // entry's date comes along.
    const QString plain = target + "/real/notes.txt";
    QFile old(plain);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // Owner read and write only, so the next check shows the replacement keeps these bits.
    ASSERT_TRUE(QFile::setPermissions(plain, QFile::ReadOwner | QFile::WriteOwner));
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(dir.filePath("dated.zip")).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // The string literals live for the whole program, so the source can read them in place (freep
    // 0).
    const zip_int64_t index = zip_file_add(z, "real/notes.txt", zip_source_buffer(z, "new", 3, 0), 0);
    const QDateTime when(QDate(2024, 4, 1), QTime(10, 30, 0));
    zip_file_set_mtime(z, zip_uint64_t(index), time_t(when.toSecsSinceEpoch()), 0);
    const zip_int64_t fresh = zip_file_add(z, "real/fresh.txt", zip_source_buffer(z, "fresh", 5, 0), 0);
    zip_file_set_mtime(z, zip_uint64_t(fresh), time_t(when.toSecsSinceEpoch()), 0);
    ASSERT_EQ(zip_close(z), 0);
    UnZip(dir.filePath("dated.zip"), target);
    EXPECT_EQ(read(plain), "new");
    // The file takes the entry's modification time, not the time of extraction.
    EXPECT_EQ(QFileInfo(plain).lastModified(), when);
    const auto modeOf = [](const QString& path) {
        return QFileInfo(path).permissions()
            & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup
                | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
    };
    EXPECT_EQ(modeOf(plain), QFile::ReadOwner | QFile::WriteOwner);
    // A new file gets owner read and write and read for group and others.
    EXPECT_EQ(
        modeOf(target + "/real/fresh.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    EXPECT_EQ(everything(target + "/real"), (QStringList{"fresh.txt", "notes.txt"}));
}

TEST(ZipFolder, ArchivesAreWholeOrNotThere)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("in"), zip = dir.filePath("out.ZIP");
    QDir().mkpath(folder);
    // Includes a zero-byte file, so empty entries are archived too.
    for (const auto& [name, size] : {std::pair{"a.mdf", 70000}, std::pair{"b.ldf", 10}, std::pair{"c.txt", 0}}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    // The fourth argument allows overwriting, and an empty pattern takes every file.
    ZipFolder(folder, zip, QString(), true);
    QTemporaryDir out;
    UnZip(zip, out.path());
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name), (QStringList{"a.mdf", "b.ldf", "c.txt"}));
    EXPECT_EQ(QFileInfo(out.filePath("a.mdf")).size(), 70000);
    // A pattern takes only the files it matches.
    ZipFolder(folder, zip, "*.mdf", true);
    QTemporaryDir one;
    UnZip(zip, one.path());
    EXPECT_EQ(QDir(one.path()).entryList(QDir::Files), QStringList{"a.mdf"});
    // An archive that exists stays when it may not be overwritten; a failed
    // one leaves nothing under its name.
    const QByteArray before = [&] { QFile f(zip); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // With overwriting not allowed, an existing archive makes the call throw and is left byte for
    // byte.
    EXPECT_THROW(ZipFolder(folder, zip, QString(), false), std::exception);
    QFile kept(zip);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), before);
    // The target folder is missing; the call throws and leaves no file under that name.
    EXPECT_THROW(ZipFolder(folder, dir.filePath("no/such/folder/x.ZIP"), QString(), true), std::exception);
    EXPECT_FALSE(QFile::exists(dir.filePath("no/such/folder/x.ZIP")));
    EXPECT_THROW(ZipFolder(dir.filePath("missing"), dir.filePath("y.ZIP"), QString(), true), std::exception);
    EXPECT_FALSE(QFile::exists(dir.filePath("y.ZIP")));
    EXPECT_FALSE(QFile::exists(dir.filePath("y.ZIP.part")));
    // An empty folder is an empty archive.
    QDir().mkpath(dir.filePath("empty"));
    ZipFolder(dir.filePath("empty"), dir.filePath("e.ZIP"), QString(), true);
    // An archive with no entries holds only the ZIP end-of-central-directory record, 22 bytes.
    EXPECT_EQ(QFileInfo(dir.filePath("e.ZIP")).size(), 22);
}

TEST(VendorServer, VersionReplyIsWrappedJson)
{
    vendor::VendorOptions o;
    o.appVersion = "5.2";
    o.dbVersion = "14";
    o.forceApp = "N";
    o.forceDb = "Y";
    // The version numbers appear unquoted as JSON numbers, the flags as quoted strings, inside a
    // one-element array.
    EXPECT_EQ(vendor::VendorServer::versionReply(o),
        "[{\"Appversion\":5.2,\"Dbversion\":14,\"Forceappupdate\":\"N\",\"Forcedbupdate\":\"Y\"}]");
    o.forceApp.clear();
    o.dbVersion.clear();
    // Cleared fields are left out entirely rather than written as empty values.
    EXPECT_EQ(vendor::VendorServer::versionReply(o), "[{\"Appversion\":5.2,\"Forcedbupdate\":\"Y\"}]");
}
