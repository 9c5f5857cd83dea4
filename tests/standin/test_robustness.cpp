// Broken and hostile statements give clean errors and never crash the server
// or touch what they do not name.
#include "TsqliteFixture.h"

#include <cstring>
#include <random>

namespace {

// How a seed statement is broken: a few random cuts, stray punctuation, truncations, long runs of
// one letter and (with splices) pieces of itself copied elsewhere.
struct Breakage {
    // Characters inserted one at a time; it must not be empty, since its length is used as a
    // modulus.
    const char* pieces;
    // maxErase and maxRun are used as moduli, so both must be nonzero.
    std::size_t maxErase;
    std::size_t maxRun;
    char runLetter;
    bool splices;
};

std::string broken(std::string sql, std::mt19937& rng, const Breakage& how)
{
    const std::size_t pieceCount = std::strlen(how.pieces);
    // 1 + rng() % 4 gives 1 to 4 edits.
    const int edits = 1 + int(rng() % 4);
    // The loop stops once the string is empty, because rng() % sql.size() would then divide by
    // zero.
    for (int e = 0; e < edits && !sql.empty(); ++e) {
        const std::size_t at = rng() % sql.size();
        // Four kinds of edit, or five when splices are on, so the splice case is only reachable
        // with splices set.
        switch (rng() % (how.splices ? 5 : 4)) {
        case 0:
            sql.erase(at, 1 + rng() % how.maxErase);
            break;
        case 1:
            sql.insert(at, 1, how.pieces[rng() % pieceCount]);
            break;
        case 2:
            // Truncates at the chosen position: at 5, "SELECT 1" becomes "SELEC".
            sql.resize(at);
            break;
        case 3:
            sql.insert(at, std::string(1 + rng() % how.maxRun, how.runLetter));
            break;
        default:
            // Copies up to 30 characters from a random start (substr stops at the end) and inserts
            // them at the position.
            sql.insert(at, sql.substr(rng() % sql.size(), 1 + rng() % 30));
            break;
        }
    }
    return sql;
}

// A broken statement fails with a message, and never breaks the connection.
void failsCleanly(tsqlite::Session& s, const std::string& sql)
{
    // A broken statement that happens to succeed is accepted; only a failure is checked, for a
    // message and an intact connection.
    const auto out = s.run(sql);
    if (out.error) {
        EXPECT_FALSE(out.error->message().empty()) << sql;
        EXPECT_FALSE(out.error->connectionBroken()) << sql;
    }
}

} // namespace

