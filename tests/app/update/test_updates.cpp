// The version check, the comparison and the update download on the main form,
// against tsqlite through ODBC and the vendor stand-in on loopback.
#include "OdbcFixture.h"
#include "ScriptedDialogs.h"

#include "app/Globals.h"
#include "app/frmmain.h"
#include "app/update/VersionCheck.h"
#include "common/db/Connection.h"
#include "common/db/Recordset.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace dbmaint;
using namespace dbmaint::framework;

namespace {

// Shared fixture state: the ODBC databases, the vendor server on loopback and the product, tool
// and root folders.
odbc_fixture::Environment& env()
{
    return odbc_fixture::environment();
}

// Opens a new connection on the named DSN; the caller owns it through the returned pointer.
std::unique_ptr<db::Connection> connect(const QString& dsn = "ZEPHRA")
{
    auto c = std::make_unique<db::Connection>();
    c->ConnectionString = "DSN=" + dsn + ";Trusted_connection=Yes";
    c->Open();
    return c;
}

// Reads the new and forced columns of the first GlobalSetting row joined by "|", for example
// "14.0000|Y|5.2000|N"; the versions come back with four decimals.
QString settings(const QString& dsn = "ZEPHRA")
{
    auto c = connect(dsn);
    db::Recordset rs;
    rs.Open("SELECT NewDBVersion, ForceDBUpdate, NewAppVersion, ForceAPPUpdate FROM GlobalSetting", *c);
    QStringList v;
    for (int i = 0; i < 4; ++i)
        v << rs.Fields(i).Value.toString();
    return v.join("|");
}

// Each test starts from a known state: the vendor reply matches the databases, the tool folder is
// empty, no archive or extract folder remains and the internet check passes.
class UpdatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env().ok);
        app::globals() = app::Globals();
        vendor::VendorOptions& o = env().vendor->options();
        // Reassigning default options first clears any failure status or reply flag set by an
        // earlier test.
        o = vendor::VendorOptions();
        o.dbVersion = "13.5";
        o.appVersion = "5";
        // ACC back to "everything installed".
        for (const char* dsn : {"ZEPHRA", "REMOTE"})
            connect(QString::fromLatin1(dsn))
                ->Execute("UPDATE GlobalSetting SET CurrentDBVersion=13.5, NewDBVersion=13.5, "
                          "CurrentAppVersion=5, NewAppVersion=5, ForceDBUpdate='N', ForceAPPUpdate='N'");
        // removeRecursively then mkpath leaves an empty tool folder, so the file checks see only
        // this test's downloads.
        QDir(env().tool).removeRecursively();
        QDir().mkpath(env().tool);
        QFile::remove(env().product + "/ZEPHRA09.ZIP");
        QDir(env().product + "/TEMP_234").removeRecursively();
        // Set on every SetUp because ApplicationArchiveAndAMissingProductFolder points the
        // variable elsewhere.
        qputenv("DBMAINT_TOOL_DIR", env().tool.toUtf8());
        app::update::setInternetCheckForTests([] { return true; });
    }
    void TearDown() override
    {
        // Restored because NoUsableReplyChangesNothing makes the internet check fail.
        app::update::setInternetCheckForTests([] { return true; });
    }

    // Form_Load runs the version check on ZEPHRA; for another DSN, selecting it runs the check
    // again against that database, and prompts from both runs land in dialogs.
    std::unique_ptr<app::frmmain> mainForm(const QString& dsn = "ZEPHRA")
    {
        auto form = std::make_unique<app::frmmain>();
        form->Form_Load();
        if (dsn != "ZEPHRA") {
            form->cboDatasource->setEditText(dsn);
            form->selection->select();
        }
        return form;
    }
    ScriptedDialogs dialogs;
};

using app::update::readVersionReply;

} // namespace

TEST(VersionReply, ReadsTheWrappedObject)
{
    // The reply is a JSON array holding one object; its versions keep the vendor's text, so 14
    // reads back as "14".
    const auto r = readVersionReply(R"([{"Appversion":5.2,"Dbversion":14,"Forceappupdate":"N","Forcedbupdate":"Y"}])");
    EXPECT_EQ(r.appVersion.toString(), "5.2");
    EXPECT_EQ(r.dbVersion.toString(), "14");
    EXPECT_EQ(r.forceApp, "N");
    EXPECT_EQ(r.forceDb, "Y");
    // An empty body, plain text, an empty array, an HTML error page and broken JSON all give zero
    // versions.
    for (const char* broken : {"", "x", "[]", "<html>Service Unavailable</html>", "[{\"Appversion\":}]"}) {
        SCOPED_TRACE(broken);
        const auto b = readVersionReply(broken);
        EXPECT_TRUE(b.appVersion.isZero());
        EXPECT_TRUE(b.dbVersion.isZero());
    }
}

