// Every feature as a user reaches it: the program started as main() starts
// it, then only clicks, keys and dialog answers; the effect checked where a
// user would see it (files, rows, labels).
#include "JourneyFixture.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "VendorServer.h"

using namespace dbmaint::framework;
using journey::click;
using journey::control;
using journey::JourneyTest;

TEST_F(JourneyTest, DownloadFetchesTheScriptsAndTheApplication)
{
    // The vendor offers database version 14 and program version 6, so txtInfo reports new updates
    // at start.
    env().vendor->options().dbVersion = "14";
    env().vendor->options().appVersion = "6";
    journey::Program program;
    QWidget* main = program.main();
    ASSERT_TRUE(journey::reachable(control(main, "cmdDownloadAuto")));
    EXPECT_TRUE(control<QPlainTextEdit>(main, "txtInfo")->toPlainText().contains("New Updates are available"));
    dialogs.answers = {Answer::Yes};
    click(main, "cmdDownloadAuto");
    EXPECT_EQ(dialogs.asked.front().message.text, "Do You Want To DownLoad Files ?");
    EXPECT_TRUE(QFile::exists(env().tool + "/Script(Tables).sql"));
    EXPECT_TRUE(QFile::exists(env().tool + "/Script(Sp).sql"));
    EXPECT_TRUE(QFile::exists(env().product + "/ZEPHRA09.ZIP"));
    EXPECT_NE(control<QLineEdit>(main, "txtNewTable")->text(), "Not  found...");
    EXPECT_FALSE(control<QLineEdit>(main, "txtNewAPPFile")->text().isEmpty());
    const QString log = control<QPlainTextEdit>(main, "txtInfo")->toPlainText();
    EXPECT_TRUE(log.contains(" Extracting Script Files Completed")) << log.toStdString();
    EXPECT_TRUE(log.contains(" Downloading Application.... Completed"));
    // After the download, the download button is off and the data source is locked.
    EXPECT_FALSE(control(main, "cmdDownloadAuto")->isEnabled());
    EXPECT_FALSE(control(main, "cboDatasource")->isEnabled()); // locked until the install
    journey::picture(main, "journey-frmmain-downloaded");
}

TEST_F(JourneyTest, BackupFromTheAdvancedUtilitiesRestoresToTheSameRows)
{
    QTemporaryDir folder;
    journey::Program program;
    QWidget* main = program.main();
    // The backup button stays hidden until the advanced utilities are opened with the password.
    EXPECT_FALSE(control(main, "cmdBackup")->isVisible());
    dialogs.passwords = {true};
    click(main, "cmdUtils");
    ASSERT_EQ(dialogs.asked.back().message.text, "frmPassword");
    click(main, "cmdBackup");
    QWidget* form = journey::window("frmNewDBBackup");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(journey::pick(control<QComboBox>(form, "cboDatasource"), "ZEPHRA"));
    // Picking ZEPHRA fills the database file box with ACC.
    EXPECT_EQ(control<QComboBox>(form, "cmbDBFile")->currentText(), "ACC");
    dialogs.folders = {folder.path()};
    click(form, "cmdnewpath");
    EXPECT_EQ(control<QLineEdit>(form, "txtBackUpPath")->text(), QDir(folder.path()).absolutePath() + "/");
    dialogs.answers = {Answer::Yes};
    click(form, "cmdBackUp");
    EXPECT_EQ(dialogs.asked.back().message.text, "BackUp Comleted SuccessFully");
    EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), "Backup Completed...");
    journey::picture(form, "journey-frmNewDBBackup-done");
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The backup file's name begins with the database's name.
    ASSERT_TRUE(files[0].startsWith("ACC"));

    // The file restores to a database with the same rows.
    auto c = journey::connect();
    const QString path = folder.path() + "/" + files[0];
    // The backup is restored under another name, with its ACC and ACC_log files moved into the
    // temporary folder so they do not collide with the live ACC's files.
    c->Execute("RESTORE DATABASE ACCJOURNEY FROM DISK = '" + path + "' WITH MOVE 'ACC' TO '" + folder.path()
        + "/j.mdf', MOVE 'ACC_log' TO '" + folder.path() + "/j_log.ldf'");
    for (const char* table : {"GlobalSetting", "PartyMaster", "ItemMaster"})
        EXPECT_EQ(journey::scalar(*c, QString("SELECT count(*) FROM ACCJOURNEY.dbo.%1").arg(table)),
            journey::scalar(*c, QString("SELECT count(*) FROM ACC.dbo.%1").arg(table)))
            << table;
    // Removes the restored copy.
    c->Execute("DROP DATABASE ACCJOURNEY");

    // Exit closes the form.
    click(form, "cmdexit");
    // Waits up to 3000 ms for the form to disappear.
    EXPECT_TRUE(journey::waitFor([] { return journey::window("frmNewDBBackup", 0) == nullptr; }, 3000));
}