TEST_F(TsqliteTest, MalformedStatementsGiveSyntaxErrors)
{
    auto s = open();
    const struct {
        const char* sql;
        int error;
    } cases[] = {
        {"CREATE DATABASE", 102},
        {"Create Database X ON PRIMARY (NAME=", 102},
        {"ALTER DATABASE master SET", 102},
        {"ALTER DATABASE master SET WHATEVER", 102},
        {"BACKUP DATABASE master TO DISK = ", 102},
        {"RESTORE DATABASE FROM", 102},
        {"SELECT * FROM", 102},
        {"select 'unclosed", 105},
        {"select [unclosed", 105},
        {"/* unclosed comment", 113},
        {"SELECT * FROM nothing_here", 208},
        {"sp_nothing", 2812},
        {"USE", 102},
        {"select \x01", 102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // fails returns the error number the statement raised, compared with the number expected
        // for that input.
        EXPECT_EQ(fails(*s, c.sql), c.error);
    }
    EXPECT_EQ(scalar(*s, "SELECT 1"), "1"); // the session is still usable
}

TEST_F(TsqliteTest, RandomBrokenInputNeverCrashes)
{
    auto s = open();
    // Keep's single row is the witness checked at the end: no broken statement may change it.
    ok(*s, "CREATE DATABASE ACC\nUSE ACC\nCREATE TABLE Keep(a int)\nINSERT INTO Keep VALUES(1)");
    const std::string seeds[] = {
        "Create Database Z ON PRIMARY (NAME=Z, FILENAME='" + root
            + "/z.mdf', SIZE=100MB) LOG ON (NAME=Z_log, "
              "FILENAME='"
            + root + "/z.ldf')",
        "ALTER DATABASE ACC MODIFY FILE (NAME='ACC',FILENAME='" + root + "/q.mdf')",
        "BACKUP DATABASE ACC TO  DISK = '" + root + "/b' WITH NOFORMAT",
        "SELECT name,physical_name FROM sys.master_files WHERE database_id = DB_ID(N'ACC') AND type_desc = 'ROWS'",
        "insert into Keep EXEC sp_who2",
        "SELECT database_name From msdb.dbo.backupset WHERE backup_start_date BETWEEN DATEADD(hh, -24, GETDATE()) "
        "AND GETDATE()",
        "sp_ATTACH_DB ACC,'a','b'",
        "RESTORE DATABASE R FROM DISK = '" + root + "/b' WITH FILE = 1, MOVE 'ACC' TO '" + root + "/r.mdf'",
    };
    // A fixed seed gives the same 600 statements on every run, so a failure repeats; no splices,
    // with runs of up to 3000 x.
    std::mt19937 rng(7);
    for (int i = 0; i < 600; ++i)
        failsCleanly(*s, broken(seeds[rng() % std::size(seeds)], rng, {"'[]\"();,.=N- /*\n", 6, 3000, 'x', false}));
    // Whatever ran, the table nobody named is untouched.
    ok(*s, "USE ACC");
    // USE ACC is run again first, as a broken statement may have left another database current.
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM Keep WHERE a = 1"), "1");
}

TEST_F(TsqliteTest, HostileTextInLiteralsStaysData)
{
    auto s = open();
    ok(*s,
        "CREATE DATABASE ACC\nUSE ACC\nCREATE TABLE Keep(a int)\nINSERT INTO Keep VALUES(1)\n"
        "CREATE TABLE Notes(t nvarchar(max))");
    const std::string payloads[] = {
        "'; DROP TABLE Keep --",
        "]; DROP TABLE Keep; --",
        "x' OR '1'='1",
        "\\'; DROP TABLE Keep; /*",
        "\"; DROP TABLE Keep; \"",
        "N'); DROP TABLE Keep; --",
        std::string(200000, 'q') + "'",
        "tab\there\nnew line and unicode \xc3\xa9\xe2\x82\xac",
    };
    // Builds an N'...' literal, doubling each single quote: x' becomes N'x'''; backslashes and
    // double quotes are copied unchanged.
    const auto literal = [](const std::string& v) {
        std::string out = "N'";
        for (char c : v)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    for (const std::string& p : payloads) {
        SCOPED_TRACE(p.substr(0, 40));
        ok(*s, "INSERT INTO Notes(t) VALUES(" + literal(p) + ")");
        EXPECT_EQ(scalar(*s, "SELECT count(*) FROM Notes WHERE t = " + literal(p)), "1");
        // Appending x and matching on the longer value checks that the text round-trips through
        // UPDATE and WHERE as well.
        ok(*s, "UPDATE Notes SET t = " + literal(p) + " + 'x' WHERE t = " + literal(p));
        std::size_t characters = 0;
        // Counts UTF-8 characters: every byte not of the form 10xxxxxx starts one, so a two-byte
        // character counts once, and len() must agree.
        for (unsigned char c : p + "x")
            characters += (c & 0xC0) != 0x80;
        EXPECT_EQ(scalar(*s, "SELECT len(t) FROM Notes WHERE t = " + literal(p + "x")), std::to_string(characters));
        ok(*s, "DELETE FROM Notes");
    }
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM Keep"), "1");
}

TEST_F(TsqliteTest, RandomBrokenDialectStatementsFailCleanly)
{
    auto s = open();
    ok(*s,
        "CREATE DATABASE ACC\nUSE ACC\nCREATE TABLE Keep(a int)\nINSERT INTO Keep VALUES(1)\n"
        "CREATE TABLE P(RecordNo int IDENTITY(1,1) NOT NULL, Code nvarchar(10), Amt numeric(18,2) DEFAULT ((0)))");
    const std::string seeds[] = {
        "CREATE TABLE [dbo].[T1]([RecordNo] [int] IDENTITY(1,1) NOT NULL, [c] [nvarchar](10) NULL CONSTRAINT "
        "[DF__T1__c__1A2B] DEFAULT (('N')), CONSTRAINT [PK_T1] PRIMARY KEY CLUSTERED ([RecordNo] ASC) WITH "
        "(PAD_INDEX = OFF) ON [PRIMARY]) ON [PRIMARY]",
        "ALTER TABLE P ADD [COID] [nvarchar](1) NOT NULL DEFAULT (('N')),[WORKYEAR] [nvarchar](1) NOT NULL DEFAULT "
        "(('N'))",
        "ALTER TABLE P ADD CONSTRAINT DF_P_Code DEFAULT ('x') FOR Code",
        "Select Distinct TABLE_NAME into ##W From INFORMATION_SCHEMA.Columns Where TABLE_CATALOG='ACC'",
        "IF  OBJECT_ID('tempdb..##W') IS NOT NULL Drop TABLE ##W",
        "Update P set Code=left(ltrim(P2.Code),1) from P P2 Where P.RecordNo=P2.RecordNo and (left(ltrim(P2.Code),1)"
        "='*' or charindex('+', P2.Code) > 0)",
        "With CTE AS (SELECT Code, SUM(Amt) AS S FROM P GROUP BY Code) UPDATE P SET Amt=CTE.S FROM CTE WHERE "
        "P.Code=CTE.Code",
        "INSERT INTO P(Code, Amt)Select Code, Amt From ACC.dbo.P Order by RecordNo",
        "CREATE VIEW V1 AS SELECT Code, CAST(Amt AS int) AS n, CONVERT(varchar(10), getdate(), 103) AS d FROM P",
        "CREATE PROCEDURE S1 @a int, @b varchar(5) OUTPUT AS BEGIN SET NOCOUNT ON; SET @b = 'x' + CAST(@a AS "
        "varchar(3)) END",
        "DECLARE @o varchar(5)\nEXEC S1 3, @o OUTPUT\nSELECT @o",
        "Truncate Table P",
    };
    // Seed 11 and 800 statements, with splices and runs of up to 5000 z.
    std::mt19937 rng(11);
    for (int i = 0; i < 800; ++i) {
        failsCleanly(*s, broken(seeds[rng() % std::size(seeds)], rng, {"'[]\"();,.=N- /*\n@#+", 8, 5000, 'z', true}));
        // Rolls back after each statement so a transaction a broken statement left open cannot
        // hold up the later ones.
        s->run("IF @@TRANCOUNT > 0 ROLLBACK"); // harmless when there is none
    }
    ok(*s, "USE ACC");
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM Keep WHERE a = 1"), "1");
}

// Inputs the translator's fuzz target found faults with: each fails (or answers) cleanly.
TEST_F(TsqliteTest, InputsTheFuzzerFoundFailCleanly)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC\nUSE ACC\nCREATE TABLE T(a int, s nvarchar(10))\nINSERT INTO T VALUES(1, 'abc')");
    const struct {
        const char* sql;
        const char* value; // nullptr: fails with `error`
        int error;
    } cases[] = {
        // A derived table that fails to translate once left the outer query's scopes swapped out.
        {"SELECT count(*) FROM (SELECT TOP 2 a FROM T DROEs BY a) AS firstTwo", nullptr, 102},
        {"SELECT * FROM (SELECT a FROM T WHERE) AS d JOIN T ON T.a = d.a", nullptr, 102},
        // SUBSTRING's overflow check itself overflowed for a negative start.
        {"SELECT SUBSTRING(s, -1, 4) FROM T", "ab", 0},
        {"SELECT SUBSTRING(s, -9223372036854775807, 9223372036854775807) FROM T", "", 0}, // up to -1
        {"SELECT SUBSTRING(s, -5, 9223372036854775807) FROM T", "abc", 0},
        {"SELECT SUBSTRING(s, 9223372036854775807, 9223372036854775807) FROM T", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // Cases with a value must answer it; the others must fail with the expected error number.
        if (c.value)
            EXPECT_EQ(scalar(*s, c.sql), c.value);
        else
            EXPECT_EQ(fails(*s, c.sql), c.error);
    }
    // Each ^ once wrote both its operands twice: a chain of them grew exponentially.
    std::string chain = "SELECT 1";
    // Thirty XORs of 1: the value goes 1, 0, 1, ..., and after an even count it is 1 again.
    for (int k = 0; k < 30; ++k)
        chain += " ^ 1";
    EXPECT_EQ(scalar(*s, chain), "1");
    // A long chain of one operator stays flat for SQLite's parser, whose stack holds only so many
    // open parentheses.
    for (const char* op : {" + ", " - ", " * "}) {
        std::string sum = "SELECT 1";
        for (int k = 0; k < 200; ++k)
            sum += op + std::string("1");
        // Two hundred ops after the first 1: + gives 1 + 200 = 201, - gives 1 - 200 = -199, and *
        // stays 1.
        EXPECT_EQ(scalar(*s, sum), std::string(op) == " + " ? "201" : std::string(op) == " - " ? "-199" : "1");
    }
    std::string text = "SELECT s";
    for (int k = 0; k < 200; ++k)
        text += " + 'x'";
    // + on text concatenates, giving abc followed by 200 x.
    EXPECT_EQ(scalar(*s, text + " FROM T"), "abc" + std::string(200, 'x'));
}
