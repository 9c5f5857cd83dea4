// The sequences of statements the tool runs to swap a rebuilt database in
// under the customer database's name, and to move a database's files.
#include "TsqliteFixture.h"

#include <filesystem>

namespace fs = std::filesystem;

// Runs the swap end to end. The rebuilt ZephraMaster is built beside the live ACC and filled from
// it. Then the live database is renamed, detached and its files renamed, the rebuilt one takes the
// name ACC and its files take the live paths, and the old copy is attached once under its new name
// and detached again.
TEST_F(TsqliteTest, InstallSwapSequenceEndsWithTheRebuiltDatabaseUnderTheLiveName)
{
    // The data and log folders are kept apart so the test can see the log return to its own folder
    // while the set-aside old log lands in the data folder.
    const std::string dataDir = root + "/data", logDir = root + "/log";
    fs::create_directories(dataDir);
    fs::create_directories(logDir);
    {
        auto admin = open();
        ok(*admin,
            "Create Database ACC ON PRIMARY (NAME=ACC, FILENAME='" + dataDir
                + "/ACC.MDF') LOG ON (NAME=ACC_log, "
                  "FILENAME='"
                + logDir + "/ACC_log.ldf')");
    }
    auto main = open("ACC", "DBMAINT"); // the main form's connection to the live database
    auto other = open("ACC", "ZEPHRA09"); // a user still in the live database
    ok(*main,
        "CREATE TABLE Party(ID int, Name nvarchar(40), Balance numeric(18,2))\n"
        "INSERT INTO Party VALUES(1,'Anand',10.5)\nINSERT INTO Party VALUES(2,'Bela',-3)");

    // The rebuilt database beside the live one, with the same logical names.
    ok(*main,
        "Create Database ZephraMaster ON PRIMARY\r\n(NAME=ACC,\r\nFILENAME ='" + dataDir
            + "/ZephraMAster.MDF',\r\nSIZE=100MB,\r\nMAXSIZE=UNLIMITED,\r\nFILEGROWTH=10MB)\r\nLOG ON \r\n"
              "(NAME=ACC_log,\r\nFILENAME ='"
            + dataDir + "/ZephraMAster_LOG.LDF',\r\nSIZE=10MB,\r\nMAXSIZE=UNLIMITED,\r\nFILEGROWTH=10MB)\r\n");
    auto master = open("ZephraMaster", "DBMAINT");
    ok(*master, "sp_grantdbaccess'TESTHOST\\Guest'");
    ok(*master, "sp_addrolemember 'db_owner', 'TESTHOST\\Guest'");
    // Phone exists only in the rebuilt schema, so the copied rows get NULL there, as checked at
    // the end.
    ok(*master, "CREATE TABLE Party(ID int, Name nvarchar(40), Balance numeric(18,2), Phone nvarchar(20))");
    // The three-part names copy the rows across databases while both are still attached.
    ok(*master,
        "INSERT INTO ZephraMaster.dbo.Party(ID,Name,Balance)Select ID,Name,Balance From ACC.dbo.Party Order by ID");

    // This suffix is appended to ACC to name the set-aside old database and its files.
    const std::string stamp = "121220261824";
    // ROLLBACK IMMEDIATE breaks the session of other, leaving main alone in ACC. The rename and
    // detach that follow fail while another session is inside, as the next test shows.
    ok(*main, "ALTER DATABASE ACC SET SINGLE_USER WITH ROLLBACK IMMEDIATE ");
    ok(*main, "ALTER DATABASE ACC MODIFY NAME=ACC" + stamp);
    // A session cannot detach the database it is in, so main leaves ACC first.
    ok(*main, "USE MASTER");
    ok(*main, "sp_detach_db ACC" + stamp);
    fs::rename(dataDir + "/ACC.MDF", dataDir + "/ACC" + stamp + ".MDF");
    // The old log moves from the log folder into the data folder, and it is attached from there
    // below.
    fs::rename(logDir + "/ACC_log.ldf", dataDir + "/ACC" + stamp + "_LOG.LDF");

    ok(*master, "ALTER DATABASE ZephraMaster SET SINGLE_USER WITH ROLLBACK IMMEDIATE ");
    ok(*master, "ALTER DATABASE ZephraMaster MODIFY NAME=ACC");
    // Under its new name the rebuilt database takes the single-user statement again, which must
    // succeed even though it is already single-user.
    ok(*master, "ALTER DATABASE ACC SET SINGLE_USER WITH ROLLBACK IMMEDIATE ");
    ok(*master, "ENABLE TRIGGER ALL ON DATABASE");
    ok(*master, "USE MASTER");
    // Detaching releases the files so they can be renamed to the live paths.
    ok(*master, "sp_Detach_db ACC");
    fs::rename(dataDir + "/ZephraMAster.MDF", dataDir + "/ACC.MDF");
    fs::rename(dataDir + "/ZephraMAster_LOG.LDF", logDir + "/ACC_log.ldf");

    ok(*main, "USE MASTER");
    ok(*main, "sp_ATTACH_DB ACC,'" + dataDir + "/ACC.MDF','" + logDir + "/ACC_log.ldf'");
    // The database is opened to everyone after the attach; the sys.databases check expects
    // MULTI_USER.
    ok(*main, "ALTER DATABASE ACC SET MULTI_USER");
    // Attaching and then detaching the old copy leaves its files on disk but removes it from
    // sys.databases.
    ok(*main,
        "sp_ATTACH_DB ACC" + stamp + ",'" + dataDir + "/ACC" + stamp + ".MDF','" + dataDir + "/ACC" + stamp
            + "_LOG.LDF'");
    ok(*main, "USE MASTER");
    ok(*main, "sp_detach_db ACC" + stamp);

    // The user who was in the live database lost the connection.
    const auto broken = other->run("SELECT 1");
    ASSERT_TRUE(broken.error.has_value());
    EXPECT_TRUE(broken.error->connectionBroken());

    const auto dbs
        = ok(*main, "SELECT name, state_desc, user_access_desc FROM sys.databases WHERE database_id > 4").table();
    // database_id > 4 leaves out the system databases, so one row means the stamped copy and the
    // name ZephraMaster are both gone.
    ASSERT_EQ(dbs.rows.size(), 1u);
    EXPECT_EQ(dbs.rows[0][0].text, "ACC");
    EXPECT_EQ(dbs.rows[0][1].text, "ONLINE");
    EXPECT_EQ(dbs.rows[0][2].text, "MULTI_USER");
    const auto files = ok(*main,
        "SELECT name, physical_name FROM sys.master_files WHERE database_id = DB_ID(N'ACC') "
        "ORDER BY file_id")
                           .table();
    EXPECT_EQ(files.rows[0][0].text, "ACC");
    EXPECT_EQ(files.rows[0][1].text, dataDir + "/ACC.MDF");
    EXPECT_EQ(files.rows[1][0].text, "ACC_log");
    EXPECT_EQ(files.rows[1][1].text, logDir + "/ACC_log.ldf");
    EXPECT_TRUE(fs::exists(dataDir + "/ACC" + stamp + ".MDF"));
    EXPECT_TRUE(fs::exists(dataDir + "/ACC" + stamp + "_LOG.LDF"));

    // The live name now holds the rebuilt schema with the customer's rows.
    auto after = open("ACC");
    const auto rows = ok(*after, "SELECT ID, Name, Phone FROM Party ORDER BY ID").table();
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[1][1].text, "Bela");
    EXPECT_EQ(rows.rows[1][2].kind, tsqlite::Cell::Kind::Null);
}

