// The advanced utilities as a user meets them: the move of the data files,
// the blank and the work year removal, each from the main menu behind its
// passwords, on a generated customer database.
#include "JourneyFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace dbmaint::framework;
using journey::click;
using journey::control;

namespace {

// Test fixture that gives every test a newly generated customer database, so no test sees the
// moves, blanks or year removals of another.
class MaintenanceJourney : public journey::JourneyTest {
protected:
    void SetUp() override
    {
        JourneyTest::SetUp();
        // This runs after the base setup, so it works in the environment that setup prepared.
        journey::freshCustomer(120);
    }

    // The form behind an advanced utility's button, its passwords given
    // (the menu's, and the form's as its list takes the focus), on ZINST.
    QWidget* open(journey::Program& program, const char* button, const char* form)
    {
        QWidget* main = program.main();
        // Two accepted password prompts are queued: one for the utilities menu, one for the form
        // when its list takes the focus. The check below expects exactly these two.
        dialogs.passwords = {true, true};
        click(main, "cmdUtils");
        click(main, button);
        QWidget* w = journey::window(form);
        // A null return lets the caller's ASSERT_NE stop the test before it touches any control of
        // a form that never opened.
        if (!w)
            return nullptr;
        EXPECT_EQ(dialogs.texts(), (QStringList{"frmPassword", "frmPassword"}));
        journey::pick(control<QComboBox>(w, "cboDatasource"), "ZINST");
        // Picking the data source fills the database box, and this confirms ZINST was resolved.
        EXPECT_EQ(control<QLineEdit>(w, "txtDatabase")->text(), "ZINST");
        // The dialog record is cleared, so each test asserts only on the dialogs its own clicks
        // raise.
        dialogs.clear();
        return w;
    }

    // Row counts are keyed by table name and read through a new connection. QMap keeps its keys
    // ordered, so two results compare equal whatever order they were filled in.
    QMap<QString, QString> counts()
    {
        QMap<QString, QString> out;
        auto c = journey::connect("ZINST");
        for (const char* t :
            {"PartyMaster", "SaleMast", "Collection", "ItemMaster", "Settings", "CompanyInfo", "YearCalendar"})
            out[t] = journey::scalar(*c, QString("SELECT count(*) FROM %1").arg(t));
        return out;
    }
};

} // namespace

TEST_F(MaintenanceJourney, MoveLandsTheFilesInTheNewFolderWithTheDatabaseOnline)
{
    // These counts are taken before the move, so the final comparison shows the move kept every
    // row.
    const auto before = counts();
    const QString to = env().root + "/moved";
    // The destination is removed and recreated, so a file left over from another run cannot
    // trigger the occupied-folder refusal.
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    journey::Program program;
    QWidget* form = open(program, "cmdMove", "frmmove");
    ASSERT_NE(form, nullptr);
    // The update button stays disabled until a destination folder has been chosen.
    EXPECT_FALSE(control(form, "cmdupdate")->isEnabled()); // no destination yet
    EXPECT_EQ(control<QLineEdit>(form, "txtNewMDFName")->text(), "ZINST.mdf");
    // The folder answer is queued before the browse click, so the browse returns the prepared
    // folder.
    dialogs.folders = {to};
    click(form, "cmdnewpath");
    dialogs.clear();
    // One Yes answers the backup reminder. The size check that follows proves no other question
    // was asked.
    dialogs.answers = {Answer::Yes};
    click(form, "cmdupdate");
    EXPECT_EQ(dialogs.asked.front().message.text,
        "Take BackUp Manually \r\nThen Proceed for DATABASE Moving\r\nDo you want to continue ?");
    EXPECT_EQ(dialogs.asked.size(), 1u) << dialogs.texts().join("\n").toStdString();
    EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), "Over...");
    journey::picture(form, "frmmove");
    // The database's state and physical file paths are read from the server catalogs through a
    // server-level connection.
    auto c = journey::connect("ZEPHRA");
    EXPECT_EQ(journey::scalar(*c, "SELECT state_desc FROM sys.databases WHERE name='ZINST'"), "ONLINE");
    EXPECT_EQ(journey::scalar(*c, "SELECT physical_name FROM sys.master_files WHERE database_id = DB_ID(N'ZINST') "
                                  "AND type_desc = 'ROWS'"),
        to + "/ZINST.mdf");
    EXPECT_TRUE(QFile::exists(to + "/ZINST_log.ldf"));
    EXPECT_FALSE(QFile::exists(env().local + "/DATA/ZINST.mdf"));
    EXPECT_EQ(counts(), before);
}

TEST_F(MaintenanceJourney, MoveToAFolderHoldingAFileOfTheNameIsRefusedBeforeAnything)
{
    const QString to = env().root + "/occupied";
    QDir().mkpath(to);
    // The temporary QFile is closed as the statement ends, which leaves an empty file under the
    // database's file name.
    QFile(to + "/ZINST.mdf").open(QIODevice::WriteOnly);
    journey::Program program;
    QWidget* form = open(program, "cmdMove", "frmmove");
    ASSERT_NE(form, nullptr);
    dialogs.folders = {to};
    click(form, "cmdnewpath");
    dialogs.answers = {Answer::Yes};
    click(form, "cmdupdate");
    EXPECT_TRUE(dialogs.last().message.text.startsWith("There is already a file " + to + "/ZINST.mdf"));
    // The database is still online and its file is still in the old folder, so the refusal came
    // before anything was detached or moved.
    EXPECT_EQ(journey::scalar(*journey::connect("ZEPHRA"), "SELECT state_desc FROM sys.databases WHERE name='ZINST'"),
        "ONLINE");
    EXPECT_TRUE(QFile::exists(env().local + "/DATA/ZINST.mdf"));
}

