// The shared backup step and the recent-backup check at their edges, against
// tsqlite through ODBC.
#include "OdbcFixture.h"

#include "common/db/Connection.h"
#include "common/db/DbError.h"
#include "procedures/Backup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dbmaint;
using namespace dbmaint::procedures;

namespace {

// The connection is server-level with no database named. Command timeout 0 keeps long backup
// statements from being cut off.
std::unique_ptr<db::Connection> connect()
{
    auto c = std::make_unique<db::Connection>();
    c->ConnectionString = "DSN=ZEPHRA;Trusted_connection=Yes";
    c->CommandTimeout = 0;
    c->Open();
    return c;
}

// Each test gets its own temporary folder, which is removed when the fixture is destroyed.
class BackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(odbc_fixture::environment().ok);
        ASSERT_TRUE(folder.isValid());
    }
    // The path ends with a slash because backupFileName joins folder and name directly, as the
    // expected names below show.
    QString folderPath() const { return QDir(folder.path()).absolutePath() + "/"; }
    QTemporaryDir folder;
};

} // namespace

TEST(BackupStep, FileNameStatementAndMinuteBoundaries)
{
    const QDateTime at(QDate(2026, 12, 5), QTime(18, 30, 7));
    // The file name is the folder, the database, and then the day, month, year, hour, minute and
    // second: 05, 12, 2026, 18, 30, 07.
    EXPECT_EQ(backupFileName("/srv/backup/", "ACCOUNTS", at), "/srv/backup/ACCOUNTS05122026183007");
    EXPECT_EQ(backupStatement("ACCOUNTS", "/srv/backup/ACCOUNTS05122026183007"),
        "BACKUP DATABASE ACCOUNTS TO  DISK = '/srv/backup/ACCOUNTS05122026183007' WITH NOFORMAT");
    // A single quote in the path is doubled inside the SQL literal.
    EXPECT_EQ(backupStatement("A", "/o'neil/A1"), "BACKUP DATABASE A TO  DISK = '/o''neil/A1' WITH NOFORMAT");
    const auto t = [](int h, int m, int s) { return QDateTime(QDate(2026, 12, 5), QTime(h, m, s)); };
    // The function counts the minute boundaries crossed, not elapsed time. From 10:05:59 to
    // 10:06:01 crosses one; 10:00:00 to 10:19:59 crosses 19. A reversed pair gives -1.
    EXPECT_EQ(minuteBoundaries(t(10, 5, 59), t(10, 6, 1)), 1);
    EXPECT_EQ(minuteBoundaries(t(10, 0, 0), t(10, 19, 59)), 19);
    EXPECT_EQ(minuteBoundaries(t(10, 0, 59), t(10, 20, 0)), 20);
    EXPECT_EQ(minuteBoundaries(t(10, 1, 0), t(10, 0, 0)), -1);
    EXPECT_FALSE(spaceProblem("/b/", 2000, "/d/x.mdf", 1000));
    EXPECT_EQ(*spaceProblem("/b/", 1048576, "/d/x.mdf", 3 * 1048576),
        "Not enough free space for the backup: /b/ has 1.0 MB free, and the data file /d/x.mdf is 3.0 MB.");
}

TEST_F(BackupTest, RecentBackupCheckAtItsEdges)
{
    auto c = connect();
    // Backup history is cleared, so the first check finds no qualifying row and throws.
    c->Execute("DELETE FROM msdb.dbo.backupset");
    EXPECT_THROW(sub_VerifyBackup(*c, "ACC", QDateTime::currentDateTime()), db::DbError); // no row qualifies
    const BackupIssued issued = sub_Backup(*c, folderPath(), "ACC", "ACC");
    EXPECT_TRUE(QFile::exists(issued.fileName));
    // The database name matches regardless of case.
    EXPECT_TRUE(sub_VerifyBackup(*c, "acc", issued.issuedAt));
    // Dropping the seconds puts the check 19 minute boundaries after the backup, which passes; 21
    // minutes fails.
    EXPECT_TRUE(sub_VerifyBackup(*c, "ACC", issued.issuedAt.addSecs(19 * 60 - issued.issuedAt.time().second())));
    EXPECT_FALSE(sub_VerifyBackup(*c, "ACC", issued.issuedAt.addSecs(21 * 60)));
    EXPECT_TRUE(sub_VerifyBackup(*c, "ACC", issued.issuedAt.addSecs(-3600))); // started after: passes
    // A backup of the last 24 hours of the server's clock only.
    c->Execute("UPDATE msdb.dbo.backupset SET backup_start_date = DATEADD(mi, -(24 * 60 - 1), GETDATE())");
    EXPECT_NO_THROW(sub_VerifyBackup(*c, "ACC", issued.issuedAt));
    c->Execute("UPDATE msdb.dbo.backupset SET backup_start_date = DATEADD(mi, -(24 * 60 + 1), GETDATE())");
    EXPECT_THROW(sub_VerifyBackup(*c, "ACC", issued.issuedAt), db::DbError);
    // Another database's backup recorded after ours: the check fails.
    const BackupIssued ours = sub_Backup(*c, folderPath(), "ACC", "ACC");
    // A later backup of master is recorded after ACC's, so ACC's is no longer the latest and the
    // check fails.
    sub_Backup(*c, folderPath(), "master", "master");
    EXPECT_FALSE(sub_VerifyBackup(*c, "ACC", ours.issuedAt));
    // A database name with a semicolon and a space is rejected with DbError.
    EXPECT_THROW(sub_Backup(*c, folderPath(), "ACC; DROP", "ACC; DROP"), db::DbError); // not a plain name
}

