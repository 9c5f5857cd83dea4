// The move of a database's files (with a fault in the way of each step), the
// blank and the work year removal, against tsqlite through ODBC.
#include "ProcedureFixture.h"

#include "common/Error.h"
#include "common/files/FileError.h"
#include "procedures/Blank.h"
#include "procedures/MoveFiles.h"
#include "procedures/RemoveYear.h"

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>

using namespace dbmaint;
using namespace dbmaint::procedures;
using namespace procedure_fixture;

namespace {

// Fixture for moving files, blanking and removing a work year. target is the folder that files are
// moved into, and the move fault hook is cleared before and after each test.
class MaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env().ok);
        ASSERT_TRUE(target.isValid());
        setMoveFaultForTests({});
    }
    void TearDown() override { setMoveFaultForTests({}); }

    // Builds a MovePlan from sys.master_files. Rows with type_desc LOG fill the log names and any
    // other row fills the data names, so with several data files the last one read wins. The new
    // names are the database name plus .mdf and _log.ldf in the scratch folder.
    MovePlan planFor(const QString& database)
    {
        auto c = connectTo(database);
        MovePlan p;
        p.database = database;
        dbmaint::db::Recordset rs;
        rs.Open("SELECT name, physical_name, type_desc FROM sys.master_files WHERE database_id = DB_ID(N'" + database
                + "')",
            *c);
        for (; !rs.Eof(); rs.MoveNext()) {
            const bool log = rs.Fields(2).Value.toString() == "LOG";
            (log ? p.logLogical : p.dataLogical) = rs.Fields(0).Value.toString();
            (log ? p.oldLog : p.oldData) = rs.Fields(1).Value.toString();
        }
        p.newFolder = QDir(target.path()).absolutePath() + "/";
        p.newDataName = database + ".mdf";
        p.newLogName = database + "_log.ldf";
        return p;
    }
    // Joins the database state and its ROWS file path with a space, for example "ONLINE
    // /tmp/x/CUST.mdf", so one comparison covers both where it is and whether it is online.
    QString where(const QString& database)
    {
        auto c = connectTo("master");
        return scalar(*c, "SELECT state_desc FROM sys.databases WHERE name='" + database + "'") + " "
            + scalar(*c, "SELECT physical_name FROM sys.master_files WHERE database_id = DB_ID(N'" + database
                + "') AND type_desc = 'ROWS'");
    }

    QTemporaryDir target;
    RecordingReporter reporter;
};

} // namespace

TEST_F(MaintenanceTest, MoveLandsTheFilesInTheNewFolderOnline)
{
    const QString db = customer();
    // Counts are taken through a connection that is gone by the end of the statement.
    const auto before = counts(*connectTo(db), db);
    const MovePlan p = planFor(db);
    auto c = connectTo(db);
    moveDatabaseFiles(*c, p, reporter, [] { return connectTo("master"); });
    EXPECT_EQ(where(db), "ONLINE " + p.newData());
    // The old data file is gone and the new log file exists.
    EXPECT_FALSE(QFile::exists(p.oldData));
    EXPECT_TRUE(QFile::exists(p.newLog()));
    EXPECT_EQ(counts(*connectTo(db), db), before);
}

TEST_F(MaintenanceTest, MoveIsRefusedBeforeAnythingWhenTheTargetIsNoPlaceForIt)
{
    const QString db = customer();
    MovePlan p = planFor(db);
    const QString was = where(db);
    MovePlan missing = p;
    missing.newFolder = p.newFolder + "no/such/";
    // checkMovePossible takes only the plan: a destination folder that does not exist, and the
    // same name for both files, are both refused.
    EXPECT_THROW(checkMovePossible(missing), Refusal);
    MovePlan same = p;
    same.newLogName = same.newDataName;
    EXPECT_THROW(checkMovePossible(same), Refusal);
    // An existing file at the new log path makes moveDatabaseFiles itself refuse, and where()
    // shows the database unchanged.
    QFile taken(p.newLog());
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    auto c = connectTo(db);
    EXPECT_THROW(moveDatabaseFiles(*c, p, reporter, [] { return connectTo("master"); }), Refusal);
    EXPECT_EQ(where(db), was);
}