TEST_F(MaintenanceJourney, BlankLeavesTheSeedRowsAndABackupThatRestoresTheData)
{
    const auto before = counts();
    QTemporaryDir folder;
    journey::Program program;
    QWidget* form = open(program, "cmdDbBlank", "frmDBBlank");
    ASSERT_NE(form, nullptr);
    // With no backup folder chosen, the update only shows its message.
    click(form, "cmdupdate");
    EXPECT_EQ(dialogs.last().message.text, "Select Back Drive ant Path "); // no folder yet: nothing runs
    dialogs.folders = {folder.path()};
    click(form, "cmdBKUPPath");
    dialogs.clear();
    dialogs.answers = {Answer::Yes};
    click(form, "cmdupdate");
    // The exact sequence is the backup confirmation and then the completion notice, with nothing
    // in between.
    ASSERT_EQ(dialogs.texts(), (QStringList{"BackUp Comleted SuccessFully,Proceed ?", "Database Blank Done "}));
    EXPECT_EQ(dialogs.asked.front().message.defaultButton, Answer::Yes);
    journey::picture(form, "frmDBBlank");
    auto c = journey::connect("ZINST");
    for (const char* t : {"PartyMaster", "SaleMast", "Collection", "Settings"})
        EXPECT_EQ(journey::scalar(*c, QString("SELECT count(*) FROM %1").arg(t)), "0") << t;
    // The blank keeps its seed rows: four account groups, one ADMIN user named Admin and one
    // global setting row.
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM ACGroups"), "4");
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM userdetails WHERE UserName='Admin' AND UserType='ADMIN'"), "1");
    EXPECT_EQ(journey::scalar(*c, "SELECT count(*) FROM GlobalSetting"), "1");

    // The backup the blank took restores the data as it was.
    const QStringList files = QDir(folder.path()).entryList({"ZINST*"}, QDir::Files);
    // Exactly one file starting with the database name must be in the folder for the restore below
    // to pick it.
    ASSERT_EQ(files.size(), 1);
    auto server = journey::connect("ZEPHRA");
    // The backup is restored under another name, with MOVE clauses so its files don't collide with
    // ZINST's live files.
    server->Execute("RESTORE DATABASE ZBLANKED FROM DISK = '" + folder.path() + "/" + files[0] + "' WITH MOVE 'ZINST' TO '"
        + folder.path() + "/b.mdf', MOVE 'ZINST_log' TO '" + folder.path() + "/b_log.ldf'");
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(journey::scalar(*server, "SELECT count(*) FROM ZBLANKED.dbo." + it.key()), it.value()) << it.key().toStdString();
    // The restored copy is dropped so it does not remain on the server.
    server->Execute("DROP DATABASE ZBLANKED");
}

TEST_F(MaintenanceJourney, WorkYearRemovalDeletesExactlyThatCompanysYear)
{
    auto c = journey::connect("ZINST");
    const auto count = [&](const QString& table, const QString& where) {
        return journey::scalar(*c, QString("SELECT count(*) FROM %1 WHERE %2").arg(table, where));
    };
    // The oldest work year is chosen. The predicate built from it selects company C1 in that year
    // only.
    const QString year = journey::scalar(*c, "SELECT min(WorkYear) FROM Settings");
    const QString removed = QString("CoID='C1' AND WorkYear='%1'").arg(year);
    QMap<QString, QString> others;
    for (const char* t : {"SaleMast", "Collection", "PurDetails"})
        others[t] = count(t, QString("NOT (%1)").arg(removed));
    // There must be sales to delete, or the zero counts checked afterwards would prove nothing.
    ASSERT_NE(count("SaleMast", removed), "0");
    const QString calendar = count("YearCalendar", "1=1"), companies = count("CompanyInfo", "1=1");
    QTemporaryDir folder;
    journey::Program program;
    QWidget* form = open(program, "cmdRemYear", "frmRemoveYear");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(journey::pick(control<QComboBox>(form, "cmbCOID"), "C1"));
    ASSERT_TRUE(journey::pick(control<QComboBox>(form, "cmbYear"), year));
    dialogs.folders = {folder.path()};
    click(form, "cmdnewpath");
    dialogs.clear();
    // Two Yes answers are queued, and exactly two questions must be asked.
    dialogs.answers = {Answer::Yes, Answer::Yes};
    click(form, "cmdupdate");
    ASSERT_EQ(dialogs.asked.size(), 2u) << dialogs.texts().join("\n").toStdString();
    EXPECT_EQ(control<QLabel>(form, "Lblstatus")->text(), "Over....");
    EXPECT_EQ(control<QLabel>(form, "LblObject")->text(), "Database UPDATED");
    journey::picture(form, "frmRemoveYear");
    for (const char* t : {"SaleMast", "Collection", "PurDetails", "Settings"})
        EXPECT_EQ(count(t, removed), "0") << t;
    for (auto it = others.begin(); it != others.end(); ++it)
        EXPECT_EQ(count(it.key(), QString("NOT (%1)").arg(removed)), it.value()) << it.key().toStdString();
    // Every company keeps its other years, and other companies have this one:
    // the year-only and company-only tables keep their rows.
    EXPECT_EQ(count("YearCalendar", "1=1"), calendar);
    EXPECT_EQ(count("CompanyInfo", "1=1"), companies);
}
