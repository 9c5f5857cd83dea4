// Picking a data source by hand, as a user does, on the main form and on the
// backup form: the arrow opens the list of every registered DSN, a pick
// selects, Return selects a typed name, Tab out selects again, and a name that
// is no data source is refused. Built twice: with several DSNs and with one
// short one (ODBC_FIXTURE_ONE_DSN).
#include "JourneyFixture.h"

#include <QLabel>

using namespace dbmaint::framework;
using journey::control;
using journey::JourneyTest;

namespace {

QStringList registered()
{
#ifdef ODBC_FIXTURE_ONE_DSN
    return {"ZEPHRA"};
#else
    return {"ZEPHRA", "REMOTE", "MASTERDSN", "BROKEN", "NOSETTINGS", "ZINST"};
#endif
}

QStringList entries(QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// The same journey on any form with the selection: `server` is the box that
// shows the server's name, `reportsErrors` whether the form says so in a
// message box (else in its status line).
void pickTypeAndRefuse(QWidget* form, ScriptedDialogs& dialogs, bool reportsErrors)
{
    auto* combo = control<QComboBox>(form, "cboDatasource");
    auto* server = control<QLineEdit>(form, "txtSQLServer");
    ASSERT_TRUE(combo && server);
    EXPECT_EQ(entries(combo), registered());

    // The arrow opens the list; a pick selects.
    ASSERT_TRUE(journey::pick(combo, "ZEPHRA"));
    EXPECT_EQ(server->text(), "LOCALSRV") << dialogs.texts().join("|").toStdString() << " notes="
                                          << control<QLabel>(form, "lblNotes")->text().toStdString()
                                          << " text=" << combo->currentText().toStdString();
    if (combo->findText("REMOTE") >= 0) {
        ASSERT_TRUE(journey::pick(combo, "REMOTE"));
        EXPECT_EQ(server->text(), "REMOTESRV");
    }

    // A typed name (in any case) and Return: selected as a pick would be. Typing
    // into the box replaces what it showed.
    server->clear();
    journey::type(form, "cboDatasource", "zephra");
    EXPECT_EQ(combo->currentText(), "zephra");
    journey::key(combo, Qt::Key_Return);
    EXPECT_EQ(server->text(), "LOCALSRV");
    EXPECT_TRUE(dialogs.asked.empty()) << dialogs.texts().join("\n").toStdString();

    // Leaving the box with Tab selects again.
    server->clear();
    combo->setFocus(Qt::TabFocusReason);
    journey::key(combo, Qt::Key_Tab);
    EXPECT_EQ(server->text(), "LOCALSRV");

    // A name that is no data source: refused clearly, the fields emptied.
    journey::type(form, "cboDatasource", "NOSUCHDSN");
    journey::key(combo, Qt::Key_Return);
    EXPECT_EQ(server->text(), QString());
    EXPECT_EQ(control<QLineEdit>(form, "txtMDFPath")->text(), QString());
    if (reportsErrors) {
        ASSERT_FALSE(dialogs.asked.empty());
        EXPECT_EQ(dialogs.last().message.text,
            "There is no data source named \"NOSUCHDSN\" on this computer. Pick one from the list.");
        EXPECT_EQ(dialogs.last().message.icon, Icon::Critical);
    } else {
        EXPECT_TRUE(dialogs.asked.empty());
        EXPECT_EQ(control<QLabel>(form, "lblNotes")->text(), "No such data source: NOSUCHDSN");
    }
}

} // namespace

TEST_F(JourneyTest, DataSourceByHandOnTheMainForm)
{
    journey::Program program;
    QWidget* main = program.main();
    EXPECT_EQ(control<QLineEdit>(main, "txtDatabase")->text(), "ACC"); // the default DSN at start
    dialogs.clear();
    pickTypeAndRefuse(main, dialogs, true);
    EXPECT_FALSE(control(main, "cmdDownloadAuto")->isEnabled());
}

TEST_F(JourneyTest, DataSourceByHandOnTheBackupForm)
{
    journey::Program program;
    QWidget* main = program.main();
    dialogs.passwords = {true};
    journey::click(main, "cmdUtils");
    journey::click(main, "cmdBackup");
    QWidget* form = journey::window("frmNewDBBackup");
    ASSERT_NE(form, nullptr);
    dialogs.clear();
    pickTypeAndRefuse(form, dialogs, false);
    EXPECT_FALSE(control(form, "cmdBackUp")->isEnabled());
}