TEST_F(JourneyTest, SingleDownloadsFromTheCommonUtilities)
{
    journey::Program program;
    QWidget* main = program.main();
    click(main, "cmdCommon");
    dialogs.answers = {Answer::Yes};
    click(main, "cmdTVQS");
    EXPECT_TRUE(QFile::exists(env().tool + "/TeamViewerQS.EXE"));
    EXPECT_EQ(control<QLabel>(main, "lblNotes")->text(), "Download Completed");
    dialogs.answers = {Answer::Yes};
    click(main, "cmdDownUtil");
    EXPECT_TRUE(QFile::exists(env().tool + "/DBMAINT.ZIP"));
    EXPECT_EQ(control<QLabel>(main, "lblNotes")->text(), "Download Completed,Extract ZIP File");
    // No leaves everything as it was.
    QFile::remove(env().tool + "/TeamViewerQS.EXE");
    // With No as the answer, the file removed just before must not come back.
    dialogs.answers = {Answer::No};
    click(main, "cmdTVQS");
    EXPECT_FALSE(QFile::exists(env().tool + "/TeamViewerQS.EXE"));
}

TEST_F(JourneyTest, F12ShowsTheAddressesAndSetChangesWhereDownloadsComeFrom)
{
    env().vendor->options().dbVersion = "14";
    journey::Program program;
    QWidget* main = program.main();
    EXPECT_FALSE(control(main, "FrameSETURL")->isVisible());
    journey::key(main, Qt::Key_F12);
    ASSERT_TRUE(control(main, "FrameSETURL")->isVisible());
    // Port 1 on the local machine, where nothing answers.
    const QString dead = "http://127.0.0.1:1/DOWNLOAD";
    journey::type(main, "cmbDownLoadURL", dead);
    click(main, "cmdDownLoadSET");
    EXPECT_EQ(control<QLineEdit>(main, "txtDloadURL")->text(), dead);
    // The next download asks the new address (where nothing answers).
    dialogs.answers = {Answer::Yes};
    click(main, "cmdDownloadAuto");
    EXPECT_TRUE(control<QPlainTextEdit>(main, "txtInfo")->toPlainText().contains(" Downloading Script failed..."));
    EXPECT_FALSE(QFile::exists(env().tool + "/Script(Tables).sql"));
}

TEST_F(JourneyTest, CancelBesideTheProgressStopsADownloadAndLeavesNoFile)
{
    env().vendor->options().dbVersion = "14";
    journey::Program program;
    QWidget* main = program.main();
    auto* cancel = control<QPushButton>(main, "cmdCancelWork");
    EXPECT_FALSE(cancel->isVisible());
    // The delay keeps the download running long enough for the timer to find Cancel.
    env().vendor->options().delayMs = 4000; // the server takes its time
    bool pressed = false;
    QTimer watcher;
    // Fires every 20 ms while click() is still busy with the download, and presses Cancel once, as
    // soon as it can be reached.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!pressed && journey::reachable(cancel)) {
            pressed = true;
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    });
    watcher.start(20);
    dialogs.answers = {Answer::Yes};
    click(main, "cmdDownloadAuto");
    watcher.stop();
    // The delay is reset so later downloads in this test are not slowed.
    env().vendor->options().delayMs = 0;
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(control<QPlainTextEdit>(main, "txtInfo")->toPlainText().contains(" Downloading Script failed..."));
    // The tool folder is empty: the cancelled download left no partial file.
    EXPECT_EQ(QDir(env().tool).entryList(QDir::Files), QStringList());
    EXPECT_FALSE(cancel->isVisible()); // gone with the operation
}

