/*
 * Builds a form that backs up the current database into a chosen folder and, only once that backup
 * is verified, deletes one company's work year. Selecting a data source refills the company list
 * from that source's connection. Choosing a company, or finishing typing one, refills the year
 * list. Browse stores the folder and is the only thing that enables the remove button. The remove
 * handler asks first, then checks the folder and backs up under a wait cursor. It removes nothing
 * when no backup comes back.
 */
#include "forms/maintenance/frmRemoveYear/frmRemoveYear.h"

#include "app/Globals.h"
#include "framework/Dialogs.h"
#include "framework/FolderPicker.h"
#include "framework/FormChrome.h"
#include "procedures/RemoveYear.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace dbmaint::forms {

using namespace framework;

frmRemoveYear::frmRemoveYear(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmRemoveYear"), QStringLiteral("Remove Year"), parent)
{
    lblMode = make.label(this, "lblMode", {}, 26000, 1450, 6000, 400);
    // source.create lays out the shared data-source boxes and returns the vertical position where
    // they end, so every row below is placed relative to it.
    double top = source.create(make, this, 2000, 1600);
    make.label(this, "lblCOID", QStringLiteral("Company ID"), 2000, top, 3900, 420);
    cmbCOID = make.combo(this, "cmbCOID", 6200, top, 6000, 420);
    make.label(this, "lblYear", QStringLiteral("Work Year`"), 12600, top, 3500, 420);
    cmbYear = make.combo(this, "cmbYear", 16200, top, 6000, 420);
    top += 600;
    make.label(this, "lblBackUpPath", QStringLiteral("BackUp Path"), 2000, top, 3900, 420);
    txtBackUpPath = make.textBox(this, "txtBackUpPath", 6200, top, 18800, 420, true);
    cmdnewpath = make.button(this, "cmdnewpath", QStringLiteral("&Browse"), 25200, top - 50, 4000, 520);
    top += 900;
    cmdupdate = make.button(this, "cmdupdate", QStringLiteral("&Remove Data for Selected Year"), 6200, top, 9000, 800);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&xit"), 15600, top, 5000, 800);
    top += 1100;
    make.label(this, "lblObjectCaption", QStringLiteral("OBJECT :"), 2000, top, 3900, 420);
    LblObject = make.label(this, "LblObject", {}, 6200, top, 18000, 420);
    make.label(this, "lblStatusCaption", QStringLiteral("STATUS : "), 2000, top + 600, 3900, 420);
    Lblstatus = make.label(this, "Lblstatus", {}, 6200, top + 600, 18000, 600);
    auto* frame = make.frame(this, "FrameTime", 21000, top - 1100, 8000, 1800);
    timing.create(make, frame, 150, 150);
    // The remove button stays off until cmdnewpath_Click stores a folder that is not blank.
    cmdupdate->setEnabled(false);

    SelectionVariant variant;
    variant.guard = false;
    variant.gate = PasswordKind::First;
    makeSelection(variant, source.controls(lblNotes, cmdupdate));
    // The company box is cleared before filling, so IDs from a previously selected source never
    // stay in the list.
    selection->onSelected = [this] {
        cmbCOID->clear();
        cmbCOID->addItems(procedures::companies(*selection->connection()));
    };
    objectLabel = LblObject;

    // control -> handler
    bind(cmbCOID, &QComboBox::activated, "cmbCOID_Click", [this] { cmbCOID_Click(); });
    // Clicking an entry and finishing typing in the box both run the same year refresh, so either
    // way of choosing a company gives a matching year list.
    bind(cmbCOID->lineEdit(), &QLineEdit::editingFinished, "cmbCOID_Change", [this] { cmbCOID_Change(); });
    bind(cmdnewpath, "cmdnewpath_Click", [this] { cmdnewpath_Click(); });
    bind(cmdupdate, "CmdUpdate_click", [this] { cmdupdate_Click(); });
    bind(cmdexit, "cmdexit_Click", [this] { cmdexit_Click(); });
}

void frmRemoveYear::Form_Load()
{
    selection->gateArmed = true;
    loadChrome(int(FormSetting::Full));
    lblMode->clear();
    cmdupdate->setEnabled(false);
    selection->loadList();
    source.txtCompName->setText(app::globals().gComputerName);
    Timer1->start();
}

void frmRemoveYear::cmbCOID_Change()
{
    // The years come from the current selection's connection for whatever text the company box
    // holds; the year box is cleared first so it never mixes two companies.
    const QStringList years = procedures::workYears(requireConnection(), cmbCOID->currentText());
    cmbYear->clear();
    cmbYear->addItems(years);
}

void frmRemoveYear::cmdnewpath_Click()
{
    const auto folder = pickBackupFolder(this);
    // A cancelled picker leaves the earlier folder and button state unchanged.
    if (!folder)
        return;
    backupFolder = *folder;
    // Trimming means a folder of only spaces leaves the button off.
    cmdupdate->setEnabled(!backupFolder.trimmed().isEmpty());
    txtBackUpPath->setText(backupFolder);
}

void frmRemoveYear::cmdupdate_Click()
{
    // No is the default answer, and any answer other than Yes leaves before any work starts.
    if (Ask(this,
            QStringLiteral("Program will Take First BackUp") + QStringLiteral("\r\n")
                + QStringLiteral("Then Proceed for Work Year Removal") + QStringLiteral("\r\n")
                + QStringLiteral("Do you want to continue ?"),
            Buttons::YesNo, Icon::Question, Answer::No, QStringLiteral("ZEPHRA!!"))
        != Answer::Yes)
        return;
    // This check comes after the question, so the user is told about a missing folder only after
    // agreeing to go on.
    if (backupFolder.isEmpty()) {
        MsgBox(this, QStringLiteral("Select Back path "), Icon::Critical);
        return;
    }
    db::Connection& connection = requireConnection();
    // The database to back up and clear comes from the global gDatabaseName, not from a box on the
    // form.
    const QString database = app::globals().gDatabaseName;
    showNow(LblObject, QStringLiteral("Please wait Taking Backup..."));
    std::optional<QString> backup;
    {
        WaitCursor hourglass;
        backup = verifiedBackup(this, connection, backupFolder, database);
    }
    showNow(LblObject, QString());
    // Without a verified backup the removal is never attempted.
    if (!backup)
        return;
    procedures::removeWorkYear(connection, database, cmbCOID->currentText(), cmbYear->currentText(), reporter());
    showNow(LblObject, QStringLiteral("Database UPDATED"));
    setColors(Lblstatus, QColor(), QColor(0, 255, 0));
    showNow(Lblstatus, QStringLiteral("Over...."));
    timing.TimingFlag = QStringLiteral("N");
    cmdexit->setEnabled(true);
}

} // namespace dbmaint::forms
