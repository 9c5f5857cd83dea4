// Server identity, the catalogue views, database creation and removal, logins
// and the service state, as a client sees them through a session.
#include "TsqliteFixture.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using tsqlite::Session;

TEST_F(TsqliteTest, ServerIdentityAndCurrentDatabase)
{
    auto s = open();
    EXPECT_EQ(scalar(*s, "select serverproperty('servername')"), "TESTSRV");
    EXPECT_EQ(scalar(*s, "select serverproperty('MachineName')"), "TESTMACH");
    // "databasename" after "()as" with no space is still taken as the column alias.
    const auto out = ok(*s, "select db_name()as databasename");
    EXPECT_EQ(out.table().columns[0].name, "databasename");
    EXPECT_EQ(out.table().rows[0][0].text, "master");
    // An unnamed expression has no column name, as SQL Server returns it.
    EXPECT_EQ(ok(*s, "select serverproperty('servername')").table().columns[0].name, "");
}

// Lists the four system databases in database-id order and checks that each file the catalogue
// reports for master, msdb and model has the expected logical name, lies under the data folder and
// exists on disk.
TEST_F(TsqliteTest, SystemDatabasesAndTheirFiles)
{
    auto s = open();
    const auto names = ok(*s, "Select NAME from sys.databases ").table();
    ASSERT_EQ(names.rows.size(), 4u);
    const char* order[] = {"master", "tempdb", "model", "msdb"}; // server order: by database id
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(names.rows[i][0].text, order[i]);

    // Each entry gives a database, a file type, the expected logical name and the file name that
    // data() turns into the full path the catalogue must report.
    const struct {
        const char* db;
        const char* type;
        const char* logical;
        const char* file;
    } files[] = {{"master", "ROWS", "master", "master.mdf"}, {"master", "LOG", "mastlog", "mastlog.ldf"},
        {"msdb", "ROWS", "MSDBData", "MSDBData.mdf"}, {"msdb", "LOG", "MSDBLog", "MSDBLog.ldf"},
        {"model", "ROWS", "modeldev", "model.mdf"}, {"model", "LOG", "modellog", "modellog.ldf"}};
    for (const auto& f : files) {
        SCOPED_TRACE(std::string(f.db) + " " + f.type);
        // type_desc ROWS picks the data file and LOG picks the log file, so each query must return
        // exactly one row.
        const auto t = ok(*s,
            std::string("SELECT name,physical_name FROM sys.master_files WHERE database_id = "
                        "DB_ID(N'")
                + f.db + "') AND type_desc = '" + f.type + "'")
                           .table();
        ASSERT_EQ(t.rows.size(), 1u);
        EXPECT_EQ(t.rows[0][0].text, f.logical);
        EXPECT_EQ(t.rows[0][1].text, data(f.file));
        EXPECT_TRUE(fs::exists(t.rows[0][1].text));
    }
    // The older view sysdatabases must see the same four databases as sys.databases.
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM master.dbo.sysdatabases"), "4");
    // A name that matches no database gives SQL NULL, which scalar reports as the text "NULL".
    EXPECT_EQ(scalar(*s, "select DB_ID(N'nothing')"), "NULL");
}

