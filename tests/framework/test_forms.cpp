// The shared form framework driven offscreen: layout scaling, the password
// forms and gates, and the data source selection against tsqlite through
// real ODBC.
#include "OdbcFixture.h"
#include "ScriptedDialogs.h"

#include "app/Globals.h"
#include "common/platform/Clock.h"
#include "framework/DataSourceSelection.h"
#include "framework/FormBase.h"
#include "framework/FormChrome.h"
#include "framework/Layout.h"
#include "framework/MaintenanceForm.h"
#include "common/db/DbError.h"
#include "framework/PasswordForms.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace dbmaint;
using namespace dbmaint::framework;

namespace {

// A maintenance form with the selection's controls and an action button.
class HostForm : public FormBase {
public:
    // loadChrome is called only after every control exists and after the selection has been given
    // its controls.
    explicit HostForm(SelectionVariant variant)
        : FormBase(QStringLiteral("frmHost"), QStringLiteral("Host"))
    {
        cboDatasource = make.combo(this, "cboDatasource", 1000, 1500, 8000, 420);
        txtDatabase = make.textBox(this, "txtDatabase", 1000, 2100, 8000, 420, true);
        txtSQLServer = make.textBox(this, "txtSQLServer", 1000, 2700, 8000, 420, true);
        txtServerName = make.textBox(this, "txtServerName", 1000, 3300, 8000, 420, true);
        txtMDFPath = make.textBox(this, "txtMDFPath", 1000, 3900, 8000, 420, true);
        txtMDFFileName = make.textBox(this, "txtMDFFileName", 1000, 4500, 8000, 420, true);
        txtLDFPath = make.textBox(this, "txtLDFPath", 1000, 5100, 8000, 420, true);
        txtLDFFileName = make.textBox(this, "txtLDFFileName", 1000, 5700, 8000, 420, true);
        cmdupdate = make.button(this, "cmdupdate", QStringLiteral("Go"), 1000, 6300, 3000, 600);
        // This box is not in the selection's list. The gate test uses it as a focus target away
        // from the combo box.
        other = make.textBox(this, "txtOther", 1000, 7000, 3000, 420);
        selection = new DataSourceSelection(this, variant,
            {cboDatasource, lblNotes, txtDatabase, txtSQLServer, txtServerName, txtMDFPath, txtMDFFileName, txtLDFPath,
                txtLDFFileName, cmdupdate});
        loadChrome();
    }
    // The combo box's edit text is set instead of choosing an item. This lets a blank or unlisted
    // name reach select() too.
    void pick(const QString& dsn)
    {
        cboDatasource->setEditText(dsn);
        selection->select();
    }
    QComboBox* cboDatasource;
    QLineEdit *txtDatabase, *txtSQLServer, *txtServerName, *txtMDFPath, *txtMDFFileName, *txtLDFPath, *txtLDFFileName;
    QLineEdit* other;
    QPushButton* cmdupdate;
    DataSourceSelection* selection;
};

// A form of the operation layer whose buttons' handlers fail in every way an
// operation can.
class TrapForm : public MaintenanceForm {
public:
    // Each button fails in its own way: cmdDb throws a DbError with two records, cmdRefuse refuses
    // through requireConnection, cmdOther throws a plain runtime_error, and cmdLong clicks another
    // button while it runs.
    TrapForm()
        : MaintenanceForm(QStringLiteral("frmTrap"), QStringLiteral("Trap"))
    {
        cmdDb = make.button(this, "cmdDb", QStringLiteral("Db"), 1000, 1500, 3000, 600);
        cmdRefuse = make.button(this, "cmdRefuse", QStringLiteral("Refuse"), 1000, 2300, 3000, 600);
        cmdOther = make.button(this, "cmdOther", QStringLiteral("Other"), 1000, 3100, 3000, 600);
        cmdLong = make.button(this, "cmdLong", QStringLiteral("Long"), 1000, 3900, 3000, 600);
        // The timing is started inside cmdDb's handler, so the test can see whether the trap ends
        // it (TimingFlag "N").
        timing.create(make, this, 6000, 1500);
        bind(cmdDb, "cmdDb_Click", [this] {
            timing.start();
            // The wait cursor is still in place when the exception leaves. The test then checks
            // that no override cursor is left after the report.
            WaitCursor hourglass;
            // Each of the two records' messages shows up on its own line in the report, as the
            // first check in the trap test expects.
            throw db::DbError({{"42S02", 208, "Invalid object name 'x'."}, {"01000", 0, "The statement ended."}});
        });
        bind(cmdRefuse, "cmdRefuse_Click", [this] { requireConnection(); });
        bind(cmdOther, "cmdOther_Click", [] { throw std::runtime_error("disk full"); });
        bind(cmdLong, "cmdLong_Click", [this] {
            ++longRuns;
            // A click on another button while this runs is not taken.
            QTest::mouseClick(cmdOther, Qt::LeftButton);
            QApplication::processEvents();
        });
        loadChrome();
    }
    void Form_Load() override {}
    // The handler name is recorded instead of resetting anything. The test sees cmdDb and cmdOther
    // add an entry, while the refusal adds none.
    void resetAfterError(const QString& handler) override { resets << handler; }
    QPushButton *cmdDb, *cmdRefuse, *cmdOther, *cmdLong;
    QStringList resets;
    int longRuns = 0;
};

class FormsTest : public ::testing::Test {
protected:
    // The globals are reset to defaults so nothing (gPasswordOK, server names) carries over
    // between tests. The computer name is filled in again because the ZEPHRA selection expects
    // gMachineName to equal it.
    void SetUp() override
    {
        ASSERT_TRUE(odbc_fixture::environment().ok);
        app::globals() = app::Globals();
        app::globals().gComputerName = platform::computerName();
    }
    // This object answers dialogs from a script (for example `passwords`) and records each one it
    // is asked (asked, last).
    ScriptedDialogs dialogs;
};

} // namespace

