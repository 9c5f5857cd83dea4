// The pieces of an update against tsqlite through ODBC: the script runner,
// the data copy, the users check, the rebuild of ZephraMaster, the swap with
// a fault put in the way of each of its steps, the application install and
// the update log.
#include "ProcedureFixture.h"

#include "common/Error.h"
#include "common/db/Connection.h"
#include "common/db/DbError.h"
#include "common/db/Recordset.h"
#include "common/files/FileError.h"
#include "procedures/CopyTables.h"
#include "procedures/Install.h"
#include "procedures/MasterDatabase.h"
#include "procedures/ScriptRunner.h"
#include "procedures/Swap.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dbmaint;
using namespace dbmaint::procedures;

using namespace procedure_fixture;

namespace {

// Fixture for the install procedures: each test gets its own scratch folder and a reporter that
// records the log text, progress and messages. The swap fault hook is cleared in both SetUp and
// TearDown, so a hook set by one test does not carry into the next.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running when the test environment or
        // the scratch folder is unusable.
        ASSERT_TRUE(env().ok);
        ASSERT_TRUE(work.isValid());
        // An empty function means the swap runs with no fault put in its way.
        setSwapFaultForTests({});
    }
    void TearDown() override { setSwapFaultForTests({}); }

    // Everything before the swap, as the install does it.
    struct Ready {
        // main is the connection to the live customer database and master the rebuilt ZephraMaster
        // returned by rebuildMaster; both stay open because swapDatabases is called on them
        // afterwards.
        std::unique_ptr<db::Connection> main, master;
        UpdatePlan plan;
        // Row counts per table of the live database, taken before anything changes; every swap
        // test compares the result against these.
        QMap<QString, QString> before;
    };
    // Runs the steps before the swap in the order the install needs: plan, check, rebuild
    // ZephraMaster from the version 2 scripts, then copy the live rows with the rebuilt database's
    // triggers switched off. The caller goes on with swapDatabases.
    Ready rebuilt(const QString& live)
    {
        Ready r;
        r.main = connectTo(live);
        // Counted before planning, so the counts describe the live data untouched.
        r.before = counts(*r.main, live);
        const auto plan = planUpdate(*r.main, live, QDateTime::currentDateTime(), reporter, UpdateStyle::Install);
        EXPECT_TRUE(plan.has_value());
        r.plan = *plan;
        // The result is not used: a refusal leaves this helper as an exception and ends the test
        // there.
        checkUpdatePossible(*r.main, r.plan, {});
        r.master = rebuildMaster(*r.main, r.plan, "LOCALSRV", "TESTPC", kit("v2/Script(Tables).sql"),
            kit("v2/Script(Sp).sql"), reporter, UpdateStyle::Install);
        // Triggers are off during copyTables so the copied rows do not fire them, and on again
        // afterwards so the swapped-in database has them working.
        setTriggers(*r.master, false, reporter, UpdateStyle::Install);
        copyTables(*r.main, *r.master, live, CopyVariant::install(), reporter);
        setTriggers(*r.master, true, reporter, UpdateStyle::Install);
        return r;
    }

    // QTemporaryDir removes its folder with the fixture, so the scripts a test writes do not
    // outlive it.
    QTemporaryDir work;
    RecordingReporter reporter;
};

} // namespace