// A fault in the way of each step after the database went offline: it ends
// ONLINE on its old files with every row.
TEST_F(MaintenanceTest, AFaultAtAnyStepOfTheMoveEndsWithTheDatabaseOnlineWhereItWas)
{
    // Six steps, each on a fresh customer(20) database, with its state and counts taken before.
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        const QString db = customer(20);
        const auto before = counts(*connectTo(db), db);
        const MovePlan p = planFor(db);
        const QString was = where(db);
        // Step 2 stops the service, step 3 removes the destination folder, and every other step
        // throws a DbError.
        setMoveFaultForTests([&](int at) {
            if (at != step)
                return;
            if (step == 2) { // the service stopped under the move
                admin({"service", "stop", env().local});
            } else if (step == 3) { // the target folder went away
                QDir(p.newFolder).removeRecursively();
            } else {
                throw dbmaint::db::DbError("42000", 5011, "refused for the test");
            }
        });
        auto c = connectTo(db);
        try {
            // Putting it back needs the server: it is running again by then.
            moveDatabaseFiles(*c, p, reporter, [] {
                admin({"service", "start", env().local});
                return connectTo("master");
            });
            ADD_FAILURE() << "the move went through";
        } catch (const Error& e) {
            if (step > 0) {
                EXPECT_TRUE(e.description().contains("is ONLINE again on its old files")) << e.description().toStdString();
            }
        }
        setMoveFaultForTests({});
        // The folder removed at step 3 is made again for later rounds.
        QDir().mkpath(p.newFolder);
        EXPECT_EQ(where(db), was);
        EXPECT_EQ(counts(*connectTo(db), db), before);
    }
}

// Across disks a file is copied whole under the new name before the old one
// goes; a target that exists or cannot be made leaves the source as it was.
TEST_F(MaintenanceTest, AFileMovedAcrossDisksIsCopiedWholeBeforeTheOldOneGoes)
{
    // A folder in /dev/shm is used only when it is on a different device from target, so the
    // cross-disk path of MoveFileTo runs.
    QTemporaryDir other(QStringLiteral("/dev/shm/dbmaint-move-XXXXXX"));
    if (!other.isValid() || QStorageInfo(other.path()).device() == QStorageInfo(target.path()).device())
        GTEST_SKIP() << "no folder on another disk (/dev/shm)";
    // More than one block of the copy, and not a whole number of them.
    QByteArray content;
    // The content grows until it reaches at least (3 << 20) + 12345 = 3,158,073 bytes.
    for (int i = 0; content.size() < (3 << 20) + 12345; ++i)
        content += QByteArray::number(i) + ' ';
    const QString source = target.filePath("data.mdf");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Owner read/write and group read, with others' read off, so the test can check these carry
    // over to the copy.
    QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

    const QString taken = other.filePath("taken.mdf");
    {
        QFile f(taken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    // A target that exists and a folder that does not both throw FileError, and afterwards the
    // source and the taken file are still as they were.
    EXPECT_THROW(MoveFileTo(source, taken), files::FileError);
    EXPECT_THROW(MoveFileTo(source, other.filePath("no/such/folder/data.mdf")), files::FileError);
    EXPECT_TRUE(QFile::exists(source));
    QFile kept(taken);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "kept");

    const QString moved = other.filePath("data.mdf");
    MoveFileTo(source, moved);
    EXPECT_FALSE(QFile::exists(source));
    QFile copy(moved);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The copy holds the same bytes, the source is gone, and the permission bits checked match the
    // source's.
    EXPECT_TRUE(copy.readAll() == content);
    EXPECT_EQ(QFile::permissions(moved) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                             | QFileDevice::ReadOther),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);

    // And back again.
    MoveFileTo(moved, source);
    // The move back also crosses devices, and the full size arrives.
    EXPECT_FALSE(QFile::exists(moved));
    EXPECT_EQ(QFileInfo(source).size(), content.size());
}

