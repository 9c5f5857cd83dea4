/*
 * Lays out and runs the backup form. Choosing a data source fills the server names. The onSelected
 * callback then lists the server's databases and shows the chosen one's data and log files. The
 * callback, cmbDBFile_Change and applyEnablingRule share serverName, machineName and databaseName.
 * The backup button follows that rule, though a picked folder can also enable it. cmdBackUp_Click
 * checks free space, asks, backs up under a wait cursor while timing it, and then verifies the
 * backup against the time it was issued.
 */
#include "forms/maintenance/frmNewDBBackup/frmNewDBBackup.h"

#include "app/Globals.h"
#include "common/db/Recordset.h"
#include "framework/Dialogs.h"
#include "framework/FolderPicker.h"
#include "framework/FormChrome.h"
#include "procedures/Backup.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStorageInfo>
#include <QTimer>

namespace dbmaint::forms {

using namespace framework;

frmNewDBBackup::frmNewDBBackup(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmNewDBBackup"), QStringLiteral("DATABSE Backup"), parent)
{
    lblMode = make.label(this, "lblMode", {}, 26000, 1450, 6000, 400);
    const double labelX = 2000, boxX = 6600, wide = 16000;
    const auto row = [&](const char* labelName, const QString& caption, double top) {
        make.label(this, labelName, caption, labelX, top, 4400, 420);
    };
    row("lblSelectDSN", QStringLiteral("Select DSN "), 1600);
    cboDatasource = make.combo(this, "cboDatasource", boxX, 1600, 8000, 420);
    row("lblSQLServer", QStringLiteral("SQL SERVER"), 2300);
    txtSQLServer = make.textBox(this, "txtSQLServer", boxX, 2300, 8000, 420, true);
    make.label(this, "lblServerName", QStringLiteral("SERVER NAME"), 15200, 2300, 3600, 420);
    txtServerName = make.textBox(this, "txtServerName", 18900, 2300, 6400, 420, true);
    row("lblCompName", QStringLiteral("Computer Name"), 3000);
    txtCompName = make.textBox(this, "txtCompName", boxX, 3000, 8000, 420, true);
    row("lblDatabase", QStringLiteral("DATABASE"), 3700);
    cmbDBFile = make.combo(this, "cmbDBFile", boxX, 3700, 8000, 420);
    txtDatabase = make.textBox(this, "txtDatabase", 15200, 3700, 6400, 420, true);
    txtDatabase->setVisible(false); // the database box of the selection; the list shows the database here
    row("lblMDFPath", QStringLiteral("MDF File Path"), 4400);
    txtMDFFileName = make.textBox(this, "txtMDFFileName", boxX, 4400, 5000, 420, true);
    txtMDFPath = make.textBox(this, "txtMDFPath", 11800, 4400, wide, 420, true);
    row("lblLDFPath", QStringLiteral("LDF File Path"), 5100);
    txtLDFFileName = make.textBox(this, "txtLDFFileName", boxX, 5100, 5000, 420, true);
    txtLDFPath = make.textBox(this, "txtLDFPath", 11800, 5100, wide, 420, true);
    row("lblBackUpPath", QStringLiteral("BackUp Path"), 6000);
    txtBackUpPath = make.textBox(this, "txtBackUpPath", boxX, 6000, 17000, 420, true);
    cmdnewpath = make.button(this, "cmdnewpath", QStringLiteral("&Browse"), 23800, 5950, 4000, 520);
    cmdBackUp = make.button(this, "cmdBackUp", QStringLiteral("&BackUp DataBase"), boxX, 7000, 8000, 800);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&xit"), 15200, 7000, 5000, 800);
    auto* frame = make.frame(this, "FrameTime", boxX, 8300, 8000, 1800);
    timing.create(make, frame, 150, 150);
    Timer2 = new QTimer(this);
    // Enabled later by applyEnablingRule or by picking a folder.
    cmdBackUp->setEnabled(false);

    SelectionVariant variant;
    variant.guard = true;
    variant.names = SelectionVariant::Names::FormFields;
    variant.reportErrors = false;
    variant.connectionTimeout = 0;
    variant.gate = PasswordKind::Second; // never armed: this form asks no password
    makeSelection(variant,
        {cboDatasource, lblNotes, txtDatabase, txtSQLServer, txtServerName, txtMDFPath, txtMDFFileName, txtLDFPath,
            txtLDFFileName, cmdBackUp});
    selection->onLocalTest = [](bool) {}; // the enabling rule runs after the database list
    // Runs after the selection has connected; it copies the names first because fillFiles and
    // applyEnablingRule read them.
    selection->onSelected = [this] {
        serverName = selection->names().serverName;
        machineName = selection->names().machineName;
        databaseName = selection->names().databaseName;
        // The server's databases, in its order; the DSN's database chosen.
        db::Recordset rs;
        // The list follows the order in which sys.databases returns its rows.
        rs.Open(QStringLiteral("Select NAME from sys.databases "), *selection->connection());
        // Silences the combo's own signals during the refill, so clearing it does not run
        // cmbDBFile_Click.
        cmbDBFile->blockSignals(true);
        cmbDBFile->clear();
        for (; !rs.Eof(); rs.MoveNext())
            cmbDBFile->addItem(rs.Fields(QStringLiteral("NAME")).Value.toString());
        // Shows the data source's database even if it is not among the listed names.
        cmbDBFile->setEditText(databaseName);
        cmbDBFile->blockSignals(false);
        fillFiles();
        applyEnablingRule();
    };

    // control -> handler
    bind(cmbDBFile, &QComboBox::activated, "cmbDBFile_Click", [this] { cmbDBFile_Click(); });
    bind(cmbDBFile->lineEdit(), &QLineEdit::editingFinished, "cmbDBFile_Change", [this] { cmbDBFile_Change(); });
    bind(cmdnewpath, "cmdnewpath_Click", [this] { cmdnewpath_Click(); });
    bind(cmdBackUp, "cmdBackUp_Click", [this] { cmdBackUp_Click(); });
    bind(cmdexit, "cmdexit_Click", [this] { cmdexit_Click(); });
}

void frmNewDBBackup::Form_Load()
{
    loadChrome(int(FormSetting::Full));
    lblMode->clear();
    txtCompName->setText(app::globals().gComputerName);
    selection->loadList();
    cboDatasource->setEditText(QStringLiteral("ZEPHRA")); // no connection until a DSN is picked
    Timer1->start();
}

void frmNewDBBackup::fillFiles()
{
    db::Connection& c = *selection->connection();
    // The false argument reads the data file and true reads the log. A lookup that finds nothing
    // leaves that pair of boxes unchanged.
    if (const auto rows = readDatabaseFile(c, databaseName, false)) {
        txtMDFPath->setText(rows->physicalName);
        txtMDFFileName->setText(rows->logicalName);
    }
    if (const auto log = readDatabaseFile(c, databaseName, true)) {
        txtLDFPath->setText(log->physicalName);
        txtLDFFileName->setText(log->logicalName);
    }
}

void frmNewDBBackup::applyEnablingRule()
{
    // The names are trimmed and compared in upper case: a machine "pc-01 " and a computer "PC-01"
    // match, so the button is on if a database is named.
    cmdBackUp->setEnabled(
        machineName.trimmed().toUpper() == app::globals().gComputerName.trimmed().toUpper() && !databaseName.isEmpty());
}

void frmNewDBBackup::cmbDBFile_Change()
{
    // Example: if the data source named SALES and ARCHIVE is picked, the data-source box is
    // cleared; picking SALES again leaves it.
    if (cmbDBFile->currentText() != databaseName)
        cboDatasource->setEditText(QString()); // the DSN no longer describes the chosen database
    databaseName = cmbDBFile->currentText();
    // Called for its check only; fillFiles reads through the selection's connection.
    requireConnection();
    fillFiles();
    applyEnablingRule();
}

void frmNewDBBackup::cmdnewpath_Click()
{
    const auto folder = pickBackupFolder(this);
    if (!folder)
        return; // cancelled: everything as it was
    backupFolder = *folder;
    // A picked folder enables the backup whatever applyEnablingRule last decided.
    cmdBackUp->setEnabled(!backupFolder.trimmed().isEmpty());
    txtBackUpPath->setText(backupFolder);
}

void frmNewDBBackup::cmdBackUp_Click()
{
    if (backupFolder.isEmpty()) {
        MsgBox(this, QStringLiteral("Select Back Path "), Icon::Critical);
        return;
    }
    // A backup larger than the free space of this computer's folder would
    // fail at the end; say so before it starts.
    const QStorageInfo storage(backupFolder);
    const QFileInfo dataFile(txtMDFPath->text());
    if (storage.isValid() && dataFile.exists()) {
        if (const auto problem
            = procedures::spaceProblem(backupFolder, storage.bytesAvailable(), dataFile.filePath(), dataFile.size())) {
            MsgBox(this, *problem, Icon::Critical);
            return;
        }
    }
    // No is the default answer, so pressing Enter cancels.
    if (Ask(this, QStringLiteral("Do You Want to Take BackUp ?"), Buttons::YesNo, Icon::Question, Answer::No,
            QStringLiteral("ZEPHRA!!"))
        != Answer::Yes)
        return;
    db::Connection& connection = requireConnection();
    showNow(lblNotes, QStringLiteral("Backup Started  Please Wait..."));
    timing.start();
    procedures::BackupIssued issued;
    {
        WaitCursor hourglass;
        // The listed database name is passed as is and also trimmed.
        issued = procedures::sub_Backup(
            connection, backupFolder, cmbDBFile->currentText(), cmbDBFile->currentText().trimmed());
    }
    timing.stop();
    // The check is matched to the issue time that sub_Backup returned.
    if (procedures::sub_VerifyBackup(connection, cmbDBFile->currentText(), issued.issuedAt)) {
        showNow(lblNotes, QStringLiteral("Backup Completed..."));
        MsgBox(this, QStringLiteral("BackUp Comleted SuccessFully"), Icon::Information);
    } else {
        showNow(lblNotes, QStringLiteral("Backup Failed..."));
        MsgBox(this, QStringLiteral("BackUp Failed, cannot Proceed "), Icon::Critical);
    }
}

} // namespace dbmaint::forms