TEST_F(InstallTest, ScriptRunnerSendsBatchesBetweenGoLines)
{
    auto c = connectTo("ACC");
    // Drops a RunA left by an earlier run so the script's CREATE TABLE succeeds.
    c->Execute("IF OBJECT_ID('RunA') IS NOT NULL DROP TABLE RunA");
    // "GO" and "go" both end a batch. The " GO" with a leading space falls inside the string that
    // opens on "SELECT 'first" and closes on "last'", so it is text. That gives four batches:
    // create, insert 1, insert 2 and the select.
    QStringList lines = {"CREATE TABLE RunA(x int)", "GO", "INSERT INTO RunA VALUES(1)", "go",
        "INSERT INTO RunA VALUES(2)", "GO", "SELECT 'first", " GO", "last'", "GO"};
    // Filler pads the script to 1200 lines so the progress callback is passed twice.
    while (lines.size() < 1200)
        lines << "-- filler";
    lines << "INSERT INTO RunA VALUES(3)"; // after the last GO: never sent
    const QString script = work.filePath("run.sql");
    writeScript(script, lines);
    int dots = 0;
    // The callback counts progress ticks; the test expects one for each 500 lines read.
    const ScriptRun run = runScript(*c, script, [&] { ++dots; });
    EXPECT_EQ(run.batches, 4); // " GO" is text of the fourth batch (inside its string)
    // 1200 lines plus the trailing INSERT make 1201 lines read, though that last line is never
    // sent.
    EXPECT_EQ(run.lines, 1201);
    EXPECT_EQ(dots, 2); // at lines 500 and 1000
    // Only the values 1 and 2 were inserted; the 3 without a closing GO never ran.
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM RunA"), "2");

    writeScript(script, {"SELECT 1", "GO", "", "", "INSERT INTO NoSuchTable VALUES(1)", "GO"});
    try {
        runScript(*c, script);
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        // DbError carries the server's native error number through to the caller.
        EXPECT_EQ(e.nativeError(), 208);
        EXPECT_TRUE(e.records().back().message.contains("the batch that ends at line 6"));
    }
    // A script file that does not exist is reported as a FileError, not a DbError.
    EXPECT_THROW(runScript(*c, work.filePath("missing.sql")), files::FileError);
    c->Execute("DROP TABLE RunA");
}

TEST_F(InstallTest, CopyTakesSharedColumnsInRecordOrderAndSkipsWhatCannotBeCopied)
{
    const QString live = customer();
    auto main = connectTo(live);
    // Edge cases in the live database: OnlyOld exists only there, OnlyIds exists on both sides
    // with different third columns, and dtproperties gets a row so the test can show designer
    // tables are left out.
    main->Execute("CREATE TABLE OnlyOld (RecordNo int IDENTITY(1,1), Note nvarchar(10))\n"
                  "INSERT INTO OnlyOld (Note) VALUES ('x')\n"
                  "CREATE TABLE OnlyIds (RecordNo int, ID int, A int)\nINSERT INTO OnlyIds VALUES (1, 1, 1)\n"
                  "INSERT INTO dtproperties (id, property) VALUES (1, 'kept out')");
    // The copy target is a separate database, COPYTGT followed by the live name, built from the
    // version 2 table script.
    main->Execute("CREATE DATABASE COPYTGT" + live);
    const QString target = "COPYTGT" + live;
    auto t = connectTo(target);
    runScript(*t, kit("v2/Script(Tables).sql"));
    // In the target, OnlyIds has B where the live table has A, so the copy reports that it shares
    // no column and skips it.
    t->Execute("CREATE TABLE OnlyIds (RecordNo int, ID int, B int)");
    // Rows the table script put there are replaced.
    t->Execute("INSERT INTO PartyMaster (CoID, PartyCode, PartyName) VALUES ('C1', 'SCRIPT', 'from the script')");
    // The order of the live rows by RecordNo survives the copy.
    main->Execute("UPDATE PartyMaster SET PartyName = 'P' + CAST(RecordNo AS varchar(10))");

    // The install variant, with its target set to the scratch database.
    CopyVariant v = CopyVariant::install();
    v.target = target;
    const CopyResult r = copyTables(*main, *t, live, v, reporter);
    const auto before = counts(*main, live);
    // The per-table row counts the fixture reports must be the same in the target as in the live
    // database.
    EXPECT_EQ(counts(*t, target), before);
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM PartyMaster WHERE PartyCode = 'SCRIPT'"), "0");
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM PartyMaster WHERE Email IS NOT NULL"), "0");
    // The target numbers its rows on from its own identity, in the live RecordNo order.
    const QString first = scalar(*t, "SELECT min(RecordNo) FROM PartyMaster");
    // Worked case: if the target's identity starts at first = 5, then RecordNo 5 must hold P1 and
    // RecordNo 6 must hold P2. Any row copied out of RecordNo order makes the count non-zero.
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM PartyMaster WHERE PartyName <> 'P' + CAST(RecordNo - " + first
                             + " + 1 AS varchar(10))"),
        "0");
    // The dtproperties row stays out, and OnlyIds gets no rows in the target.
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM dtproperties"), "0");
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM OnlyIds"), "0");
    const QString skipped = r.skipped.join("\n");
    // Five skips in all: two tables missing from the new schema, two sharing no column and one
    // designer table.
    EXPECT_EQ(r.skipped.size(), 5) << skipped.toStdString();
    EXPECT_TRUE(skipped.contains("OnlyOld: the new schema has no such table"));
    EXPECT_TRUE(skipped.contains("ReminderLog: the new schema has no such table")); // dropped by version 2
    EXPECT_TRUE(skipped.contains("OnlyIds: it shares no column"));
    EXPECT_TRUE(skipped.contains("BarcodeMap: it shares no column")); // only RecordNo and ID in version 2
    EXPECT_TRUE(skipped.contains("dtproperties: a designer table"));
    // Log lines end in CRLF; the copy logs each table name and then the number of rows it copied.
    EXPECT_TRUE(reporter.logText.contains(" Processing Tables...  PartyMaster\r\n"));
    EXPECT_TRUE(reporter.logText.contains(QString(" Copied %1 rows of PartyMaster").arg(before["PartyMaster"])));
    // Progress has to reach its total, and that total has to be above zero.
    EXPECT_EQ(reporter.lastDone, reporter.lastTotal);
    EXPECT_GT(reporter.lastTotal, 0);
    // The target connection is closed, and the main one moved to master, before the drop, since
    // the server will not drop a database that is in use.
    t.reset();
    main->Execute("USE master");
    main->Execute("DROP DATABASE " + target);
}

