// Downloads from a real HTTP server on loopback (the vendor stand-in) and
// archives unpacked into real folders.
#include "VendorServer.h"
#include "common/files/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>

using namespace dbmaint::files;

namespace {

QString served()
{
    return QStringLiteral(PRODUCT_KIT) + "/served";
}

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
        char* copy = static_cast<char*>(malloc(std::size_t(name.size())));
        memcpy(copy, name.constData(), std::size_t(name.size()));
        zip_source_t* s = zip_source_buffer(z, copy, zip_uint64_t(name.size()), 1);
        zip_file_add(z, name.constData(), s, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    return path;
}

} // namespace

TEST(Files, DownloadsCompleteTransfersOnly)
{
    QTemporaryDir dir;
    vendor::VendorServer server(served().toStdString(), {});
    const int port = server.start();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString target = dir.filePath("Script.zip");

    qint64 seen = 0;
    EXPECT_TRUE(DownloadFile(base + "/DOWNLOAD/Script.zip", target, [&](qint64 now, qint64) { seen = now; return true; }));
    EXPECT_EQ(read(target), read(served() + "/Script.zip"));
    EXPECT_EQ(seen, QFileInfo(target).size());
    // The vendor's servers do not mind the case of a name.
    EXPECT_TRUE(DownloadFile(base + "/SCRIPT.zip", dir.filePath("site.zip")));
    EXPECT_TRUE(DownloadFile(base + "/chromedriver/drivers.txt", dir.filePath("drivers.txt")));

    QString why;
    EXPECT_FALSE(DownloadFile(base + "/DOWNLOAD/Nothing.zip", dir.filePath("none.zip"), {}, &why));
    EXPECT_TRUE(why.contains("404")) << why.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("none.zip")));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.zip.part")));

    server.options().failStatus = 500;
    EXPECT_FALSE(DownloadFile(base + "/DOWNLOAD/Script.zip", target));
    EXPECT_EQ(read(target), read(served() + "/Script.zip")); // the earlier file is untouched

    server.options().failStatus = 0;
    server.options().cutShort = true;
    EXPECT_FALSE(DownloadFile(base + "/DOWNLOAD/ZEPHRA09.ZIP", dir.filePath("ZEPHRA09.ZIP"), {}, &why));
    EXPECT_FALSE(QFile::exists(dir.filePath("ZEPHRA09.ZIP")));
    server.stop();
    EXPECT_FALSE(DownloadFile(base + "/DOWNLOAD/Script.zip", dir.filePath("down.zip")));
    EXPECT_FALSE(DownloadFile(base + "/x", dir.filePath("no/such/folder/x")));
}

TEST(Files, UnzipPlacesTheFilesAndRefusesEntriesThatClimbOut)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("tool");
    QDir().mkpath(target);
    QFile stale(target + "/Script(Sp).sql");
    stale.open(QIODevice::WriteOnly);
    stale.write("old");
    stale.close();
    UnZip(served() + "/Script.zip", target);
    EXPECT_EQ(read(target + "/Script(Sp).sql").left(2), QByteArray("\xFF\xFE", 2)); // overwritten
    EXPECT_TRUE(QFile::exists(target + "/Script(Tables).sql"));

    for (const QString& evil :
        {QStringLiteral("../evil.txt"), QStringLiteral("/tmp/abs-evil.txt"), QStringLiteral("C:\\evil.txt"),
            QStringLiteral("sub\\..\\..\\evil.txt"), QStringLiteral("a/../../evil.txt")}) {
        SCOPED_TRACE(evil.toStdString());
        const QString archive = makeZip(dir.filePath("evil.zip"), {"first.txt", evil});
        const QString inner = dir.filePath("inner");
        QDir().mkpath(inner);
        EXPECT_THROW(UnZip(archive, inner), std::runtime_error);
        EXPECT_FALSE(QFile::exists(inner + "/first.txt")); // nothing at all was written
        EXPECT_FALSE(QFile::exists(dir.filePath("evil.txt")));
    }
    EXPECT_TRUE(safeEntryName("a/b/../c.txt"));
    EXPECT_FALSE(safeEntryName(""));
    EXPECT_THROW(UnZip(dir.filePath("missing.zip"), target), std::runtime_error);
    QFile junk(dir.filePath("junk.zip"));
    junk.open(QIODevice::WriteOnly);
    junk.write("not an archive");
    junk.close();
    EXPECT_THROW(UnZip(dir.filePath("junk.zip"), target), std::runtime_error);
    EXPECT_TRUE(FolderExists(target));
    EXPECT_FALSE(FolderExists(dir.filePath("nope")));
    EXPECT_FALSE(FolderExists(target + "/Script(Sp).sql"));
}

TEST(VendorServer, VersionReplyIsWrappedJson)
{
    vendor::VendorOptions o;
    o.appVersion = "5.2";
    o.dbVersion = "14";
    o.forceApp = "N";
    o.forceDb = "Y";
    EXPECT_EQ(vendor::VendorServer::versionReply(o),
        "[{\"Appversion\":5.2,\"Dbversion\":14,\"Forceappupdate\":\"N\",\"Forcedbupdate\":\"Y\"}]");
    o.forceApp.clear();
    o.dbVersion.clear();
    EXPECT_EQ(vendor::VendorServer::versionReply(o), "[{\"Appversion\":5.2,\"Forcedbupdate\":\"Y\"}]");
}