TEST(Layout, ScalesFromTheDesignSizeWithTheFontRule)
{
    // The three cases fit scaling by the mean of the two ratios: for example 10 × (2.0 + 1.0) / 2
    // = 15.
    EXPECT_EQ(scaledFontSize(9, 0.85, 0.85), 6); // 7 is below 8 and becomes 6
    EXPECT_EQ(scaledFontSize(12, 1.0, 1.0), 12);
    EXPECT_EQ(scaledFontSize(10, 2.0, 1.0), 15);

    QWidget form;
    form.resize(kDesignWidth, kDesignHeight);
    auto* box = new QLineEdit(&form);
    box->setObjectName("txtBox");
    QFont f = box->font();
    f.setPointSize(12);
    box->setFont(f);
    placeDesign(box, 3236, 1485.5, 6472, 742.75); // 102, 77, 205, 38 pixels at the design size
    const QRect design = box->geometry();
    ControlLayoutTable table;
    // Only controls that exist at capture time get an entry, which is why `late` is left alone
    // later.
    CaptureLayout(&form, table);
    auto* late = new QLineEdit(&form); // added after the capture: no entry
    late->setObjectName("txtLate");
    placeDesign(late, 0, 0, 3236, 742.75);
    const QRect lateDesign = late->geometry();

    // Every later scaling works from the captured design values, not from the current geometry. So
    // doubling gives exactly twice the rectangle and 12 → 24 points, and returning to the design
    // size restores both with no drift.
    ScaleLayout(&form, table); // ratios exactly 1: nothing changes
    EXPECT_EQ(box->geometry(), design);
    form.resize(kDesignWidth * 2, kDesignHeight * 2);
    ScaleLayout(&form, table);
    EXPECT_EQ(box->geometry(), QRect(design.x() * 2, design.y() * 2, design.width() * 2, design.height() * 2));
    EXPECT_EQ(box->font().pointSize(), 24);
    EXPECT_EQ(late->geometry(), lateDesign);
    form.resize(kDesignWidth, kDesignHeight); // back to the design size: back to the design
    ScaleLayout(&form, table);
    EXPECT_EQ(box->geometry(), design);
    EXPECT_EQ(box->font().pointSize(), 12);
}

