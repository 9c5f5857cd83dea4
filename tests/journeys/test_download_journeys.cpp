// The download forms and the script aids as a user meets them: the program
// replaced by hand (and a broken archive changing nothing), the browser
// driver that matches the installed browser, and the two aids of the menu.
#include "JourneyFixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace dbmaint::framework;
using journey::click;
using journey::control;
using journey::JourneyTest;

namespace {

// Reads the whole file. If it cannot be opened, the result is "<missing>", so a missing file never
// compares equal to an expected content.
QByteArray bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // A fatal failure here returns only from this helper. The calling test carries on, but it is
    // marked failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

TEST_F(JourneyTest, ProgramIsReplacedByHandAndTheOldOneKept)
{
    const QString folder = qEnvironmentVariable("DBMAINT_ROOT") + "/opt/zephra";
    // Starts from an empty folder so OLDEXE ends up with exactly one kept copy.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    write(folder + "/ZEPHRA09.EXE", "the old program");
    journey::Program program;
    QWidget* main = program.main();
    click(main, "cmdCommon");
    click(main, "cmdDownload");
    QWidget* form = journey::window("frmDownLoad");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(control<QLineEdit>(form, "txtProgramPath")->text(), folder);
    // Process is off until a download has supplied a new program.
    EXPECT_FALSE(control(form, "cmdProcess")->isEnabled());
    dialogs.answers = {Answer::Yes};
    click(form, "cmdDownLoad");
    EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), "Download Completed");
    EXPECT_FALSE(control<QLineEdit>(form, "txtNEWEXE")->text().isEmpty());
    dialogs.clear();
    dialogs.answers = {Answer::Yes};
    click(form, "cmdProcess");
    EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), "Process Completed...");
    EXPECT_NE(bytes(folder + "/ZEPHRA09.EXE"), "the old program");
    // The old program is moved into OLDEXE under a name matching ZEPHRA09*.EXE, and its content
    // stays intact.
    const QStringList kept = QDir(folder + "/OLDEXE").entryList({"ZEPHRA09*.EXE"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(bytes(folder + "/OLDEXE/" + kept[0]), "the old program");
    journey::picture(form, "frmDownLoad");

    // A broken archive in its place: refused, the program stays as it is.
    const QByteArray now = bytes(folder + "/ZEPHRA09.EXE");
    // A file that is not a ZIP takes the archive's name. The next Process must refuse it.
    write(folder + "/ZEPHRA09.ZIP", "not an archive");
    dialogs.clear();
    dialogs.answers = {Answer::Yes};
    click(form, "cmdProcess");
    EXPECT_TRUE(dialogs.last().message.text.contains("cannot be opened or holds no ZEPHRA09.EXE"))
        << dialogs.last().message.text.toStdString();
    // The program installed by the first Process is left byte for byte.
    EXPECT_EQ(bytes(folder + "/ZEPHRA09.EXE"), now);
}

TEST_F(JourneyTest, BrowserDriverMatchingTheInstalledBrowserLandsExecutable)
{
    const QString apps = qEnvironmentVariable("DBMAINT_ROOT") + "/opt/wg/app";
    QDir(apps).removeRecursively();
    QDir().mkpath(apps);
    // A browser that says its version, first on the search path.
    QTemporaryDir bin;
    // A script named like the browser that prints a version string, which the form reads.
    write(bin.filePath("google-chrome"), "#!/bin/sh\necho 'Google Chrome 120.0.6099.109'\n");
    QFile::setPermissions(bin.filePath("google-chrome"), QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // Putting the folder first on PATH makes this script the one that is found.
    qputenv("PATH", bin.path().toUtf8() + ":" + path);
    journey::Program program;
    QWidget* main = program.main();
    click(main, "cmdCommon");
    click(main, "cmdChromeDriver");
    QWidget* form = journey::window("frmChromeDriver");
    // PATH is restored right after the form opens. The version must already have been read at that
    // point, as the checks below show.
    qputenv("PATH", path);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(control<QLineEdit>(form, "txtChver")->text(), "120.0.6099.109");
    EXPECT_EQ(control<QComboBox>(form, "cmbVersion")->currentText(), "120.0.6099.109");
    EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), "Please Select Version and Click DownLoad");
    dialogs.answers = {Answer::Yes};
    click(form, "cmdDownLoad");
    EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), "Process Completed...");
    const QFileInfo driver(apps + "/ChromeDriver.exe");
    ASSERT_TRUE(driver.exists());
    // The downloaded driver must be executable, not just present.
    EXPECT_TRUE(driver.isExecutable());
    journey::picture(form, "frmChromeDriver");
}

TEST_F(JourneyTest, ScriptAidsWriteTheirFiles)
{
    // Copies the kit's table script and the text file into the tool folder; the two menu aids
    // below write their files there.
    QFile::copy(QStringLiteral(PRODUCT_KIT) + "/Script(Tables).sql", env().tool + "/Script(Tables).sql");
    QFile::copy(QStringLiteral(PRODUCT_KIT) + "/DTEZEPHRA.txt", env().tool + "/DTEZEPHRA.txt");
    journey::Program program;
    QWidget* main = program.main();
    click(main, "Command1");
    EXPECT_EQ(dialogs.last().message.text, "New File Generated...");
    // NewScript.Sql must begin with the UTF-16 little-endian byte order mark, FF FE.
    EXPECT_TRUE(bytes(env().tool + "/NewScript.Sql").startsWith("\xFF\xFE"));
    // The advanced utilities ask for a password. One acceptance is queued.
    dialogs.passwords = {true};
    click(main, "cmdUtils");
    click(main, "cmdListSp");
    // SPDetails.txt starts with the first stored procedure's name and a CRLF.
    EXPECT_TRUE(bytes(env().tool + "/SPDetails.txt").startsWith("GetParty\r\n"));
    click(main, "cmdUpdates");
    EXPECT_TRUE(control<QPlainTextEdit>(main, "txtInfo")->toPlainText().contains("PartyBalanceView"));
}

TEST_F(JourneyTest, EveryButtonOfTheMenuIsWired)
{
    journey::Program program;
    QWidget* main = program.main();
    // Looks at every push button in the three menu frames. Only the four named below may start out
    // disabled.
    for (const char* frame : {"FrameUpdate", "Framecommon", "Frameadvance"})
        for (QPushButton* b : control(main, frame)->findChildren<QPushButton*>()) {
            const QString name = b->objectName();
            if (name == "cmdDownloadAuto" || name == "cmdInstall" || name == "cmdPreview" || name == "cmdCancelWork")
                continue; // these follow the version check, a download, a transfer
            EXPECT_TRUE(b->isEnabled()) << name.toStdString();
        }
}