TEST_F(InstallTest, UsersOfTheDatabaseAreFoundButNotThisToolNorSessionsWithoutAHost)
{
    const QString live = customer();
    auto main = connectTo(live);
    // With only this tool connected, sub_ShowUsers returns an empty string and logs that no user
    // was found; its own connection is not counted.
    EXPECT_EQ(sub_ShowUsers(*main, live, reporter), QString());
    EXPECT_TRUE(reporter.logText.contains(" No User Found Using Database ..."));
    {
        // A second connection with an application name and a workstation id acts as a user. The
        // result is CRLF lines starting with Computer, then Date and Time, with App Using followed
        // by a blank line.
        auto user = connectTo(live, "APP=Zephra09;WSID=FRONTDESK");
        const QString users = sub_ShowUsers(*main, live, reporter);
        EXPECT_TRUE(users.startsWith("Computer : FRONTDESK\r\nDate and Time : ")) << users.toStdString();
        EXPECT_TRUE(users.contains("App Using : Zephra09\r\n\r\n"));
        EXPECT_TRUE(reporter.logText.contains("Users Found Using Database Can not Install Updates"));
    }
    // The inner block destroyed the user connection, so it is no longer listed.
    EXPECT_EQ(sub_ShowUsers(*main, live, reporter), QString()); // gone with its connection
}