// With a user in ACC, each swap step fails with the error number the test expects.
TEST_F(TsqliteTest, SwapStepsFailAsTheServerWould)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC\nCREATE DATABASE B");
    auto user = open("ACC");
    EXPECT_EQ(fails(*s, "sp_detach_db ACC"), 3703); // in use by another session
    EXPECT_EQ(fails(*s, "Drop Database ACC"), 3702);
    // B already exists, so the name clash is reported. With the free name C, the open session is
    // what refuses the rename.
    EXPECT_EQ(fails(*s, "ALTER DATABASE ACC MODIFY NAME=B"), 1801);
    EXPECT_EQ(fails(*s, "ALTER DATABASE ACC MODIFY NAME=C"), 5030);
    // Without ROLLBACK IMMEDIATE, the open session makes the statement fail instead of being
    // broken.
    EXPECT_EQ(fails(*s, "ALTER DATABASE ACC SET SINGLE_USER"), 5061);
    EXPECT_EQ(fails(*s, "ALTER DATABASE NOPE SET MULTI_USER"), 5011);
    EXPECT_EQ(fails(*s, "sp_detach_db NOPE"), 15010);
    EXPECT_EQ(fails(*s, "sp_attach_db X,'" + root + "/none.mdf','" + root + "/none.ldf'"), 5120);
    EXPECT_EQ(fails(*s, "sp_attach_db ACC,'" + data("ACC.mdf") + "','" + data("ACC_log.ldf") + "'"), 1801);
    EXPECT_EQ(fails(*s, "sp_attach_db D,'" + data("ACC.mdf") + "','" + data("ACC_log.ldf") + "'"), 5120); // in use
    // Detaching the database a session is in needs USE MASTER first.
    auto self = open("B");
    // self is in B, so detaching B fails just as it does for another user.
    EXPECT_EQ(fails(*self, "sp_detach_db B"), 3703);
    // A procedure named without EXEC must start its batch, as on SQL Server.
    EXPECT_EQ(fails(*self, "USE MASTER\nsp_detach_db B"), 102);
    ok(*self, "USE MASTER");
    ok(*self, "sp_detach_db B");
}

