// Backups: a consistent copy appended as a new set, recorded in msdb, and
// proved by restoring it.
#include "TsqliteFixture.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
const char* const kRecentBackups
    = "SELECT database_name, backup_start_date, type From msdb.dbo.backupset WHERE backup_start_date BETWEEN "
      "DATEADD(hh, -24, GETDATE()) AND GETDATE() AND Type = 'D' ORDER BY backup_set_id DESC";
}

// Fills a database, backs it up twice into one file, restores each set under a new name and then
// over the original, and checks rows, msdb's record and file paths at each step.
TEST_F(TsqliteTest, BackupIsRecordedAndRestoresToTheSameRows)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC");
    ok(*s, "USE ACC\nCREATE TABLE Sale(No int, Party nvarchar(30), Amount numeric(18,2))");
    // Row i gets party 'Party i' and amount i*3 plus 0.25, so row 77 reads 'Party 77' and 231.25,
    // which lets a restored copy be checked by its count and by one known row.
    for (int i = 1; i <= 200; ++i)
        ok(*s,
            "INSERT INTO Sale VALUES(" + std::to_string(i) + ", N'Party " + std::to_string(i) + "', "
                + std::to_string(i * 3) + ".25)");
    const std::string file = root + "/ACC12122026101010";
    const auto out = ok(*s, "BACKUP DATABASE ACC TO  DISK = '" + file + "' WITH NOFORMAT");
    ASSERT_EQ(out.items.size(), 1u);
    EXPECT_NE(out.items[0].message.find("BACKUP DATABASE successfully processed"), std::string::npos);
    EXPECT_TRUE(fs::exists(file));

    // kRecentBackups keeps only full backups ('D') started in the last 24 hours, newest set first,
    // so right after the first backup exactly one row is expected.
    const auto recent = ok(*s, kRecentBackups).table();
    ASSERT_EQ(recent.rows.size(), 1u);
    EXPECT_EQ(recent.rows[0][0].text, "ACC");
    EXPECT_EQ(recent.rows[0][2].text, "D");
    EXPECT_EQ(recent.columns[1].type, tsqlite::ColumnType::DateTime);

    // A second backup to the same file appends a second set.
    ok(*s, "INSERT INTO Sale VALUES(201, N'Late', 1)");
    ok(*s, "BACKUP DATABASE ACC TO  DISK = '" + file + "' WITH NOFORMAT");
    // HEADERONLY gives one row per set in the file; the second row's column at index 3 must be 2,
    // the position of the appended set.
    const auto header = ok(*s, "RESTORE HEADERONLY FROM DISK = '" + file + "'").table();
    ASSERT_EQ(header.rows.size(), 2u);
    EXPECT_EQ(header.rows[1][3].integer, 2);
    EXPECT_EQ(ok(*s, kRecentBackups).table().rows.size(), 2u);
    ok(*s, "RESTORE VERIFYONLY FROM DISK = '" + file + "'");

    // FILE = 1 is the set taken before row 201 went in, so ACC2 must hold 200 rows; MOVE gives the
    // logical files ACC and ACC_log new paths, because a restore under a new name with ACC's own
    // paths is refused in the next test.
    ok(*s,
        "USE master\nRESTORE DATABASE ACC2 FROM DISK = '" + file + "' WITH FILE = 1, MOVE 'ACC' TO '" + root
            + "/ACC2.mdf', MOVE 'ACC_log' TO '" + root + "/ACC2_log.ldf'");
    auto restored = open("ACC2");
    EXPECT_EQ(scalar(*restored, "SELECT count(*) FROM Sale"), "200");
    EXPECT_EQ(scalar(*restored, "SELECT Party FROM Sale WHERE No = 77"), "Party 77");
    // The restored log file keeps its logical name ACC_log; only its physical path changes.
    EXPECT_EQ(scalar(*restored,
                  "SELECT name FROM sys.master_files WHERE database_id = DB_ID(N'ACC2') AND "
                  "type_desc = 'LOG'"),
        "ACC_log");
    ok(*s,
        "RESTORE DATABASE ACC3 FROM DISK = '" + file + "' WITH FILE = 2, MOVE 'ACC' TO '" + root
            + "/ACC3.mdf', MOVE 'ACC_log' TO '" + root + "/ACC3_log.ldf'");
    EXPECT_EQ(scalar(*open("ACC3"), "SELECT count(*) FROM Sale"), "201");

    // REPLACE restores over the live database, in place.
    ok(*s, "USE ACC\nDELETE FROM Sale\nUSE master");
    // After the DELETE, set 2 brings back all 201 rows, and because no MOVE is given the data file
    // stays at the default data("ACC.mdf").
    ok(*s, "RESTORE DATABASE ACC FROM DISK = '" + file + "' WITH FILE = 2, REPLACE");
    EXPECT_EQ(scalar(*open("ACC"), "SELECT count(*) FROM Sale"), "201");
    EXPECT_EQ(scalar(*s,
                  "SELECT physical_name FROM sys.master_files WHERE database_id = DB_ID(N'ACC') AND "
                  "type_desc = 'ROWS'"),
        data("ACC.mdf"));
}

// Each refused request is checked for its error number and for leaving nothing behind: no
// backupset row, and the junk file unchanged.
TEST_F(TsqliteTest, BackupAndRestoreFailuresKeepEverythingAsItWas)
{
    auto s = open();
    ok(*s, "CREATE DATABASE ACC");
    EXPECT_EQ(fails(*s, "BACKUP DATABASE ACC TO  DISK = '" + root + "/no/such/folder/x' WITH NOFORMAT"), 3201);
    EXPECT_EQ(fails(*s, "BACKUP DATABASE NOPE TO  DISK = '" + root + "/x' WITH NOFORMAT"), 911);
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM msdb.dbo.backupset"), "0");

    const std::string junk = root + "/junk";
    std::ofstream(junk) << "this is not a backup";
    EXPECT_EQ(fails(*s, "RESTORE HEADERONLY FROM DISK = '" + junk + "'"), 3241);
    EXPECT_EQ(fails(*s, "BACKUP DATABASE ACC TO  DISK = '" + junk + "' WITH NOFORMAT"), 3241);
    // "this is not a backup" is 20 characters, so the size shows that the refused backup appended
    // nothing to the file.
    EXPECT_EQ(fs::file_size(junk), 20u);

    const std::string file = root + "/good";
    ok(*s, "BACKUP DATABASE ACC TO  DISK = '" + file + "' WITH NOFORMAT");
    EXPECT_EQ(fails(*s, "RESTORE DATABASE ACC FROM DISK = '" + file + "'"), 3159); // exists, no REPLACE
    EXPECT_EQ(fails(*s, "RESTORE DATABASE NEWDB FROM DISK = '" + file + "'"), 1834); // its files are ACC's
    // The file holds a single set, so asking for set 2 must fail.
    EXPECT_EQ(fails(*s, "RESTORE DATABASE X FROM DISK = '" + file + "' WITH FILE = 2"), 4038);
    // A cut-short backup file is refused as a whole.
    fs::resize_file(file, fs::file_size(file) - 10);
    // With the last 10 bytes removed, VERIFYONLY gives the same number as the junk file.
    EXPECT_EQ(fails(*s, "RESTORE VERIFYONLY FROM DISK = '" + file + "'"), 3241);
}
