// The backup form end to end against tsqlite through ODBC, and the shared
// backup step and recent-backup check at their edges.
#include "OdbcFixture.h"
#include "Journey.h"
#include "ScriptedDialogs.h"

#include "app/Globals.h"
#include "common/db/Connection.h"
#include "common/db/DbError.h"
#include "common/db/Recordset.h"
#include "common/platform/Clock.h"
#include "forms/maintenance/frmNewDBBackup/frmNewDBBackup.h"
#include "framework/FolderPicker.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dbmaint;
using namespace dbmaint::forms;
using namespace dbmaint::framework;

namespace {

std::unique_ptr<db::Connection> connect(const QString& dsn = "ZEPHRA")
{
    auto c = std::make_unique<db::Connection>();
    c->ConnectionString = "DSN=" + dsn + ";Trusted_connection=Yes";
    c->CommandTimeout = 0;
    c->Open();
    return c;
}

QString scalar(db::Connection& c, const QString& sql)
{
    db::Recordset rs;
    rs.Open(sql, c);
    return rs.Eof() ? QString("<none>") : rs.Fields(0).Value.toString();
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(odbc_fixture::environment().ok);
        app::globals() = app::Globals();
        app::globals().gComputerName = platform::computerName();
        ASSERT_TRUE(folder.isValid());
        QApplication::setStyle(QStyleFactory::create("Fusion"));
    }
    void TearDown() override { platform::setClockForTests({}); }

    QString folderPath() const { return QDir(folder.path()).absolutePath() + "/"; }

    // The form on a DSN with a folder picked.
    std::unique_ptr<frmNewDBBackup> readyForm(const QString& dsn = "ZEPHRA")
    {
        auto form = std::make_unique<frmNewDBBackup>();
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->Form_Load();
        form->show();
        form->cboDatasource->setEditText(dsn);
        form->selection->select();
        dialogs.folders = {folder.path()};
        form->cmdnewpath_Click();
        dialogs.clear();
        return form;
    }

    ScriptedDialogs dialogs;
    QTemporaryDir folder;
};

} // namespace

TEST_F(BackupTest, FolderPickerKeepsTheFolderAndStartsWhereItShould)
{
    EXPECT_EQ(folderOf("/srv/backup/Test"), "/srv/backup/");
    EXPECT_EQ(folderOf("Test"), "");
    // No configured backup folder on this computer: the home folder, never the working one.
    dialogs.folders = {folder.path()};
    EXPECT_EQ(*pickBackupFolder(nullptr), folderPath());
    EXPECT_EQ(dialogs.last().message.text, QDir::homePath());
    const QString configured = qEnvironmentVariable("DBMAINT_ROOT") + "/var/backups";
    QDir().mkpath(configured);
    EXPECT_FALSE(pickBackupFolder(nullptr)); // cancelled
    EXPECT_EQ(dialogs.last().message.text, configured);
    QDir(configured).removeRecursively();
}

TEST_F(BackupTest, BackupLandsInTheFolderAndRestoresToTheSameRows)
{
    auto form = readyForm();
    EXPECT_EQ(form->cmbDBFile->currentText(), "ACC");
    EXPECT_GE(form->cmbDBFile->count(), 5); // master, tempdb, model, msdb, ACC in the server's order
    EXPECT_EQ(form->cmbDBFile->itemText(0), "master");
    EXPECT_EQ(form->txtMDFFileName->text(), "ACC");
    EXPECT_EQ(form->txtBackUpPath->text(), folderPath());
    EXPECT_TRUE(form->cmdBackUp->isEnabled());
    EXPECT_EQ(app::globals().gDatabaseName, QString()); // the form's own copies only

    const QDateTime at(QDate::currentDate(), QTime::currentTime());
    platform::setClockForTests([&] { return at; });
    dialogs.answers = {Answer::Yes};
    form->cmdBackUp_Click();
    ASSERT_GE(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[0].message.text, "Do You Want to Take BackUp ?");
    EXPECT_EQ(dialogs.asked[0].message.title, "ZEPHRA!!");
    EXPECT_EQ(dialogs.asked[0].message.defaultButton, Answer::No);
    EXPECT_EQ(dialogs.last().message.text, "BackUp Comleted SuccessFully");
    EXPECT_EQ(form->lblNotes->text(), "Backup Completed...");
    const QString file = folderPath() + "ACC" + at.toString("ddMMyyyyHHmmss");
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_NE(form->timing.txtStart->text(), QString());
    EXPECT_EQ(form->timing.TimingFlag, "N");

    // Beyond the form: the file is a real backup.
    auto c = connect();
    c->Execute("RESTORE DATABASE ACCCOPY FROM DISK = '" + file + "' WITH MOVE 'ACC' TO '" + folderPath()
        + "copy.mdf', MOVE 'ACC_log' TO '" + folderPath() + "copy_log.ldf'");
    c->Execute("USE ACCCOPY");
    EXPECT_EQ(scalar(*c, "SELECT CurrentDBVersion FROM GlobalSetting"),
        scalar(*connect(), "SELECT CurrentDBVersion FROM GlobalSetting"));
    c->Execute("USE master");
    c->Execute("Drop Database ACCCOPY");

    // Two backups in the same second go to one file; in different seconds, two.
    dialogs.answers = {Answer::Yes};
    form->cmdBackUp_Click();
    EXPECT_EQ(scalar(*c, "SELECT count(*) FROM msdb.dbo.backupset WHERE physical_device_name = '" + file + "'"), "2");
    const QDateTime later = at.addSecs(1);
    platform::setClockForTests([&] { return later; });
    dialogs.answers = {Answer::Yes};
    form->cmdBackUp_Click();
    EXPECT_TRUE(QFile::exists(folderPath() + "ACC" + later.toString("ddMMyyyyHHmmss")));

    QDir().mkpath(SCREENS_DIR);
    form->grab().save(QStringLiteral(SCREENS_DIR) + "/frmNewDBBackup.png");
}