TEST_F(TsqliteTest, CreateDatabaseInBothFormsAndDropIt)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC");
    // The short form places ACC.mdf and ACC_log.ldf in the instance's data folder under the
    // database name.
    EXPECT_TRUE(fs::exists(data("ACC.mdf")));
    EXPECT_TRUE(fs::exists(data("ACC_log.ldf")));
    const std::string folder = root + "/elsewhere";
    fs::create_directories(folder);
    // The long form uses CR LF line breaks and names both files in another folder, with size
    // options; ORDER BY file_id then puts the data file before the log.
    const std::string create = "Create Database ZephraMaster ON PRIMARY\r\n(NAME=ACC,\r\nFILENAME ='" + folder
        + "/ZephraMaster.mdf',\r\nSIZE=100MB,\r\nMAXSIZE=UNLIMITED,\r\nFILEGROWTH=10MB)\r\n"
          "LOG ON \r\n(NAME=ACC_log,\r\nFILENAME ='"
        + folder + "/ZephraMaster_log.ldf',\r\nSIZE=10MB,\r\nMAXSIZE=UNLIMITED,\r\nFILEGROWTH=10MB)\r\n";
    ok(*s, create);
    const auto files = ok(*s,
        "SELECT name, physical_name, type_desc FROM sys.master_files WHERE database_id = "
        "DB_ID(N'ZephraMaster') ORDER BY file_id")
                           .table();
    ASSERT_EQ(files.rows.size(), 2u);
    EXPECT_EQ(files.rows[0][0].text, "ACC");
    EXPECT_EQ(files.rows[0][1].text, folder + "/ZephraMaster.mdf");
    EXPECT_EQ(files.rows[1][0].text, "ACC_log");
    EXPECT_EQ(files.rows[1][2].text, "LOG");

    // Database names compare without regard to case, so "acc" clashes with the existing ACC.
    EXPECT_EQ(fails(*s, "CREATE DATABASE acc"), 1801);
    // The data file path is already held by ZephraMaster, so this create must fail with its own
    // number.
    EXPECT_EQ(fails(*s,
                  "Create Database Other ON PRIMARY (NAME=o, FILENAME='" + folder
                      + "/ZephraMaster.mdf') LOG ON (NAME=o_log, FILENAME='" + folder + "/o.ldf')"),
        5170);
    // This one differs only in pointing the data file at a folder that doesn't exist.
    EXPECT_EQ(fails(*s,
                  "Create Database Other ON PRIMARY (NAME=o, FILENAME='" + root
                      + "/no/such/o.mdf') LOG ON (NAME=o_log, FILENAME='" + folder + "/o.ldf')"),
        5133);

    // A drop removes the files from disk as well as the catalogue row; dropping it again, or
    // dropping master, fails with separate numbers.
    ok(*s, "Drop Database ZephraMaster");
    EXPECT_FALSE(fs::exists(folder + "/ZephraMaster.mdf"));
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM sys.databases WHERE name = 'ZephraMaster'"), "0");
    EXPECT_EQ(fails(*s, "Drop Database ZephraMaster"), 3701);
    EXPECT_EQ(fails(*s, "Drop Database master"), 3708);
}

TEST_F(TsqliteTest, NewDatabasesHoldTablesAndUseSwitchesBetweenThem)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC\nCREATE DATABASE OTHER");
    // The doubled quote in N'O''Brien' stores one apostrophe, which is what the SELECT reads back.
    ok(*s,
        "USE ACC\nCREATE TABLE [dbo].[Party]([ID] int, [Name] nvarchar(50))\n"
        "INSERT INTO dbo.Party VALUES(1, N'O''Brien')");
    // A USE inside a batch changes the session's current database for later batches.
    EXPECT_EQ(s->currentDatabase(), "ACC");
    EXPECT_EQ(scalar(*s, "SELECT [Name] FROM [dbo].[Party]"), "O'Brien");
    ok(*s, "USE OTHER");
    // Party exists only in ACC, so an unqualified name in OTHER is not found.
    EXPECT_EQ(fails(*s, "SELECT * FROM Party"), 208);
    // Another database's table by its three-part name.
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM ACC.dbo.Party"), "1");
    // A failed USE leaves the current database where it was, OTHER.
    EXPECT_EQ(fails(*s, "USE NOWHERE"), 911);
    EXPECT_EQ(s->currentDatabase(), "OTHER");
    // A table created in one database is not in the other.
    auto t = open("ACC");
    EXPECT_EQ(scalar(*t, "SELECT count(*) FROM Party"), "1");
    // Opening a session directly on a missing database throws instead of returning a session.
    EXPECT_THROW(open("NOWHERE"), tsqlite::SqlError);
}