TEST_F(FormsTest, PasswordFormsAcceptTheirPasswordOrTheDailyCode)
{
    const QDateTime at(QDate(2026, 12, 5), QTime(10, 59, 0));
    QDateTime now = at;
    // The clock reads `now` by reference, so changing it later takes effect while a form is open.
    platform::setClockForTests([&] { return now; });
    // An attempt counts as accepted only when the dialog was Accepted and gPasswordOK is also set.
    // The flag is cleared first so that an earlier success cannot count.
    const auto attempt = [&](PasswordKind kind, const QString& typed) {
        app::globals().gPasswordOK = false;
        PasswordForm form(kind);
        form.show();
        QTest::keyClicks(form.txtpass, typed);
        QTest::keyClick(form.txtpass, Qt::Key_Return);
        const bool accepted = form.result() == QDialog::Accepted && app::globals().gPasswordOK;
        EXPECT_EQ(form.txtpass->echoMode(), QLineEdit::Password);
        if (!accepted) {
            EXPECT_EQ(form.txtpass->text(), QString()); // emptied for another try
        }
        return accepted;
    };
    // The First kind accepts its own text exactly: one trailing space fails. The Second kind
    // accepts a different text, and neither accepts the other's.
    EXPECT_TRUE(attempt(PasswordKind::First, "7254kord"));
    EXPECT_FALSE(attempt(PasswordKind::First, "7254kord "));
    EXPECT_EQ(dialogs.last().message.text, "Invalid Password.");
    EXPECT_EQ(dialogs.last().message.icon, Icon::Information);
    EXPECT_FALSE(attempt(PasswordKind::First, "kkvv"));
    EXPECT_TRUE(attempt(PasswordKind::Second, "kkvv"));
    EXPECT_FALSE(attempt(PasswordKind::Second, "7254kord"));
    // This code is computed for the fixed time `at`, and the Second kind accepts it like its own
    // password.
    const QString code = dailyCode(at);
    EXPECT_TRUE(attempt(PasswordKind::Second, code));
    {
        // Typed at 10:59, Ok pressed at 11:00.
        app::globals().gPasswordOK = false;
        PasswordForm form(PasswordKind::First);
        form.show();
        QTest::keyClicks(form.txtpass, code);
        now = QDateTime(QDate(2026, 12, 5), QTime(11, 0, 0));
        form.cmdok->click();
        EXPECT_FALSE(app::globals().gPasswordOK);
    }
    {
        // Change swaps the password frame for the change frame. Ok there with empty fields changes
        // nothing, and Cancel swaps the frames back. Escape then closes the form without setting
        // gPasswordOK.
        PasswordForm form(PasswordKind::First);
        EXPECT_EQ(form.windowTitle(), "Enter Password");
        form.show();
        EXPECT_TRUE(form.framepassword->isVisible());
        EXPECT_FALSE(form.frmchangepass->isVisible());
        form.cmdChange->click();
        EXPECT_TRUE(form.frmchangepass->isVisible());
        form.cmdchangeok->click(); // changes nothing
        form.cmdCancel->click();
        EXPECT_TRUE(form.framepassword->isVisible());
        app::globals().gPasswordOK = false;
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(app::globals().gPasswordOK);
    }
    // The Second kind's title ends with a space, and the check expects it exactly.
    EXPECT_EQ(PasswordForm(PasswordKind::Second).windowTitle(), "Enter Password1 ");
    // An empty function gives the real clock back to the tests that follow.
    platform::setClockForTests({});
}

TEST_F(FormsTest, GateAsksOncePerOpeningAndClosesTheFormWhenRefused)
{
    // lostFocusReselects is off, so moving focus to `other` does not run a selection in this test.
    SelectionVariant v;
    v.gate = PasswordKind::Second;
    v.lostFocusReselects = false;
    {
        HostForm form(v);
        form.selection->gateArmed = true;
        form.show();
        // The scripted answer is queued before focus reaches the combo box. The gate asks once per
        // arming, and a second focus raises no question. The question is recorded as
        // "frmpassword1".
        dialogs.passwords = {true};
        form.cboDatasource->setFocus();
        QApplication::processEvents();
        form.other->setFocus();
        form.cboDatasource->setFocus(); // a second time: no question
        QApplication::processEvents();
        EXPECT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].message.text, "frmpassword1");
        EXPECT_TRUE(form.isVisible());
    }
    {
        HostForm form(v);
        form.selection->gateArmed = true;
        form.show();
        // When the gate's password is refused, the form closes. Events are processed twice before
        // visibility is checked.
        dialogs.passwords = {false};
        form.cboDatasource->setFocus();
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_FALSE(form.isVisible());
    }
}