TEST_F(InstallTest, RebuiltDatabaseIsSwappedInWithEveryRowAndTheOldFilesKept)
{
    const QString live = customer();
    // A ZephraMaster left from an earlier update is dropped first; its DSN is
    // asked for before it exists, which must not stick.
    EXPECT_THROW(
        {
            db::Connection early;
            early.ConnectionString = "DSN=ZephraMaster";
            early.Open();
        },
        db::DbError);
    // The whole sequence before the swap, which has to end with the Processing Completed log line.
    Ready r = rebuilt(live);
    EXPECT_TRUE(reporter.logText.contains(" Processing Completed ..."));
    // The factory gives the swap its own fresh connection to master.
    swapDatabases(*r.main, *r.master, r.plan, reporter, UpdateStyle::Install,
        [live] { return connectTo("master"); });
    auto after = connectTo(live);
    // After the swap, every table under the live name has the row count taken before the rebuild.
    EXPECT_EQ(counts(*after, live), r.before);
    // No OldCode column in ItemMaster shows that the live name now holds the rebuilt schema; the
    // fault test sees the column when the old database is back.
    EXPECT_EQ(scalar(*after, "SELECT count(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='ItemMaster' AND "
                             "COLUMN_NAME='OldCode'"),
        "0");
    // The live database's data file now lies at plan.dataPath, the path the original data file
    // had.
    EXPECT_EQ(scalar(*after, "SELECT physical_name FROM sys.master_files WHERE database_id = DB_ID(N'" + live
                                 + "') AND type_desc = 'ROWS'"),
        r.plan.dataPath);
    // The old files are kept under their stamped names, and neither ZephraMaster nor the kept name
    // remains as a database.
    EXPECT_TRUE(QFile::exists(r.plan.keptDataFile));
    EXPECT_TRUE(QFile::exists(r.plan.keptLogFile));
    EXPECT_EQ(scalar(*after, "SELECT count(*) FROM sys.databases WHERE name IN ('ZephraMaster', '" + r.plan.kept()
                                 + "')"),
        "0");
    EXPECT_TRUE(reporter.logText.contains(" Renamed New ZEPHRAMaster to... " + live));

    // The same minute again: refused before anything changes.
    auto again = connectTo(live);
    const auto plan = planUpdate(*again, live, QDateTime::currentDateTime(), reporter, UpdateStyle::Install);
    // Copying the first run's stamp and kept file names into a fresh plan makes it collide with
    // the files the first swap left, and that collision is what gets refused.
    UpdatePlan same = *plan;
    same.stamp = r.plan.stamp;
    same.keptDataFile = r.plan.keptDataFile;
    same.keptLogFile = r.plan.keptLogFile;
    EXPECT_THROW(checkUpdatePossible(*again, same, {}), Refusal);
}

