// The mobile database form as a user meets it: the mobile scripts
// downloaded, MobileApp built for one work year and backed up, and, behind
// F12, uploaded to the remote server and emptied there.
#include "JourneyFixture.h"

#include <QLabel>
#include <QPushButton>

using namespace dbmaint::framework;
using journey::click;
using journey::control;
using journey::JourneyTest;

// One test walks the whole journey, because each step needs the state the previous one left:
// scripts downloaded before the build, the build before the upload, and the upload before the
// truncate.
TEST_F(JourneyTest, MobileDatabaseIsBuiltForOneYearAndUploaded)
{
    journey::freshCustomer(120);
    auto remote = std::make_unique<dbmaint::db::Connection>();
    remote->ConnectionString = "Provider=SQLOLEDB;SERVER=REMOTESRV;Database=MobileApp;User Id=sa;Password="
        + env().remotePassword + ";";
    remote->Open();
    // The remote tables are emptied first, so after the upload their counts reflect only what this
    // test sent.
    remote->Execute("DELETE FROM Settings\nDELETE FROM PartyMaster\nDELETE FROM SaleMast\nDELETE FROM Collection\n"
                    "DELETE FROM ItemMaster");

    journey::Program program;
    QWidget* main = program.main();
    click(main, "cmdCommon");
    dialogs.passwords = {true};
    click(main, "cmdMobileData");
    QWidget* form = journey::window("frmCreateMobileData");
    ASSERT_NE(form, nullptr);
    dialogs.clear();
    dialogs.answers = {Answer::Yes};
    click(form, "cmdDownLoad");
    EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), "Over...");
    // The table box must not show the not-found text after the download.
    EXPECT_NE(control<QLineEdit>(form, "txtTable")->text(), "Not  found...");
    ASSERT_TRUE(journey::pick(control<QComboBox>(form, "cboDatasource"), "ZINST"));
    auto* years = control<QComboBox>(form, "cmbWorkYear");
    auto zinst = journey::connect("ZINST");
    // The year selected by default is the one whose ToDate is latest.
    EXPECT_EQ(years->currentText(), journey::scalar(*zinst, "SELECT TOP 1 WorkYear FROM Settings ORDER BY ToDate DESC"));
    // The last entry is taken as the oldest, so the build runs for a year other than the default.
    const QString year = years->itemText(years->count() - 1); // the oldest
    ASSERT_TRUE(journey::pick(years, year));

    dialogs.clear();
    dialogs.answers = {Answer::Yes};
    click(form, "cmdupdate");
    EXPECT_EQ(dialogs.asked.size(), 1u) << dialogs.texts().join("\n").toStdString();
    EXPECT_EQ(control<QLabel>(form, "Lblstatus")->text(), "Over....");
    const QString backup = env().tool + "/MobileApp.bak";
    EXPECT_EQ(control<QLabel>(form, "LblObject")->text(), "Mobile Database Created in " + backup);
    EXPECT_TRUE(QFile::exists(backup));
    auto mobile = journey::connect("ZEPHRA");
    mobile->Execute("USE MobileApp");
    // The mobile database holds sales of the chosen year only, and exactly as many as ZINST has
    // for that year.
    EXPECT_EQ(journey::scalar(*mobile, "SELECT count(*) FROM SaleMast WHERE WorkYear <> '" + year + "'"), "0");
    EXPECT_EQ(journey::scalar(*mobile, "SELECT count(*) FROM SaleMast"),
        journey::scalar(*zinst, "SELECT count(*) FROM SaleMast WHERE WorkYear = '" + year + "'"));

    // The remote frame: F12, Remote Server, then the upload.
    EXPECT_FALSE(control(form, "cmdRemote")->isEnabled());
    // F12 is what makes the disabled Remote Server button usable.
    journey::key(form, Qt::Key_F12);
    click(form, "cmdRemote");
    ASSERT_TRUE(control(form, "FrameRemote")->isVisible());
    journey::type(form, "cmbServerName", "REMOTESRV");
    journey::type(form, "txtPassword", env().remotePassword);
    journey::picture(form, "frmCreateMobileData");
    dialogs.clear();
    dialogs.answers = {Answer::Yes};
    click(form, "cmdConnectNew");
    // Exactly one question is asked before uploading starts.
    EXPECT_EQ(dialogs.texts(), QStringList{"Do you Want To Start Uploading Data ???"});
    EXPECT_EQ(control<QLabel>(form, "Lblstatus")->text(), "Uploading Data to Remote Server");
    for (const char* t : {"Settings", "PartyMaster", "SaleMast", "Collection", "ItemMaster"})
        EXPECT_EQ(journey::scalar(*remote, QString("SELECT count(*) FROM %1").arg(t)),
            journey::scalar(*mobile, QString("SELECT count(*) FROM %1").arg(t)))
            << t;

    // The remote truncate.
    dialogs.clear();
    dialogs.answers = {Answer::Yes};
    click(form, "cmdTrunTable");
    EXPECT_EQ(control<QLabel>(form, "Lblstatus")->text(), "Completed...");
    // The message text is streamed into the failure output, so a mismatch shows what the truncate
    // actually reported.
    EXPECT_TRUE(dialogs.last().message.text.contains("The password the server generated: ")) << dialogs.last().message.text.toStdString();
    EXPECT_EQ(journey::scalar(*remote, "SELECT count(*) FROM SaleMast"), "0");

    // An empty box stops both before anything.
    journey::type(form, "txtUserName", "");
    // The box is typed empty and then given Delete, so it holds no text before the connect is
    // tried.
    journey::key(control(form, "txtUserName"), Qt::Key_Delete);
    dialogs.clear();
    click(form, "cmdConnectNew");
    // Validation stops the connect with this single message and asks nothing else.
    EXPECT_EQ(dialogs.texts(), QStringList{"Please Provide All Details"});
}
