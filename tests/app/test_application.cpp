// The main form driven offscreen against tsqlite: start-up, keys, the blink,
// the advanced utilities' gate; and pictures of the forms for people to see.
#include "OdbcFixture.h"
#include "ScriptedDialogs.h"

#include "app/Application.h"
#include "app/Globals.h"
#include "app/frmLoading.h"
#include "app/frmmain.h"
#include "common/db/Connection.h"
#include "common/db/Recordset.h"
#include "framework/PasswordForms.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace dbmaint;
using namespace dbmaint::framework;

namespace {

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(odbc_fixture::environment().ok);
        // Resetting to a default-constructed Globals discards values left by an earlier test, such
        // as settings or a daily code, before any form reads them.
        app::globals() = app::Globals();
        // A fixed style keeps the button and box colours checked below, and the saved pictures,
        // independent of the platform's default style.
        QApplication::setStyle(QStyleFactory::create("Fusion"));
    }
    // Answers queued here are used up by the form's prompts in order, and each prompt shown is
    // recorded in asked, so a test can check both what was asked and what was chosen.
    ScriptedDialogs dialogs;
};

// Reads the first GlobalSetting row of the ZEPHRA database as "db/app", for example
// "13.5000/5.0000", so the F10 reset can be checked in the database itself.
QString globalSettingVersions()
{
    db::Connection c;
    c.ConnectionString = "DSN=ZEPHRA;Trusted_connection=Yes";
    c.Open();
    db::Recordset rs;
    rs.Open("SELECT CurrentDBVersion, CurrentAppVersion FROM GlobalSetting", c);
    return rs.Fields(0).Value.toString() + "/" + rs.Fields(1).Value.toString();
}

void save(QWidget* w, const QString& name)
{
    QDir().mkpath(SCREENS_DIR);
    // grab renders the widget into a pixmap without a visible screen; the file is SCREENS_DIR plus
    // the given name and ".png".
    w->grab().save(QStringLiteral(SCREENS_DIR) + "/" + name + ".png");
}

} // namespace

