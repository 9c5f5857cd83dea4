// The mobile database: built from the mobile scripts and one work year of
// the customer's data; uploaded to the remote server (also when that server
// stops half-way) and emptied there.
#include "ProcedureFixture.h"

#include "common/Error.h"
#include "common/db/DbError.h"
#include "procedures/CopyTables.h"
#include "procedures/MasterDatabase.h"
#include "procedures/MobileData.h"
#include "procedures/RemoteUpload.h"

#include <QTemporaryDir>

using namespace dbmaint;
using namespace dbmaint::procedures;
using namespace procedure_fixture;

namespace {

// Opens MobileApp on REMOTESRV as sa through the SQLOLEDB provider. The password defaults to the
// environment's, so a wrong one can be tried, and a failed Open throws DbError.
std::unique_ptr<db::Connection> remote(const QString& password = env().remotePassword)
{
    auto c = std::make_unique<db::Connection>();
    c->ConnectionString = remoteConnectionString("SQLOLEDB", "REMOTESRV", "MobileApp", "sa", password);
    c->Open();
    return c;
}

// The five tables whose counts are compared between the mobile database and the remote server.
const QStringList kTables = {"Settings", "PartyMaster", "SaleMast", "Collection", "ItemMaster"};

// Counts are kept as text keyed by table name, so comparing two maps compares all five tables.
QMap<QString, QString> tableCounts(db::Connection& c)
{
    QMap<QString, QString> out;
    for (const QString& t : kTables)
        out[t] = scalar(c, "SELECT count(*) FROM " + t);
    return out;
}

class MobileTest : public ::testing::Test {
protected:
    // Each test starts from empty remote tables, MobileUsers included.
    void SetUp() override
    {
        ASSERT_TRUE(env().ok);
        remote()->Execute("DELETE FROM Settings\nDELETE FROM PartyMaster\nDELETE FROM SaleMast\nDELETE FROM "
                          "Collection\nDELETE FROM ItemMaster\nDELETE FROM MobileUsers");
    }

    // MobileApp built from a generated customer database for its latest year.
    std::unique_ptr<db::Connection> build(QString& year)
    {
        // customer(80) has to yield at least two work years, so cutting to one year removes rows.
        const QString live = customer(80);
        auto main = connectTo(live);
        const QStringList years = workYearsByDate(*main);
        EXPECT_GE(years.size(), 2);
        year = years.front();
        // The plan uses the mobile build target. The database is built from the mobile scripts,
        // filled with the mobile copy variant, stamped with a fixed time and then cut down to the
        // chosen year.
        const auto plan = planUpdate(*main, live, QDateTime::currentDateTime(), reporter, UpdateStyle::DatabaseUpdate,
            BuildTarget::mobile());
        checkBuildPossible(*main, *plan, {});
        auto mobile = rebuildMaster(*main, *plan, "LOCALSRV", "TESTPC", kit("MobileTables.sql"), kit("MobileSP.sql"),
            reporter, UpdateStyle::DatabaseUpdate);
        copyTables(*main, *mobile, live, CopyVariant::mobile(), reporter);
        markCloudStatus(*mobile, QDateTime(QDate(2026, 12, 5), QTime(18, 24)));
        cutToWorkYear(*mobile, year, QDateTime::currentDateTime());
        return mobile;
    }

    RecordingReporter reporter;
};

// Stops the remote server's service as the upload reaches a table.
class StoppingReporter : public RecordingReporter {
public:
    // Records the step, then stops the remote service when the step text equals stopAt.
    void step(const QString& text) override
    {
        RecordingReporter::step(text);
        if (text == stopAt)
            admin({"service", "stop", env().remote});
    }
    QString stopAt;
};

} // namespace

