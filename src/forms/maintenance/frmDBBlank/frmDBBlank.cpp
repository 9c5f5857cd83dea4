/*
 * Lays out and runs the blank-database form. The constructor places the data-source boxes, the
 * backup path and the buttons, and wires each button through bind. Form_Load arms the password
 * gate and fills the data-source list. Picking a folder enables the blank button. Blanking needs
 * that folder and then a verified backup of the global database before procedures::blankDatabase
 * runs.
 */
#include "forms/maintenance/frmDBBlank/frmDBBlank.h"

#include "app/Globals.h"
#include "framework/Dialogs.h"
#include "framework/FolderPicker.h"
#include "framework/FormChrome.h"
#include "procedures/Blank.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace dbmaint::forms {

using namespace framework;

frmDBBlank::frmDBBlank(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmDBBlank"), QStringLiteral("Database Blank..."), parent)
{
    lblMode = make.label(this, "lblMode", {}, 26000, 1450, 6000, 400);
    // source.create returns the first free top below its boxes, so the backup row follows them.
    double top = source.create(make, this, 2000, 1600);
    make.label(this, "lblBackUpPath", QStringLiteral("BackUp Path"), 2000, top, 3900, 420);
    txtBackUpPath = make.textBox(this, "txtBackUpPath", 6200, top, 18800, 420, true);
    cmdBKUPPath = make.button(this, "cmdBKUPPath", QStringLiteral("&Browse"), 25200, top - 50, 4000, 520);
    top += 900;
    cmdupdate = make.button(this, "cmdupdate", QStringLiteral("&Blank DataBase"), 6200, top, 7000, 800);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&xit"), 13600, top, 5000, 800);
    LblObject = make.label(this, "LblObject", {}, 6200, top + 1100, 18000, 420);
    // Stays disabled until cmdBKUPPath_Click gets a folder.
    cmdupdate->setEnabled(false);

    SelectionVariant variant;
    variant.guard = true;
    variant.gate = PasswordKind::First;
    makeSelection(variant, source.controls(lblNotes, cmdupdate));
    objectLabel = LblObject;

    // control -> handler
    bind(cmdBKUPPath, "cmdBKUPPath_Click", [this] { cmdBKUPPath_Click(); });
    bind(cmdupdate, "CmdUpdate_click", [this] { cmdupdate_Click(); });
    bind(cmdexit, "cmdexit_Click", [this] { cmdexit_Click(); });
}

void frmDBBlank::Form_Load()
{
    selection->gateArmed = true;
    loadChrome(int(FormSetting::Full));
    lblMode->clear();
    selection->loadList();
    source.txtCompName->setText(app::globals().gComputerName);
}

void frmDBBlank::cmdBKUPPath_Click()
{
    const auto folder = pickBackupFolder(this);
    // A cancelled picker leaves the folder and the button as they were.
    if (!folder)
        return;
    backupFolder = *folder;
    // A folder that is blank after trimming keeps the button off.
    cmdupdate->setEnabled(!backupFolder.trimmed().isEmpty());
    txtBackUpPath->setText(backupFolder);
}

void frmDBBlank::cmdupdate_Click()
{
    if (backupFolder.isEmpty()) {
        MsgBox(this, QStringLiteral("Select Back Drive ant Path "), Icon::Critical);
        return;
    }
    db::Connection& connection = requireConnection();
    const QString database = app::globals().gDatabaseName;
    // An empty result means the backup was not taken or not verified, and nothing is blanked.
    const auto backup = verifiedBackup(this, connection, backupFolder, database);
    if (!backup)
        return;
    {
        // Scoped so the hourglass ends before the closing message.
        WaitCursor hourglass;
        procedures::blankDatabase(connection, database, *backup, reporter());
    }
    MsgBox(this, QStringLiteral("Database Blank Done "), Icon::Information);
}

} // namespace dbmaint::forms