TEST_F(MainFormTest, StartsOnTheDefaultDataSourceAndEndsWhenClosed)
{
    int rc = -1;
    bool sawMain = false;
    QTimer poll;
    // app::Main runs its own event loop and returns only when it ends, so the checks on the main
    // form must run from a timer inside that loop.
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // sawMain makes the checks run only once, on the first visible frmmain; closing it
            // then ends Main's loop with 0.
            if (auto* form = qobject_cast<app::frmmain*>(w); form && form->isVisible() && !sawMain) {
                sawMain = true;
                EXPECT_EQ(form->txtDatabase->text(), "ACC");
                EXPECT_EQ(form->cboDatasource->currentText(), "ZEPHRA");
                EXPECT_FALSE(app::frmLoading::loaded()); // the selection went through: no splash
                form->close();
            }
        }
    });
    poll.start();
    // If the form never appears, exit(99) ends the loop after 15 seconds, so the test fails on rc
    // and sawMain instead of hanging.
    QTimer::singleShot(15000, [] { QApplication::exit(99); });
    rc = app::Main(*qApp);
    EXPECT_TRUE(sawMain);
    EXPECT_EQ(rc, 0);
    // Start-up on the default data source must raise no message box at all.
    EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(MainFormTest, KeysOfTheMainForm)
{
    app::frmmain form;
    form.Form_Load();
    form.show();
    // The quote typed among the letters is expected to be dropped, leaving an edit text that ends
    // in "abc".
    QTest::keyClicks(form.cboDatasource, "ab'c");
    EXPECT_TRUE(form.cboDatasource->currentText().endsWith("abc"));

    EXPECT_FALSE(form.FrameSETURL->isVisible());
    // F12 reveals the address frame, filled with the current download and service bases; the
    // download base uses the fixture's loopback port.
    QTest::keyClick(&form, Qt::Key_F12);
    EXPECT_TRUE(form.FrameSETURL->isVisible());
    EXPECT_EQ(form.cmbDownLoadURL->currentText(), form.downloadBaseUrl);
    EXPECT_EQ(form.cmbDataURL->currentText(), form.serviceBaseUrl);
    EXPECT_EQ(form.downloadBaseUrl, QString("http://127.0.0.1:%1/DOWNLOAD").arg(odbc_fixture::environment().port));

    form.cboDatasource->setEditText("ZEPHRA");
    // ZEPHRA is selected again so the F10 reset acts on the database that globalSettingVersions
    // reads back.
    form.selection->select();
    dialogs.clear();
    QTest::keyClick(&form, Qt::Key_F10); // without Shift: nothing
    EXPECT_TRUE(dialogs.asked.empty());
    // With No, the versions must stay at 13.5000/5.0000; the second Shift+F10 with Yes sets both
    // columns to zero.
    dialogs.answers = {Answer::No};
    QTest::keyClick(&form, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.last().message.text, "Do want to RESET Version ??");
    // The prompt's default button is No, so pressing Enter alone would not reset the versions.
    EXPECT_EQ(dialogs.last().message.defaultButton, Answer::No);
    EXPECT_EQ(globalSettingVersions(), "13.5000/5.0000");
    dialogs.answers = {Answer::Yes};
    QTest::keyClick(&form, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(globalSettingVersions(), "0.0000/0.0000");

    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(MainFormTest, BlinkAndPosition)
{
    app::frmmain form;
    const auto colour = [](QPushButton* b) { return b->palette().color(QPalette::Button); };
    // With only downloadPending "Y", each Timer2 tick toggles the download button's colour, so two
    // ticks in a row give different colours.
    form.downloadPending = "Y";
    form.installPending = "N";
    form.Timer2_Timer();
    const QColor first = colour(form.cmdDownloadAuto);
    form.Timer2_Timer();
    EXPECT_NE(colour(form.cmdDownloadAuto), first);
    form.installPending = "Y";
    // Three ticks show the colours stay fixed from tick to tick once both flags are "Y".
    for (int i = 0; i < 3; ++i) {
        form.Timer2_Timer(); // both marks: the two toggles cancel out
        EXPECT_EQ(colour(form.cmdDownloadAuto), QColor(192, 255, 192));
        EXPECT_EQ(colour(form.cmdInstall), QColor(255, 192, 192));
    }
    // GetPosition gives the 1-based position of the n-th occurrence, or 0 when there are fewer: in
    // "a,b,c" the second comma is at 4 and there is no third.
    EXPECT_EQ(app::frmmain::GetPosition("a,b,c", ",", 2), 4);
    EXPECT_EQ(app::frmmain::GetPosition("a,b,c", ",", 3), 0);
    // With the last argument false the case is ignored, so "X" at 2 counts and the second match is
    // "x" at 4; with true only "x" matches and there is no second.
    EXPECT_EQ(app::frmmain::GetPosition("aXbxc", "x", 2, false), 4);
    EXPECT_EQ(app::frmmain::GetPosition("aXbxc", "x", 2, true), 0);
}

TEST_F(MainFormTest, AdvancedUtilitiesBehindThePassword)
{
    app::frmmain form;
    form.Form_Load();
    form.show();
    // The common frame is shown first, and it stays showing when the password is refused.
    form.cmdCommon_Click();
    // passwords queues the outcome of each password prompt, here a refusal.
    dialogs.passwords = {false};
    form.cmdUtils->click();
    EXPECT_FALSE(form.Frameadvance->isVisible());
    EXPECT_TRUE(form.Framecommon->isVisible());
    dialogs.passwords = {true};
    form.cmdUtils->click();
    EXPECT_TRUE(form.Frameadvance->isVisible());
    EXPECT_FALSE(form.Framecommon->isVisible());
    EXPECT_FALSE(form.FrameUpdate->isVisible());
    // The frames replace one another: showing Updates hides the advanced frame.
    form.cmdUpdates->click();
    EXPECT_TRUE(form.FrameUpdate->isVisible());
    EXPECT_FALSE(form.Frameadvance->isVisible());
}

TEST_F(MainFormTest, PicturesOfTheForms)
{
    // LoadGlobals fills the globals from the settings, so the pictures show the form as it starts
    // up.
    app::LoadGlobals();
    app::frmmain form;
    form.Form_Load();
    form.show();
    form.resize(1280, 800);
    // processEvents lets the resize and the layout take effect before the grab.
    QApplication::processEvents();
    save(&form, "frmmain");
    // The splash is a single instance; unload releases it after its picture, so later tests do not
    // find it loaded.
    auto* splash = app::frmLoading::instance();
    splash->show();
    save(splash, "frmLoading");
    app::frmLoading::unload();
    PasswordForm first(PasswordKind::First);
    first.show();
    save(&first, "frmPassword");
    PasswordForm second(PasswordKind::Second);
    second.show();
    save(&second, "frmpassword1");
    // Only the main form's picture is checked; the others are for people to look at.
    EXPECT_TRUE(QFile::exists(QStringLiteral(SCREENS_DIR) + "/frmmain.png"));
}