TEST_F(UpdatesTest, RepliesAreStoredInGlobalSetting)
{
    auto c = connect();
    EXPECT_TRUE(app::update::storeVersions(
        *c, readVersionReply(R"([{"Appversion":5.2,"Dbversion":14,"Forceappupdate":"N","Forcedbupdate":"Y"}])")));
    // Dbversion 14 is stored as 14.0000, and both flags are stored as sent.
    EXPECT_EQ(settings(), "14.0000|Y|5.2000|N");
    // Dbversion 0 with Appversion 3: only the application's columns; missing
    // force members leave the stored ones as they were.
    EXPECT_TRUE(app::update::storeVersions(*c, readVersionReply(R"([{"Appversion":3,"Dbversion":0}])")));
    EXPECT_EQ(settings(), "14.0000|Y|3.0000|N");
    // With no members nothing is stored, and storeVersions returns false.
    EXPECT_FALSE(app::update::storeVersions(*c, readVersionReply("[{}]")));
    // A hostile flag from the network is stored as text, never run; one too long for
    // its column is refused as the server refuses it, and the stored flag stays.
    EXPECT_TRUE(app::update::storeVersions(*c, readVersionReply(R"([{"Dbversion":14,"Forcedbupdate":"'"}])")));
    const auto forceDb = [&] {
        db::Recordset rs;
        rs.Open("SELECT ForceDBUpdate FROM GlobalSetting", *c);
        return rs.Fields(0).Value.toString();
    };
    EXPECT_EQ(forceDb(), "'");
    try {
        app::update::storeVersions(*c, readVersionReply(R"([{"Dbversion":14,"Forcedbupdate":"Y'--"}])"));
        ADD_FAILURE() << "a four-character flag was stored in a one-character column";
    } catch (const db::DbError& e) {
        // Native error 8152 with SQLSTATE 22001 is string truncation; the statement fails as a
        // whole, so the earlier flag is still there.
        EXPECT_EQ(e.nativeError(), 8152);
        EXPECT_EQ(e.sqlState(), "22001");
    }
    EXPECT_EQ(forceDb(), "'");
}

TEST_F(UpdatesTest, EqualVersionsAreAllGreenAndDownloadStaysOff)
{
    auto form = mainForm();
    EXPECT_TRUE(dialogs.asked.empty()) << dialogs.texts().join("\n").toStdString();
    // The new and current columns are equal, so all four boxes are green and the log holds one
    // line.
    EXPECT_EQ(form->txtNewDBVers->text(), "13.5000");
    EXPECT_EQ(form->txtCDBVers->text(), "13.5000");
    EXPECT_EQ(form->txtNewAppVers->text(), "5.0000");
    for (QLineEdit* box : {form->txtNewDBVers, form->txtCDBVers, form->txtNewAppVers, form->txtCAPPVer})
        EXPECT_EQ(box->palette().color(QPalette::Base), QColor(192, 255, 192));
    EXPECT_TRUE(form->txtInfo->toPlainText().endsWith(" All Updates are uptoDate !!!"));
    EXPECT_EQ(form->txtInfo->toPlainText().count("\n"), 0);
    EXPECT_FALSE(form->cmdDownloadAuto->isEnabled());
    // The not-found text, with its two blanks, is shown in red.
    EXPECT_EQ(form->txtCurrentSp->text(), "Not  found...");
    EXPECT_EQ(form->txtCurrentSp->palette().color(QPalette::Text), QColor(255, 0, 0));
    // The backup path is the product folder plus "AUTOBKUP/" with a trailing slash.
    EXPECT_EQ(form->txtBKUPPath->text(), env().product + "/AUTOBKUP/");
}

TEST_F(UpdatesTest, NewDatabaseVersionOnAnotherMachineIsShownButNotDownloaded)
{
    env().vendor->options().dbVersion = "14";
    env().vendor->options().forceDb = "Y";
    // On REMOTE the newer database version is logged and coloured red, but Download stays
    // disabled.
    auto form = mainForm("REMOTE");
    const QString log = form->txtInfo->toPlainText();
    EXPECT_TRUE(log.contains(" New Updates are available... Please Download and Install")) << log.toStdString();
    EXPECT_TRUE(log.contains(" Force Database Update [Mandatory]"));
    EXPECT_FALSE(log.contains(" Force APP Update [Mandatory]"));
    // The new database version is newer than the current one, so its box is red.
    EXPECT_EQ(form->txtNewDBVers->palette().color(QPalette::Base), QColor(255, 128, 128));
    EXPECT_FALSE(form->cmdDownloadAuto->isEnabled());
    EXPECT_EQ(form->downloadPending, "Y"); // the button blinks all the same
}

TEST_F(UpdatesTest, NoUsableReplyChangesNothing)
{
    const QString before = settings();
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        vendor::VendorOptions& o = env().vendor->options();
        // Variant 0 fails with HTTP 500, variant 1 sends a malformed body and variant 2 an empty
        // one; each leaves the comparison undone and GlobalSetting unchanged.
        o.failStatus = variant == 0 ? 500 : 0;
        o.malformedReply = variant == 1;
        o.emptyReply = variant == 2;
        dialogs.clear();
        auto form = mainForm();
        ASSERT_FALSE(dialogs.asked.empty());
        EXPECT_EQ(dialogs.last().message.text, "Server Error - No Data Found... ");
        EXPECT_EQ(form->txtNewDBVers->text(), QString()); // no comparison
        EXPECT_EQ(settings(), before);
    }
    env().vendor->options() = vendor::VendorOptions();
    // With the internet check failing, the form warns and then compares on the versions already
    // stored.
    app::update::setInternetCheckForTests([] { return false; });
    dialogs.clear();
    auto form = mainForm();
    ASSERT_FALSE(dialogs.asked.empty());
    // asked[0] is checked because more prompts may follow the first.
    EXPECT_EQ(dialogs.asked[0].message.text, "Internet Not Connected \r\nPlease Check...!");
    EXPECT_EQ(form->txtNewDBVers->text(), "13.5000"); // compared on what is stored
}

TEST_F(UpdatesTest, DownloadOfTheScriptsOnly)
{
    // Only the database version is newer, so Download fetches the scripts into the tool folder and
    // not the application archive.
    env().vendor->options().dbVersion = "14";
    auto form = mainForm();
    ASSERT_TRUE(form->cmdDownloadAuto->isEnabled());
    dialogs.answers = {Answer::Yes};
    form->cmdDownloadAuto_Click();
    EXPECT_TRUE(QFile::exists(env().tool + "/Script(Tables).sql"));
    EXPECT_TRUE(QFile::exists(env().tool + "/Script(Sp).sql"));
    EXPECT_FALSE(QFile::exists(env().product + "/ZEPHRA09.ZIP")); // only the database flag
    // Once the scripts are extracted, the new table script's box no longer shows the not-found
    // text.
    EXPECT_NE(form->txtNewTable->text(), "Not  found...");
    EXPECT_FALSE(form->cmdDownloadAuto->isEnabled());
    EXPECT_EQ(form->downloadPending, "N");
    EXPECT_EQ(form->installPending, "Y");
    EXPECT_TRUE(form->txtInfo->toPlainText().contains(" Extracting Script Files Completed"));
    EXPECT_EQ(form->lblNotes->text(), QString());
}

TEST_F(UpdatesTest, FailedScriptTransferKeepsInstallOff)
{
    env().vendor->options().dbVersion = "14";
    auto form = mainForm();
    // The failure is set after the form loaded, so the version check worked and only the transfer
    // gets 404; no partial Script.zip may remain.
    env().vendor->options().failStatus = 404;
    dialogs.answers = {Answer::Yes};
    form->cmdDownloadAuto_Click();
    const QString log = form->txtInfo->toPlainText();
    EXPECT_TRUE(log.contains(" Downloading Script failed...")) << log.toStdString();
    EXPECT_TRUE(log.contains(" Script.Zip File Not Found.."));
    EXPECT_FALSE(form->cmdInstall->isEnabled());
    EXPECT_EQ(form->installPending, "Y");
    EXPECT_FALSE(QFile::exists(env().tool + "/Script.zip"));
}

TEST_F(UpdatesTest, ApplicationArchiveAndAMissingProductFolder)
{
    // A newer application version downloads the archive into the product folder and extracts it
    // into TEMP_234, keeping the notes PDF.
    env().vendor->options().appVersion = "6";
    {
        auto form = mainForm();
        dialogs.answers = {Answer::Yes};
        form->cmdDownloadAuto_Click();
        EXPECT_TRUE(QFile::exists(env().product + "/ZEPHRA09.ZIP"));
        EXPECT_TRUE(QFile::exists(env().product + "/TEMP_234/NewUpdate.PDF"));
        EXPECT_FALSE(QFile::exists(env().product + "/TEMP_234/ZEPHRA09.EXE")); // looked at, then deleted
        EXPECT_FALSE(form->txtNewAPPFile->text().isEmpty());
        EXPECT_EQ(form->installPending, "Y");
    }
    // The product folder gone by the time Download is pressed.
    auto form = mainForm();
    // Changing DBMAINT_TOOL_DIR after load makes the product folder missing when Download is
    // pressed; the button keeps its state and Install stays off.
    qputenv("DBMAINT_TOOL_DIR", (env().root + "/gone/product/DBMAINT").toUtf8());
    const bool before = form->cmdDownloadAuto->isEnabled();
    dialogs.clear();
    dialogs.answers = {Answer::Yes};
    form->cmdDownloadAuto_Click();
    EXPECT_EQ(dialogs.last().message.text, "Program Path Not found,Retry");
    EXPECT_EQ(form->cmdDownloadAuto->isEnabled(), before);
    EXPECT_FALSE(form->cmdInstall->isEnabled());
}

TEST_F(UpdatesTest, SingleFilesAndTheAddressEditor)
{
    auto form = mainForm();
    // Each single-file download asks first; Yes saves the file in the tool folder and reports in
    // lblNotes.
    dialogs.answers = {Answer::Yes};
    form->cmdTVQS_Click();
    EXPECT_TRUE(QFile::exists(env().tool + "/TeamViewerQS.EXE"));
    EXPECT_EQ(form->lblNotes->text(), "Download Completed");
    dialogs.answers = {Answer::Yes};
    form->cmdDownUtil_Click();
    EXPECT_TRUE(QFile::exists(env().tool + "/DBMAINT.ZIP"));
    EXPECT_EQ(form->lblNotes->text(), "Download Completed,Extract ZIP File");
    env().vendor->options().failStatus = 404;
    dialogs.answers = {Answer::Yes};
    form->cmdTVQS_Click();
    EXPECT_EQ(form->lblNotes->text(), "Download Failed");
    dialogs.answers = {Answer::No};
    // Cleared so that answering No can be seen as an untouched, empty label.
    form->lblNotes->clear();
    form->cmdTVQS_Click();
    EXPECT_EQ(form->lblNotes->text(), QString());

    form->cmbDownLoadURL->setEditText("http://127.0.0.1:1/DOWNLOAD");
    form->cmbDataURL->setEditText("http://127.0.0.1:1/MerixService.svc");
    // cmdDownLoadSET_Click takes both combo texts as the new download and service bases.
    form->cmdDownLoadSET_Click();
    EXPECT_EQ(form->txtDloadURL->text(), "http://127.0.0.1:1/DOWNLOAD");
    EXPECT_EQ(form->serviceBaseUrl, "http://127.0.0.1:1/MerixService.svc");
}

TEST_F(UpdatesTest, ADatabaseWithoutSettingsEndsInTheRecovery)
{
    env().vendor->options().dbVersion = "14";
    auto form = mainForm();
    ASSERT_TRUE(form->cmdDownloadAuto->isEnabled());
    dialogs.clear();
    // NOSETTINGS has no GlobalSetting table, and switching to it after a successful check must
    // undo what that check enabled.
    form->cboDatasource->setEditText("NOSETTINGS");
    form->selection->select();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(dialogs.last().message.text.contains(" occurred in sub_checkNewUpdates of frmmain"));
    // Compared ignoring case, so the table name may appear in any case.
    EXPECT_TRUE(dialogs.last().message.text.contains("Invalid object name 'globalsetting'", Qt::CaseInsensitive))
        << dialogs.last().message.text.toStdString();
    // After the error the database and version boxes are empty, both buttons are off, Download is
    // grey and downloadPending is "N".
    for (QLineEdit* box : {form->txtMDFFileName, form->txtNewDBVers, form->txtCDBVers, form->txtDatabase})
        EXPECT_EQ(box->text(), QString());
    EXPECT_FALSE(form->cmdDownloadAuto->isEnabled());
    EXPECT_FALSE(form->cmdInstall->isEnabled());
    EXPECT_EQ(form->cmdDownloadAuto->palette().color(QPalette::Button), QColor(192, 192, 192));
    EXPECT_EQ(form->downloadPending, "N");
}
