// Sessions as sp_who2 shows them, across processes, and how taking a database
// away breaks the sessions in it.
#include "TsqliteFixture.h"

#include <chrono>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool hasProgram(const tsqlite::ResultSet& who, const std::string& program, const std::string& database)
{
    for (const auto& row : who.rows)
        if (row[10].text == program && row[5].text == database)
            return true;
    return false;
}

} // namespace

TEST_F(TsqliteTest, Who2ShowsSystemAndUserSessions)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC");
    auto zephra = open("ACC", "ZEPHRA09");
    const auto who = ok(*s, "sp_who2").table();
    ASSERT_EQ(who.columns.size(), 13u);
    const char* names[] = {"SPID", "Status", "Login", "HostName", "BlkBy", "DBName", "Command", "CPUTime", "DiskIO",
        "LastBatch", "ProgramName", "SPID", "REQUESTID"};
    for (std::size_t c = 0; c < 13; ++c)
        EXPECT_EQ(who.columns[c].name, names[c]);
    EXPECT_EQ(who.rows[0][3].text, "  ."); // a system session has no host: shown as SQL Server shows it
    EXPECT_TRUE(hasProgram(who, "ZEPHRA09", "ACC"));
    EXPECT_EQ(who.rows.back()[3].text, "TESTHOST");
    // A client that names no workstation (WSID=) has no host name either.
    tsqlite::OpenOptions o;
    o.database = "ACC";
    o.program = "NOHOST";
    o.host = "";
    auto nohost = tsqlite::Session::open(dir, o);
    const auto again = ok(*s, "sp_who2").table();
    EXPECT_EQ(again.rows.back()[10].text, "NOHOST");
    EXPECT_EQ(again.rows.back()[3].text, "  .");
    nohost.reset();

    // Into a table of the database, as the install's users check does.
    ok(*zephra,
        "CREATE TABLE TempUsers(SPID char(5), Status nvarchar(30), Login nvarchar(128), HostName "
        "nvarchar(128), BlkBy char(5), DBName nvarchar(128), Command nvarchar(16), CPUTime int, DiskIO int, "
        "LastBatch varchar(14), ProgramName nvarchar(128), SPID1 char(5), REQUESTID int)");
    ok(*zephra, "Delete from tempusers ");
    const auto inserted = ok(*zephra, "insert into TEMPUSERS EXEC sp_who2");
    EXPECT_EQ(inserted.items[0].count, std::int64_t(who.rows.size()));
    EXPECT_EQ(scalar(*zephra,
                  "SELECT count(*) FROM TempUsers WHERE dbname='ACC' and Hostname<>''  and "
                  "upper(Programname)<>'DBMAINT'"),
        "1");
}

TEST_F(TsqliteTest, AnotherProcessSessionIsVisibleUntilItEnds)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC");
    const std::string cmd = std::string(TSQLITE_ADMIN) + " sql " + dir + " --database ACC > /dev/null";
    FILE* child = popen(cmd.c_str(), "w");
    ASSERT_NE(child, nullptr);
    std::fputs("select 1\nGO\n", child);
    std::fflush(child);
    bool seen = false;
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = hasProgram(ok(*s, "sp_who2").table(), "tsqlite-admin", "ACC");
        if (!seen)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(fails(*s, "Drop Database ACC"), 3702);
    pclose(child);
    EXPECT_FALSE(hasProgram(ok(*s, "sp_who2").table(), "tsqlite-admin", "ACC"));
    ok(*s, "Drop Database ACC");
}

TEST_F(TsqliteTest, RollbackImmediateBreaksOtherSessionsAndSingleUserAdmitsOne)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC");
    auto a = open("ACC");
    auto b = open("ACC");
    ok(*a, "ALTER DATABASE ACC SET SINGLE_USER WITH ROLLBACK IMMEDIATE ");
    const auto out = b->run("SELECT 1");
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->sqlstate(), "08S01");
    EXPECT_EQ(scalar(*a, "SELECT 1"), "1"); // the one who asked keeps going
    try {
        open("ACC");
        ADD_FAILURE() << "a second user entered a single-user database";
    } catch (const tsqlite::SqlError& e) {
        EXPECT_EQ(e.number(), 924);
    }
    ok(*a, "ALTER DATABASE ACC SET MULTI_USER");
    EXPECT_NO_THROW(open("ACC"));
}

TEST_F(TsqliteTest, ARefusedOfflineBreaksNoSession)
{
    // The sessions to roll back are marked in the same transaction that takes the database
    // offline: a statement refused after the marking leaves them all working.
    auto s = open();
    auto other = open();
    EXPECT_EQ(fails(*s, "ALTER DATABASE master SET OFFLINE WITH ROLLBACK IMMEDIATE"), 5058);
    EXPECT_EQ(scalar(*other, "SELECT 1"), "1");
}

TEST_F(TsqliteTest, SessionsOfAProcessThatDiedAreForgotten)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Open a session and die without closing it, as a crashed client would.
        auto session = open("ACC", "crashed");
        _exit(session ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(hasProgram(ok(*s, "sp_who2").table(), "crashed", "ACC"));
    ok(*s, "Drop Database ACC"); // nobody is in it any more
}

TEST_F(TsqliteTest, ParseOnlyReadsBatchesWithoutRunningThem)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC");
    auto acc = open("ACC");
    ok(*acc, "CREATE TABLE Kept(a int)");
    ok(*acc, "SET PARSEONLY ON");
    // Nothing runs: no table made, none dropped, no row, no error for a name
    // that does not exist; a batch that cannot be read still fails.
    ok(*acc, "CREATE TABLE Made(a int)\nINSERT INTO Kept VALUES (1)\nDROP TABLE Kept");
    ok(*acc, "SELECT missing.nothing FROM (SELECT 1 AS one) AS missing");
    EXPECT_EQ(fails(*acc, "SELECT 'unclosed"), 105);
    EXPECT_TRUE(ok(*acc, "SELECT 1").items.empty());
    ok(*acc, "SET PARSEONLY OFF");
    EXPECT_EQ(scalar(*acc, "SELECT count(*) FROM Kept"), "0");
    EXPECT_EQ(scalar(*acc, "SELECT count(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME='Made'"), "0");
    EXPECT_EQ(fails(*acc, "SELECT missing.nothing FROM (SELECT 1 AS one) AS missing"), 207);
}