// Every step of the swap with a fault in its way: afterwards no row is lost
// and the customer's data is online under its own name: the old database put
// back before the rebuilt one was attached, the rebuilt one after.
TEST_F(InstallTest, AFaultAtAnyStepOfTheSwapLosesNoRow)
{
    // Fifteen steps are tried, each on a fresh customer database and its own rebuild, so what one
    // round leaves behind cannot hide a fault in another.
    for (int step = 0; step < 15; ++step) {
        SCOPED_TRACE(step);
        const QString live = customer();
        Ready r = rebuilt(live);
        // A statement refused at each step; at the step that renames the old
        // data file, a file that cannot be moved (its new name is taken).
        setSwapFaultForTests([&](int at) {
            // Step 3 is the rename of the old data file: a folder made at keptDataFile takes the
            // new name, so the move fails with "the target exists". Every other step throws a
            // DbError when the swap reaches it.
            if (at == step && step == 3)
                QDir().mkpath(r.plan.keptDataFile);
            else if (at == step)
                throw db::DbError("42000", 5030, "refused for the test");
        });
        try {
            swapDatabases(*r.main, *r.master, r.plan, reporter, UpdateStyle::Install,
                [] { return connectTo("master"); });
            ADD_FAILURE() << "the swap went through";
        } catch (const SwapFailed& e) {
            EXPECT_TRUE(e.description().contains(step == 3 ? "the target exists" : "refused for the test"))
                << e.description().toStdString();
            // The error text also says, after "Now:", the state the databases were left in.
            EXPECT_TRUE(e.description().contains("Now:"));
        }
        // The hook is cleared before the checks, and the folder made for step 3 is removed.
        setSwapFaultForTests({});
        QDir(r.plan.keptDataFile).removeRecursively();
        auto after = connectTo(live);
        EXPECT_EQ(counts(*after, live), r.before);
        const QString oldCode = scalar(*after,
            "SELECT count(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='ItemMaster' AND COLUMN_NAME='OldCode'");
        // Steps 0 to 11 end with the old database, which still has OldCode, back in place; steps
        // 12 to 14 end with the rebuilt one.
        EXPECT_EQ(oldCode, step <= 11 ? "1" : "0"); // the old database back, or the rebuilt one in place
        if (step != 12) { // (the step that makes it multi-user again)
            EXPECT_EQ(scalar(*after, "SELECT user_access_desc FROM sys.databases WHERE name = '" + live + "'"),
                "MULTI_USER");
        }
        // Every connection is closed so the databases can be dropped below.
        r.main.reset();
        r.master.reset();
        after.reset();
        // Out of the way of the next round.
        auto server = connectTo("master");
        // Whichever of ZephraMaster, the live name and the kept name exists is set to single user,
        // with other sessions rolled back, and then dropped.
        for (const QString& db : {QString("ZephraMaster"), live, r.plan.kept()})
            if (scalar(*server, "SELECT count(*) FROM sys.databases WHERE name='" + db + "'") == "1") {
                server->Execute("ALTER DATABASE " + db + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
                server->Execute("DROP DATABASE " + db);
            }
    }
}

TEST_F(InstallTest, AServiceStoppedMidSwapLeavesStepsThatPutItBackByHand)
{
    const QString live = customer();
    Ready r = rebuilt(live);
    setSwapFaultForTests([&](int at) {
        if (at == 4) // after the old database was detached and its data file renamed
            admin({"service", "stop", env().local});
    });
    QString manual;
    try {
        swapDatabases(*r.main, *r.master, r.plan, reporter, UpdateStyle::Install, [] { return connectTo("master"); });
        ADD_FAILURE() << "the swap went through";
    } catch (const SwapFailed& e) {
        // manualSteps is the text a person would follow. The test checks that it was logged and
        // then replays it.
        manual = e.manualSteps();
        EXPECT_TRUE(e.description().contains("could not be reached")) << e.description().toStdString();
    }
    setSwapFaultForTests({});
    // The service has to be running again before the steps are replayed.
    ASSERT_EQ(admin({"service", "start", env().local}), 0);
    EXPECT_TRUE(reporter.logText.contains(manual));
    // The steps as a person would run them.
    auto server = connectTo("master");
    // The replay relies on this layout: CRLF lines with a heading first. A line starting "mv '" is
    // a file rename, and any other line is SQL. Steps end at a line starting "(or". For example,
    // "mv 'a' 'b'" split on the quote gives "mv ", "a", " ", "b", "", so the source is part 1 and
    // the target part 3.
    const QStringList lines = manual.split("\r\n");
    ASSERT_GE(lines.size(), 2);
    for (const QString& line : lines.mid(1)) {
        if (line.startsWith("(or"))
            break;
        if (line.startsWith("mv '")) {
            const QStringList parts = line.split('\'');
            ASSERT_TRUE(QFile::rename(parts[1], parts[3])) << line.toStdString();
        } else {
            server->Execute(line);
        }
    }
    // After the replay, the live database has every row it had before the rebuild.
    EXPECT_EQ(counts(*connectTo(live), live), r.before);
}

TEST_F(InstallTest, ApplicationInstallKeepsTheOldProgramAndRefusesABrokenArchive)
{
    const QString product = work.path() + "/product/";
    QDir().mkpath(product);
    // The served archive is copied into a scratch product folder.
    QFile::copy(QStringLiteral(PRODUCT_KIT) + "/served/ZEPHRA09.ZIP", product + "ZEPHRA09.ZIP");
    {
        // A fake old program with known bytes, so its kept copy can be recognised.
        QFile old(product + "ZEPHRA09.EXE");
        old.open(QIODevice::WriteOnly);
        old.write("old program");
    }
    // The kept name is built from this time as ZEPHRA09 plus day, month, two-digit year, hour and
    // minute, with the seconds dropped: 05 12 26 18 24 gives OLDEXE/ZEPHRA090512261824.EXE.
    const QDateTime at(QDate(2026, 12, 5), QTime(18, 24, 2));
    EXPECT_TRUE(installApplication(product, at, reporter));
    QFile kept(product + "OLDEXE/ZEPHRA090512261824.EXE");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old program");
    QFile now(product + "ZEPHRA09.EXE");
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    // The archive replaced the program and also brought NewUpdate.PDF.
    EXPECT_NE(now.readAll(), "old program");
    EXPECT_TRUE(QFile::exists(product + "NewUpdate.PDF"));
    EXPECT_TRUE(reporter.logText.contains(" Extracting Completed..."));

    // An archive that does not open changes nothing.
    QFile::remove(product + "ZEPHRA09.ZIP");
    {
        QFile broken(product + "ZEPHRA09.ZIP");
        broken.open(QIODevice::WriteOnly);
        broken.write("not an archive");
    }
    // The program's bytes before the failing attempt, to compare with afterwards.
    const QByteArray program = [&] {
        QFile f(product + "ZEPHRA09.EXE");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // A broken archive throws FileError and leaves the program unchanged. The time is an hour
    // later, so the kept name would differ from the first run's.
    EXPECT_THROW(installApplication(product, at.addSecs(3600), reporter), files::FileError);
    QFile same(product + "ZEPHRA09.EXE");
    ASSERT_TRUE(same.open(QIODevice::ReadOnly));
    EXPECT_EQ(same.readAll(), program);
    QFile::remove(product + "ZEPHRA09.ZIP");
    // With no archive at all, installApplication returns false and tells the user to retry rather
    // than throwing.
    EXPECT_FALSE(installApplication(product, at, reporter));
    EXPECT_EQ(reporter.told.back(), "ZIP File Not Found,Retry");
}

TEST_F(InstallTest, UpdateLogAndStoredDates)
{
    // The file name is UpdateLog- followed by day, month, four-digit year, hour, minute and
    // second: 05 12 2026 18 24 02.
    const QString path = sub_WriteUpdateLog(work.path(), "line one\r\nline two", QDateTime(QDate(2026, 12, 5), QTime(18, 24, 2)));
    EXPECT_EQ(path, work.path() + "/UpdateLog-05122026182402.TXT");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The text is written after a leading CRLF and ends with one.
    EXPECT_EQ(f.readAll(), "\r\nline one\r\nline two\r\n");
    // storedDate turns "dd/MM/yyyy  HH:mm" text into dd-MMM-yyyy and passes text it cannot read
    // through unchanged.
    EXPECT_EQ(storedDate("05/12/2026  18:24"), "05-Dec-2026");
    EXPECT_EQ(storedDate("Not  found..."), "Not  found...");
    // versionOf drops a zero fraction, so "14.0000" becomes 14, and empty text gives 0.
    EXPECT_EQ(versionOf("14.0000").toString(), "14");
    EXPECT_EQ(versionOf("").toString(), "0");
    // make puts every derived file in the data file's folder, the kept log file included, although
    // the log lives in E:\LOG. The new files are ZephraMAster.MDF and ZephraMAster_LOG.LDF. The
    // kept ones are the database name plus ddMMyyyyHHmm, 051220261824.
    const UpdatePlan p = UpdatePlan::make("ACC", "ACC", "D:\\DATA\\ACC.MDF", "ACC_log", "E:\\LOG\\ACC_log.ldf",
        QDateTime(QDate(2026, 12, 5), QTime(18, 24, 2)));
    EXPECT_EQ(p.newDataFile, "D:\\DATA\\ZephraMAster.MDF");
    EXPECT_EQ(p.newLogFile, "D:\\DATA\\ZephraMAster_LOG.LDF");
    EXPECT_EQ(p.keptDataFile, "D:\\DATA\\ACC051220261824.MDF");
    EXPECT_EQ(p.keptLogFile, "D:\\DATA\\ACC051220261824_LOG.LDF");
}