TEST_F(MobileTest, BuildKeepsOneWorkYearAndBacksUpWhole)
{
    QString year;
    auto mobile = build(year);
    EXPECT_EQ(scalar(*mobile, "SELECT count(*) FROM SaleMast WHERE WorkYear <> '" + year + "'"), "0");
    EXPECT_NE(scalar(*mobile, "SELECT count(*) FROM SaleMast"), "0");
    // The fixed stamp appears in Settings as "Cloud - 05 Dec 18:24".
    EXPECT_EQ(scalar(*mobile, "SELECT DISTINCT DataStatus FROM Settings"), "Cloud - 05 Dec 18:24");
    QTemporaryDir dir;
    const QString file = dir.filePath("MobileApp.bak");
    backupMobileDatabase(*mobile, file);
    EXPECT_TRUE(QFile::exists(file));
    // No .part file remains after a backup, and a backup that fails keeps the earlier file's size.
    EXPECT_FALSE(QFile::exists(file + ".part"));
    // A backup that fails leaves the one before in place.
    const qint64 size = QFileInfo(file).size();
    EXPECT_THROW(backupMobileDatabase(*mobile, dir.filePath("no/such/folder/MobileApp.bak")), db::DbError);
    EXPECT_EQ(QFileInfo(file).size(), size);
    auto server = connectTo("master");
    // Restores the backup as MOBILECHECK, moving the logical files CUST1 and CUST1_log into the
    // scratch folder, so its counts can be compared with the mobile database.
    server->Execute("RESTORE DATABASE MOBILECHECK FROM DISK = '" + file + "' WITH MOVE 'CUST1' TO '" + dir.filePath("m.mdf")
        + "', MOVE 'CUST1_log' TO '" + dir.filePath("m_log.ldf") + "'");
    EXPECT_EQ(tableCounts(*connectTo("MOBILECHECK")), tableCounts(*mobile));
    server->Execute("DROP DATABASE MOBILECHECK");
}

TEST_F(MobileTest, UploadWritesEveryRowAndTruncateEmptiesTheRemoteTables)
{
    QString year;
    auto mobile = build(year);
    auto r = remote();
    const Upload up = uploadToRemote(*r, *mobile, "MobileApp", reporter);
    EXPECT_EQ(tableCounts(*r), tableCounts(*mobile));
    // Six tables: the five compared plus MobileUsers.
    EXPECT_EQ(up.tables.size(), 6); // the remote server's tables, MobileUsers among them
    EXPECT_EQ(reporter.lastDone, reporter.lastTotal);

    const RemoteTruncate t = truncateRemote(*r, "MobileApp", reporter);
    // Only the password's length and the prefix of its encoded form are checked.
    EXPECT_EQ(t.password.size(), 8);
    EXPECT_TRUE(t.encoded.startsWith("ZX"));
    for (const QString& table : kTables)
        EXPECT_EQ(scalar(*r, "SELECT count(*) FROM " + table), "0") << table.toStdString();
}

TEST_F(MobileTest, AWrongPasswordIsRefusedAndAStoppedServerKeepsItsTableAsItWas)
{
    try {
        remote("wrong");
        ADD_FAILURE() << "the login went through";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.nativeError(), 18456);
        // The login failure's description does not contain the password that was tried.
        EXPECT_FALSE(e.description().contains("wrong")); // the password is never shown
    }
    QString year;
    auto mobile = build(year);
    auto r = remote();
    // A row put there before the upload. After the stop at PartyMaster, this row is the only one
    // left in that table.
    r->Execute("INSERT INTO PartyMaster (CoID, PartyCode) VALUES ('Z', 'EARLIER')");
    StoppingReporter stopping;
    // The server stops as the upload reaches PartyMaster.
    stopping.stopAt = "PartyMaster";
    EXPECT_THROW(uploadToRemote(*r, *mobile, "MobileApp", stopping), Error);
    // The remote service is started again before reconnecting.
    ASSERT_EQ(admin({"service", "start", env().remote}), 0);
    auto after = remote();
    EXPECT_EQ(scalar(*after, "SELECT count(*) FROM PartyMaster"), "1"); // as it was before that table began
    EXPECT_EQ(scalar(*after, "SELECT PartyCode FROM PartyMaster"), "EARLIER");
}