TEST_F(TsqliteTest, LoginsAndDatabaseOnOpen)
{
    // With trusted off, the session logs in by name and password; sa with Secret-1 must be
    // accepted on this instance.
    tsqlite::OpenOptions o;
    o.trusted = false;
    o.login = "sa";
    o.password = "Secret-1";
    EXPECT_NO_THROW(Session::open(dir, o));
    o.password = "wrong";
    try {
        Session::open(dir, o);
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const tsqlite::SqlError& e) {
        // A wrong password must give number 18456 and SQLSTATE 28000; an unknown login only has to
        // throw.
        EXPECT_EQ(e.number(), 18456);
        EXPECT_EQ(e.sqlstate(), "28000");
    }
    o.login = "nobody";
    EXPECT_THROW(Session::open(dir, o), tsqlite::SqlError);
    try {
        open("NOWHERE");
        ADD_FAILURE();
    } catch (const tsqlite::SqlError& e) {
        // A session asked to open on a missing database fails with number 4060.
        EXPECT_EQ(e.number(), 4060);
    }
}

TEST_F(TsqliteTest, StoppedServiceRefusesSessionsAndBreaksOpenOnes)
{
    auto s = open();
    // A second Instance on the same folder controls the service the sessions talk to, so stopping
    // it affects sessions made by open().
    tsqlite::Instance instance(dir);
    instance.setRunning(false);
    try {
        open();
        ADD_FAILURE() << "a session opened on a stopped server";
    } catch (const tsqlite::SqlError& e) {
        // New sessions on a stopped service fail with SQLSTATE 08001.
        EXPECT_EQ(e.sqlstate(), "08001");
    }
    // The session opened before the stop doesn't throw on run; it reports an error marked as a
    // broken connection.
    const auto out = s->run("SELECT 1");
    ASSERT_TRUE(out.error.has_value());
    EXPECT_TRUE(out.error->connectionBroken());
    // While stopped, the system files can be copied as they are.
    fs::copy_file(data("master.mdf"), root + "/master-copy.mdf");
    // After a restart, fresh sessions work again.
    instance.setRunning(true);
    EXPECT_EQ(scalar(*open(), "SELECT 1"), "1");
}

TEST_F(TsqliteTest, AnUnfinishedCatalogueReadBlocksNoOne)
{
    auto reader = open();
    ok(*reader, "CREATE DATABASE ACC");
    // Cursors left open after their first row, on each view of the catalogue.
    std::vector<std::unique_ptr<tsqlite::Batch>> open_;
    // One query per catalogue source, sp_who2 included, so that each kind of catalogue read is
    // held open at once.
    for (const char* sql : {"SELECT name FROM sys.databases", "SELECT physical_name FROM sys.master_files",
             "SELECT name FROM master..sysdatabases", "EXEC sp_who2"}) {
        SCOPED_TRACE(sql);
        // nextResult moves to the first result set and fetch reads a single row, leaving the rest
        // unread while the batch stays in open_.
        auto batch = reader->execute(sql);
        ASSERT_TRUE(batch->nextResult());
        std::vector<tsqlite::Cell> row;
        ASSERT_TRUE(batch->fetch(row));
        open_.push_back(std::move(batch));
    }
    // Meanwhile others log in, make, rename and drop databases, and the service restarts.
    auto other = open();
    ok(*other, "CREATE DATABASE Second");
    ok(*other, "ALTER DATABASE Second MODIFY NAME = Third");
    ok(*other, "DROP DATABASE Third");
    tsqlite::Instance instance(dir);
    // The stop and start happen while the cursors still hold unread rows.
    instance.setRunning(false);
    instance.setRunning(true);
    EXPECT_EQ(scalar(*open("ACC"), "SELECT DB_NAME()"), "ACC");
    // The cursors still read what they read when they started.
    for (auto& batch : open_) {
        std::vector<tsqlite::Cell> row;
        // Reading each cursor to its end must not throw, although databases were made, renamed and
        // dropped meanwhile.
        EXPECT_NO_THROW(while (batch->fetch(row)) { });
    }
}
