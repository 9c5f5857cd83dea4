// Broken and hostile statements give clean errors and never crash the server
// or touch what they do not name.
#include "TsqliteFixture.h"

#include <random>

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
        EXPECT_EQ(fails(*s, c.sql), c.error);
    }
    EXPECT_EQ(scalar(*s, "SELECT 1"), "1"); // the session is still usable
}

TEST_F(TsqliteTest, RandomBrokenInputNeverCrashes)
{
    auto s = open();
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
    const char pieces[] = "'[]\"();,.=N- /*\n";
    std::mt19937 rng(7);
    for (int i = 0; i < 600; ++i) {
        std::string sql = seeds[rng() % std::size(seeds)];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits && !sql.empty(); ++e) {
            const std::size_t at = rng() % sql.size();
            switch (rng() % 4) {
            case 0:
                sql.erase(at, 1 + rng() % 6);
                break;
            case 1:
                sql.insert(at, 1, pieces[rng() % (sizeof(pieces) - 1)]);
                break;
            case 2:
                sql.resize(at);
                break;
            default:
                sql.insert(at, std::string(1 + rng() % 3000, 'x'));
                break;
            }
        }
        auto out = s->run(sql);
        if (out.error) {
            EXPECT_FALSE(out.error->message().empty()) << sql;
            EXPECT_FALSE(out.error->connectionBroken()) << sql;
        }
    }
    // Whatever ran, the table nobody named is untouched.
    ok(*s, "USE ACC");
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM Keep WHERE a = 1"), "1");
}