TEST_F(JourneyTest, ArchivesAreCheckedAgainstTheirPublishedChecksums)
{
    env().vendor->options().dbVersion = "14";
    // A second server whose checksum for the script archive is wrong, and
    // scripts from an earlier download in the tool folder.
    QTemporaryDir served;
    for (const QString& f : QDir(QStringLiteral(PRODUCT_KIT) + "/served").entryList(QDir::Files))
        QFile::copy(QStringLiteral(PRODUCT_KIT) + "/served/" + f, served.filePath(f));
    QFile wrong(served.filePath("Script.zip.sha256"));
    ASSERT_TRUE(wrong.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 64 'a's in the sha256 file's format. This cannot be Script.zip's real digest.
    wrong.write(QByteArray(64, 'a') + "  Script.zip\n");
    wrong.close();
    vendor::VendorOptions o;
    o.dbVersion = "14";
    vendor::VendorServer bad(served.path().toStdString(), o);
    // The second server runs on its own port. Only programs pointed at it with F12 use it.
    const int port = bad.start();
    QFile earlier(env().tool + "/Script(Tables).sql");
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    // Known content. The failed check must leave it in place.
    earlier.write("earlier scripts");
    earlier.close();

    journey::Program program;
    QWidget* main = program.main();
    journey::key(main, Qt::Key_F12);
    journey::type(main, "cmbDownLoadURL", QString("http://127.0.0.1:%1/DOWNLOAD").arg(port));
    click(main, "cmdDownLoadSET");
    dialogs.answers = {Answer::Yes};
    click(main, "cmdDownloadAuto");
    const QString log = control<QPlainTextEdit>(main, "txtInfo")->toPlainText();
    EXPECT_TRUE(log.contains("does not match its published checksum: published " + QString(64, 'a') + ", received "))
        << log.toStdString();
    QFile kept(env().tool + "/Script(Tables).sql");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier scripts");
    // With the archive refused, Install stays off.
    EXPECT_FALSE(control(main, "cmdInstall")->isEnabled());

    // From the real server the archive is checked and taken; without a checksum, taken and said so.
    journey::Program again;
    QWidget* second = again.main();
    dialogs.answers = {Answer::Yes};
    click(second, "cmdDownloadAuto");
    EXPECT_TRUE(control<QPlainTextEdit>(second, "txtInfo")->toPlainText().contains(
        " The archive Script.zip is checked against its published checksum "));
    // Without its checksum file, the second server serves Script.zip unchecked. The third program
    // must say so and still extract it.
    QFile::remove(served.filePath("Script.zip.sha256"));
    journey::Program third;
    QWidget* last = third.main();
    journey::key(last, Qt::Key_F12);
    journey::type(last, "cmbDownLoadURL", QString("http://127.0.0.1:%1/DOWNLOAD").arg(port));
    click(last, "cmdDownLoadSET");
    dialogs.answers = {Answer::Yes};
    click(last, "cmdDownloadAuto");
    const QString unchecked = control<QPlainTextEdit>(last, "txtInfo")->toPlainText();
    EXPECT_TRUE(unchecked.contains(" The archive Script.zip was not checked: the server publishes no checksum for it."))
        << unchecked.toStdString();
    EXPECT_TRUE(unchecked.contains(" Extracting Script Files Completed"));
}