TEST_F(MaintenanceTest, BlankLeavesTheSeedRowsOrNamesTheTableItStoppedAt)
{
    const QString db = customer();
    auto c = connectTo(db);
    // The backup path is passed in so an error can point to it.
    blankDatabase(*c, db, "/backups/x", reporter);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM PartyMaster"), "0");
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM SaleMast"), "0");
    dbmaint::db::Recordset groups;
    groups.Open("SELECT GroupCode FROM ACGroups", *c);
    QStringList codes;
    for (; !groups.Eof(); groups.MoveNext())
        codes << groups.Fields(0).Value.toString();
    codes.sort();
    // After a blank, ACGroups holds only the seed groups B, J, P and T.
    EXPECT_EQ(codes, (QStringList{"B", "J", "P", "T"}));
    // The one Admin user has the initial password, which is 64 characters long.
    EXPECT_EQ(scalar(*c, "SELECT UserName + '/' + UserType + '/' + UserPass FROM userdetails"),
        "Admin/ADMIN/" + initialAdminPassword());
    EXPECT_EQ(initialAdminPassword().size(), 64);
    // GlobalSetting is left with exactly one row, and its CashAc is empty.
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM GlobalSetting WHERE CashAc = ''"), "1");
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM GlobalSetting"), "1");

    // A table another one refers to cannot be emptied: named, with the backup.
    const QString other = customer();
    auto o = connectTo(other);
    // AAChild refers to AAParent by a foreign key. The error names AAParent, lists the tables
    // already emptied (AAChild) and names the backup.
    o->Execute("CREATE TABLE AAParent (Id int PRIMARY KEY)\nCREATE TABLE AAChild (ParentId int, CONSTRAINT FK_AA "
               "FOREIGN KEY (ParentId) REFERENCES AAParent(Id))\nINSERT INTO AAParent VALUES (1)");
    try {
        blankDatabase(*o, other, "/backups/OTHER1", reporter);
        ADD_FAILURE() << "the blank went through";
    } catch (const Error& e) {
        EXPECT_TRUE(e.description().startsWith("The table AAParent cannot be emptied")) << e.description().toStdString();
        EXPECT_TRUE(e.description().contains("these tables are empty now: AAChild"));
        EXPECT_TRUE(e.description().contains("The backup /backups/OTHER1 holds the data"));
    }
    // PartyMaster still has rows because the blank stopped before reaching it.
    EXPECT_NE(scalar(*o, "SELECT count(*) FROM PartyMaster"), "0"); // after the stop: untouched
}

TEST_F(MaintenanceTest, WorkYearRemovalDeletesOnlyThatCompanysYear)
{
    const QString db = customer(90);
    auto c = connectTo(db);
    // C1 alone has the year 2019-2020; C2's name needs its quote doubled.
    c->Execute("INSERT INTO Settings (COID, WorkYear, FromDate, ToDate, CompanyName) VALUES "
               "('C1', '2019-2020', '2019-04-01', '2020-03-31', 'Old year')");
    c->Execute("INSERT INTO SaleMast (CoID, WorkYear, BillNo, PartyCode) VALUES ('C1', '2019-2020', 1, 'P1')");
    c->Execute("INSERT INTO YearCalendar (WorkYear) VALUES ('2019-2020')");
    // Counts the SaleMast rows that match a WHERE clause.
    const auto rows = [&](const QString& where) {
        return scalar(*c, "SELECT count(*) FROM SaleMast WHERE " + where);
    };
    const QString c1y = rows("CoID='C1' AND WorkYear='2024-2025'"), c2y = rows("CoID='C2' AND WorkYear='2024-2025'");
    ASSERT_NE(c1y, "0");
    ASSERT_NE(c2y, "0");
    EXPECT_TRUE(companies(*c).contains("C1"));
    EXPECT_TRUE(workYears(*c, "C1").contains("2019-2020"));
    // A company name with a quote in it returns an empty list rather than failing.
    EXPECT_EQ(workYears(*c, "O'Hara"), QStringList()); // a quote is text, not code
    const QString parties = scalar(*c, "SELECT count(*) FROM PartyMaster WHERE CoID='C1'");
    const QString calendar = scalar(*c, "SELECT count(*) FROM YearCalendar WHERE WorkYear='2024-2025'");

    // A year other companies share: only C1's rows of it go.
    const YearRemoval shared = removeWorkYear(*c, db, "C1", "2024-2025", reporter);
    EXPECT_EQ(rows("CoID='C1' AND WorkYear='2024-2025'"), "0");
    EXPECT_EQ(rows("CoID='C2' AND WorkYear='2024-2025'"), c2y);
    // YearCalendar keeps 2024-2025 because other companies still have it, and C1's parties stay
    // because C1 has other years.
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM YearCalendar WHERE WorkYear='2024-2025'"), calendar);
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM PartyMaster WHERE CoID='C1'"), parties); // C1 has other years
    bool sawSales = false;
    // deleted pairs table names with row counts. SaleMast is matched case-insensitively, and its
    // count has to equal C1's earlier row count.
    for (const auto& [table, n] : shared.deleted)
        sawSales = sawSales || (table.compare("SaleMast", Qt::CaseInsensitive) == 0 && QString::number(n) == c1y);
    EXPECT_TRUE(sawSales);

    // A year only C1 has: the year-only tables lose it too.
    removeWorkYear(*c, db, "C1", "2019-2020", reporter);
    EXPECT_EQ(rows("WorkYear='2019-2020'"), "0");
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM YearCalendar WHERE WorkYear='2019-2020'"), "0");
    // Other years remain in YearCalendar.
    EXPECT_NE(scalar(*c, "SELECT count(*) FROM YearCalendar"), "0");
    // A quote in the values is text.
    EXPECT_NO_THROW(removeWorkYear(*c, db, "O'Hara", "20'19", reporter));
}