TEST_F(BackupTest, RefusalsAndFailures)
{
    {
        // No folder: the message, even before any DSN.
        frmNewDBBackup form;
        form.setAttribute(Qt::WA_DeleteOnClose, false);
        form.Form_Load();
        EXPECT_EQ(form.cboDatasource->currentText(), "ZEPHRA");
        EXPECT_FALSE(form.cmdBackUp->isEnabled());
        form.cmdBackUp_Click();
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.last().message.text, "Select Back Path ");
        EXPECT_EQ(dialogs.last().message.icon, Icon::Critical);
        // Changing the database list with no connection is refused with a clear message.
        form.show();
        dialogs.clear();
        journey::type(&form, "cmbDBFile", "ACC");
        journey::key(form.cmbDBFile, Qt::Key_Return);
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.last().message.text, "No database connection is open: pick a DSN first.");
    }
    dialogs.clear();
    {
        auto form = readyForm();
        const auto files = QDir(folder.path()).entryList(QDir::Files);
        dialogs.answers = {Answer::No}; // No changes nothing
        form->cmdBackUp_Click();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), files);
        EXPECT_EQ(form->lblNotes->text(), QString());
        // Cancelling the picker keeps the folder.
        dialogs.folders.clear();
        form->cmdnewpath_Click();
        EXPECT_EQ(form->txtBackUpPath->text(), folderPath());
        // A database the server does not know leaves the file boxes as they were.
        const QString mdf = form->txtMDFPath->text();
        form->cmbDBFile->setEditText("NOSUCHDB");
        form->cmbDBFile_Change();
        EXPECT_EQ(form->txtMDFPath->text(), mdf);
        EXPECT_EQ(form->cboDatasource->currentText(), QString()); // the DSN no longer describes it
        form->cmbDBFile->setEditText("ACC");
        form->cmbDBFile_Change();
        // The check fails: the issued-at time is long after the backup started.
        const QDateTime skew = QDateTime::currentDateTime().addSecs(3600);
        platform::setClockForTests([&] { return skew; });
        dialogs.clear();
        dialogs.answers = {Answer::Yes};
        form->cmdBackUp_Click();
        EXPECT_EQ(dialogs.last().message.text, "BackUp Failed, cannot Proceed ");
        EXPECT_EQ(form->lblNotes->text(), "Backup Failed...");
        platform::setClockForTests({});
        // A folder the server cannot write: the server's error, under cmdBackUp_Click.
        form->backupFolder = folderPath() + "no/such/folder/";
        dialogs.clear();
        dialogs.answers = {Answer::Yes};
        journey::click(form.get(), "cmdBackUp");
        EXPECT_TRUE(dialogs.last().message.text.contains(" occurred in cmdBackUp_Click of frmNewDBBackup"));
        EXPECT_TRUE(dialogs.last().message.text.contains("Cannot open backup device"));
    }
    dialogs.clear();
    {
        // Another machine: disabled after the DSN click, until a folder is picked.
        frmNewDBBackup form;
        form.setAttribute(Qt::WA_DeleteOnClose, false);
        form.Form_Load();
        form.cboDatasource->setEditText("REMOTE");
        form.selection->select();
        EXPECT_EQ(form.txtServerName->text(), "OTHERMACH");
        EXPECT_FALSE(form.cmdBackUp->isEnabled());
        dialogs.folders = {folder.path()};
        form.cmdnewpath_Click();
        EXPECT_TRUE(form.cmdBackUp->isEnabled());
    }
}