// Takes ACC offline, records new file paths, then moves the files by hand. Bringing the database
// online fails until both files are in place.
TEST_F(TsqliteTest, MoveSequenceRelocatesTheFilesAndFailsWhenAFileWasNotMoved)
{
    auto admin = open();
    ok(*admin, "CREATE DATABASE ACC");
    auto form = open("ACC");
    ok(*form, "CREATE TABLE T(a int)\nINSERT INTO T VALUES(7)");
    auto bystander = open("ACC");
    const std::string to = root + "/moved/";
    fs::create_directories(to);

    ok(*form, "ALTER DATABASE ACC SET OFFLINE WITH ROLLBACK IMMEDIATE ");
    // MODIFY FILE only records the new path. The files stay where they are until they are renamed
    // below.
    ok(*form, "ALTER DATABASE ACC MODIFY FILE (NAME='ACC',FILENAME='" + to + "ACC.mdf')");
    ok(*form, "ALTER DATABASE ACC MODIFY FILE (NAME='ACC_log',FILENAME='" + to + "ACC_log.ldf')");
    EXPECT_EQ(scalar(*admin, "SELECT state_desc FROM sys.databases WHERE name='ACC'"), "OFFLINE");
    EXPECT_EQ(fails(*admin, "USE ACC"), 942);
    // Only the data file was moved: the database cannot start.
    fs::rename(data("ACC.mdf"), to + "ACC.mdf");
    // The log is still at its old place, so the start fails and the state stays OFFLINE.
    EXPECT_EQ(fails(*form, "ALTER DATABASE ACC SET ONLINE"), 5120);
    EXPECT_EQ(scalar(*admin, "SELECT state_desc FROM sys.databases WHERE name='ACC'"), "OFFLINE");
    fs::rename(data("ACC_log.ldf"), to + "ACC_log.ldf");
    ok(*form, "ALTER DATABASE ACC SET ONLINE");

    // bystander was broken by the offline step, even though the database is online again.
    EXPECT_TRUE(bystander->run("SELECT 1").error->connectionBroken());
    EXPECT_EQ(scalar(*admin,
                  "SELECT physical_name FROM sys.master_files WHERE database_id = DB_ID(N'ACC') AND "
                  "type_desc = 'ROWS'"),
        to + "ACC.mdf");
    EXPECT_EQ(scalar(*open("ACC"), "SELECT a FROM T"), "7");
    // No file has the logical name 'nope'.
    EXPECT_EQ(fails(*admin, "ALTER DATABASE ACC MODIFY FILE (NAME='nope',FILENAME='" + to + "x.mdf')"), 5041);
}