TEST_F(FormsTest, SelectionFillsTheFormAndTheServerDecidesTheActionButton)
{
    HostForm form({});
    form.show();
    form.selection->loadList();
    // The list holds the DSNs upper-cased, with ZEPHRA first.
    EXPECT_EQ(form.cboDatasource->count(), 6); // ZEPHRA, REMOTE, MASTERDSN, BROKEN, NOSETTINGS, ZINST (upper-cased)
    EXPECT_EQ(form.cboDatasource->itemText(0), "ZEPHRA");

    // The first pick fills the globals and the fields from the server. The button is on because
    // the server machine is this computer. REMOTE reports OTHERMACH, and the button goes off.
    form.pick("ZEPHRA");
    const auto& g = app::globals();
    EXPECT_EQ(g.gServerName, "LOCALSRV");
    EXPECT_EQ(g.gMachineName, platform::computerName());
    EXPECT_EQ(g.gDatabaseName, "ACC");
    EXPECT_EQ(form.txtSQLServer->text(), "LOCALSRV");
    EXPECT_EQ(form.txtServerName->text(), platform::computerName());
    EXPECT_EQ(form.txtMDFFileName->text(), "ACC");
    EXPECT_TRUE(form.txtMDFPath->text().endsWith("/local/DATA/ACC.mdf"));
    EXPECT_EQ(form.txtLDFFileName->text(), "ACC_log");
    EXPECT_TRUE(form.cmdupdate->isEnabled());
    EXPECT_TRUE(dialogs.asked.empty());
    ASSERT_NE(form.selection->connection(), nullptr);

    form.pick("REMOTE"); // the connection works, but the server is another machine
    EXPECT_EQ(g.gMachineName, "OTHERMACH");
    EXPECT_FALSE(form.cmdupdate->isEnabled());

    // ZEPHRA is picked again first, so the button is on. The MASTERDSN pick can then be seen to
    // leave it as it was, even though its fields and gDatabaseName became master.
    form.pick("ZEPHRA");
    form.pick("MASTERDSN"); // master: refused, the fields stay, the button as it was
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.last().message.text, "Please Exit from Program and Select DSN ");
    EXPECT_EQ(dialogs.last().message.icon, Icon::Critical);
    EXPECT_EQ(form.txtMDFFileName->text(), "master");
    EXPECT_TRUE(form.cmdupdate->isEnabled());

    // A failed open is reported as "Error: \r\n", then the messages, then " occurred in <handler>
    // of <form>\r\nContact software vendor.". The fields are emptied, but the globals keep the
    // last successful values.
    form.pick("BROKEN"); // does not open: reported, emptied, disabled; the names stay as they were
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_TRUE(dialogs.last().message.text.contains(" occurred in cboDatasource_Click of frmHost"));
    EXPECT_TRUE(dialogs.last().message.text.startsWith("Error: \r\n"));
    EXPECT_TRUE(dialogs.last().message.text.endsWith("Contact software vendor."));
    EXPECT_EQ(form.txtDatabase->text(), QString());
    EXPECT_EQ(form.txtMDFPath->text(), QString());
    EXPECT_FALSE(form.cmdupdate->isEnabled());
    EXPECT_EQ(g.gDatabaseName, "master");
}

TEST_F(FormsTest, SelectionVariants)
{
    // reportErrors off keeps failures silent. FormFields keeps the names in selection->names() and
    // leaves the globals alone. guard makes a blank combo text do nothing.
    SelectionVariant silent;
    silent.reportErrors = false;
    silent.names = SelectionVariant::Names::FormFields;
    silent.guard = true;
    silent.connectionTimeout = 0;
    HostForm form(silent);
    form.show();
    form.selection->loadList();
    app::globals().gServerName = "KEPT";
    form.pick("ZEPHRA");
    EXPECT_EQ(app::globals().gServerName, "KEPT"); // the form's own copies
    EXPECT_EQ(form.selection->names().serverName, "LOCALSRV");
    EXPECT_EQ(form.txtSQLServer->text(), "LOCALSRV");
    form.pick("BROKEN");
    EXPECT_TRUE(dialogs.asked.empty()); // silent
    EXPECT_EQ(form.txtSQLServer->text(), QString());
    form.txtSQLServer->setText("untouched");
    form.pick("   "); // guarded: an empty list text does nothing
    EXPECT_EQ(form.txtSQLServer->text(), "untouched");
}

TEST_F(FormsTest, TheTrapReportsEveryFailureOfABoundHandler)
{
    TrapForm form;
    form.show();
    // The first handler's report repeats both DbError messages in order, using the critical icon.
    // It also restores the cursor, ends the timing, and calls resetAfterError once with the
    // handler's name.
    QTest::mouseClick(form.cmdDb, Qt::LeftButton);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.last().message.text,
        "Error: \r\nInvalid object name 'x'.\r\nThe statement ended.\r\n occurred in cmdDb_Click of frmTrap\r\n"
        "Contact software vendor.");
    EXPECT_EQ(dialogs.last().message.icon, Icon::Critical);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(form.timing.TimingFlag, "N");
    EXPECT_EQ(form.resets, QStringList{"cmdDb_Click"});

    QTest::mouseClick(form.cmdOther, Qt::LeftButton);
    EXPECT_TRUE(dialogs.last().message.text.contains("disk full\r\n occurred in cmdOther_Click of frmTrap"));

    // A refusal is a plain message, not an error report.
    QTest::mouseClick(form.cmdRefuse, Qt::LeftButton);
    EXPECT_EQ(dialogs.last().message.text, "No database connection is open: pick a DSN first.");
    EXPECT_EQ(form.resets.size(), 2);

    dialogs.clear();
    // cmdLong's inner click on cmdOther runs nothing, since another operation is in progress.
    // After cmdLong returns, operationRunning is false again.
    QTest::mouseClick(form.cmdLong, Qt::LeftButton);
    EXPECT_EQ(form.longRuns, 1);
    EXPECT_TRUE(dialogs.asked.empty()); // the click on cmdOther meanwhile ran nothing
    EXPECT_FALSE(MaintenanceForm::operationRunning());
}
