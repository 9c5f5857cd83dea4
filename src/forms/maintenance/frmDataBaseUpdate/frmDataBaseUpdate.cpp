/*
 * Lays out and runs the database update form. The constructor places the data-source boxes, the
 * script dates, the backup controls, a timing frame, a progress bar, four repair buttons and a
 * hidden URL frame, then binds every button. Form_Load fills the lists, shows the script dates and
 * opens the default data source. An update needs a backup folder and a Yes answer. It may back up
 * first, then plans, rebuilds a master database from the table and procedure scripts, copies the
 * data with triggers off, records the script dates and swaps the databases. Preview reports the
 * same work without changing anything.
 */
#include "forms/maintenance/frmDataBaseUpdate/frmDataBaseUpdate.h"

#include "app/Globals.h"
#include "app/Settings.h"
#include "app/update/VersionCheck.h"
#include "common/files/Files.h"
#include "common/platform/Clock.h"
#include "common/platform/Paths.h"
#include "framework/DataSource.h"
#include "framework/Dialogs.h"
#include "framework/FolderPicker.h"
#include "framework/FormChrome.h"
#include "procedures/Backup.h"
#include "procedures/CopyTables.h"
#include "procedures/Install.h"
#include "procedures/MasterDatabase.h"
#include "procedures/Preview.h"
#include "procedures/Swap.h"
#include "procedures/UpdateDownload.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

namespace dbmaint::forms {

using namespace framework;

namespace {
// Red marks a missing script, black a found one, green the finished update.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlack(0, 0, 0);
} // namespace

frmDataBaseUpdate::frmDataBaseUpdate(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmDataBaseUpdate"), QStringLiteral("ZEPHRA DATABSE UPDATION"), parent)
{
    lblMode = make.label(this, "lblMode", {}, 26000, 1450, 6000, 400);
    // Shared left edges of the caption column and the box column.
    const double labelX = 1500, boxX = 5600;
    const auto caption = [&](const char* name, const QString& text, double left, double top, double width = 4000) {
        make.label(this, name, text, left, top, width, 420);
    };
    caption("lblSelectDSN", QStringLiteral("Select DSN"), labelX, 1600);
    cboDatasource = make.combo(this, "cboDatasource", boxX, 1600, 7000, 420);
    caption("lblDatabase", QStringLiteral("DATABASE"), 13200, 1600, 3000);
    txtDatabase = make.textBox(this, "txtDatabase", 16300, 1600, 6000, 420, true);
    caption("lblSQLServer", QStringLiteral("SQL SERVER"), labelX, 2200);
    txtSQLServer = make.textBox(this, "txtSQLServer", boxX, 2200, 7000, 420, true);
    caption("lblServerName", QStringLiteral("SERVER NAME"), 13200, 2200, 3000);
    txtServerName = make.textBox(this, "txtServerName", 16300, 2200, 6000, 420, true);
    caption("lblCompName", QStringLiteral("Computer Name"), labelX, 2800);
    txtCompName = make.textBox(this, "txtCompName", boxX, 2800, 7000, 420, true);
    caption("lblMDF", QStringLiteral("MDF File"), labelX, 3400);
    txtMDFFileName = make.textBox(this, "txtMDFFileName", boxX, 3400, 4000, 420, true);
    txtMDFPath = make.textBox(this, "txtMDFPath", 9800, 3400, 12500, 420, true);
    caption("lblLDF", QStringLiteral("LDF File"), labelX, 4000);
    txtLDFFileName = make.textBox(this, "txtLDFFileName", boxX, 4000, 4000, 420, true);
    txtLDFPath = make.textBox(this, "txtLDFPath", 9800, 4000, 12500, 420, true);
    caption("lblTable", QStringLiteral("Table file Date"), labelX, 4600);
    txtTable = make.textBox(this, "txtTable", boxX, 4600, 5000, 420, true);
    caption("lblSp", QStringLiteral("SP File Date"), 11000, 4600, 3000);
    txtSp = make.textBox(this, "txtSp", 14100, 4600, 5000, 420, true);
    Label4 = make.label(this, "Label4", QStringLiteral("BackUp Path"), labelX, 5300, 16000, 420);
    cmdnewpath = make.button(this, "cmdnewpath", QStringLiteral("&Browse"), 18000, 5250, 4300, 520);
    ChkSkip = make.checkBox(this, "ChkSkip", QStringLiteral("Skip Backup"), boxX, 5900, 5000, 420);
    cmdupdate = make.button(this, "cmdupdate", QStringLiteral("&Update DataBase"), boxX, 6600, 4600, 750);
    cmdPreview = make.button(this, "cmdPreview", QStringLiteral("Pre&view"), 10500, 6600, 3300, 750);
    cmdDownLoad = make.button(this, "cmdDownLoad", QStringLiteral("&DownLoad"), 14100, 6600, 3900, 750);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&xit"), 18300, 6600, 4000, 750);
    caption("lblObjectCaption", QStringLiteral("OBJECT :"), labelX, 7650);
    LblObject = make.label(this, "LblObject", {}, boxX, 7650, 16700, 420);
    caption("lblStatusCaption", QStringLiteral("STATUS :"), labelX, 8250);
    Lblstatus = make.label(this, "Lblstatus", {}, boxX, 8250, 16700, 600);
    lblNew = make.label(this, "lblNew", QStringLiteral("Please Exit From Program and Restart"), boxX, 9000, 16700, 500);
    // Shown only once an update has finished.
    lblNew->setVisible(false);
    auto* frame = make.frame(this, "FrameTime", 23000, 1600, 8000, 1800);
    // The clock lives in FrameTime; cmdupdate_Click starts and stops it.
    timing.create(make, frame, 150, 150);
    makeProgress(this, boxX, 9700, 16700);

    // The four repairs.
    const double fixX = 1500, fixW = 29500;
    cmdChequeReturn = make.button(this, "cmdChequeReturn",
        QStringLiteral("&1.Update PartyCode in ChequeReturn File from SaleMast  2. DebitAmt in ChequeReturn from "
                       "Collection 3.ItemRatePer From ItemMaster in PurDetails 4. InvType in e-Invoice as 'S'   "
                       "01/05/2021"),
        fixX, 10400, fixW, 600);
    cmdUpdLMO = make.button(this, "cmdUpdLMO", QStringLiteral("&Update Sales Type in Customer Master from Sales File"),
        fixX, 11100, fixW, 600);
    cmdUpdLocal
        = make.button(this, "cmdUpdLocal", QStringLiteral("&Update Sales Type 'L' for Blank "), fixX, 11800, fixW, 600);
    cmdUpdMarketType = make.button(this, "cmdUpdMarketType",
        QStringLiteral("&Update MudiBazar/DanaBazar Ind in Customer Master from Sales File  Where First Letter of "
                       "Customer has */+"),
        fixX, 12500, fixW, 600);

    // Hidden until F12 reaches Form_KeyDown.
    FrameSETURL = make.frame(this, "FrameSETURL", 23000, 3600, 8000, 1700);
    make.label(FrameSETURL, "lblUrl", QStringLiteral("Url"), 150, 150, 1500, 400);
    cmbURL = make.combo(FrameSETURL, "cmbURL", 150, 600, 7600, 420);
    cmdSET = make.button(FrameSETURL, "cmdSET", QStringLiteral("&SET"), 150, 1100, 2400, 500);
    FrameSETURL->setVisible(false);

    SelectionVariant variant;
    variant.guard = true;
    variant.reportErrors = false;
    // Form_Load arms this gate only after the data-source list is loaded.
    variant.gate = PasswordKind::Second;
    makeSelection(variant,
        {cboDatasource, lblNotes, txtDatabase, txtSQLServer, txtServerName, txtMDFPath, txtMDFFileName, txtLDFPath,
            txtLDFFileName, cmdupdate});
    // Progress text from reporter() lands in these two labels.
    statusLabel = Lblstatus;
    objectLabel = LblObject;

    // control -> handler
    bind(cmdnewpath, "cmdnewpath_Click", [this] { cmdnewpath_Click(); });
    bind(cmdDownLoad, "cmdDownLoad_Click", [this] { cmdDownLoad_Click(); });
    bind(cmdSET, "cmdSET_Click", [this] { cmdSET_Click(); });
    bind(cmdupdate, "CmdUpdate_click", [this] { cmdupdate_Click(); });
    bind(cmdPreview, "cmdPreview_Click", [this] { cmdPreview_Click(); });
    bind(cmdexit, "cmdexit_Click", [this] { cmdexit_Click(); });
    bind(cmdChequeReturn, "cmdChequeReturn_Click", [this] { cmdChequeReturn_Click(); });
    bind(cmdUpdLMO, "cmdUpdLMO_Click", [this] { cmdUpdLMO_Click(); });
    bind(cmdUpdLocal, "cmdUpdLocal_Click", [this] { cmdUpdLocal_Click(); });
    bind(cmdUpdMarketType, "cmdUpdMarketType_Click", [this] { cmdUpdMarketType_Click(); });
}

frmDataBaseUpdate::~frmDataBaseUpdate() = default;

void frmDataBaseUpdate::Form_Load()
{
    loadChrome(int(FormSetting::Full));
    lblMode->clear();
    // Disabled until cmdnewpath_Click gets a backup folder.
    cmdupdate->setEnabled(false);
    selection->loadList();
    cboDatasource->setEditText(QStringLiteral("ZEPHRA"));
    showScriptDates();
    const app::Settings settings = app::readSettings(app::settingsFilePath());
    // Two candidate addresses: one from the vendor host, one from the update server. The first is
    // the download address until cmdSET_Click picks another.
    const QString site = QStringLiteral("http://") + settings.vendorHost + QStringLiteral("/Script.zip");
    cmbURL->addItems({site, app::updateServerUrl(settings.updateServer) + QStringLiteral("/DOWNLOAD/SCRIPT.zip")});
    downloadUrl = site;
    txtCompName->setText(app::globals().gComputerName);
    selection->gateArmed = true;
    Timer1->start();
    // The start-up connection to the default data source, last, so that a
    // default that does not open leaves the rest of the form usable.
    auto& g = app::globals();
    startup_ = openDataSource(g.gDsnName.trimmed(), 0);
    // The names read here become the globals that cmdupdate_Click and cmdPreview_Click act on.
    const ServerNames names = readServerNames(*startup_);
    g.gServerName = names.serverName;
    g.gDatabaseName = names.databaseName;
}

QString frmDataBaseUpdate::tableScript() const
{
    // The path is worked out on each call, so a download that replaces a script is used by the
    // next update or preview.
    return files::fileInFolder(platform::toolFolder(), QStringLiteral("Script(tables).sql"));
}

QString frmDataBaseUpdate::spScript() const
{
    return files::fileInFolder(platform::toolFolder(), QStringLiteral("Script(sp).sql"));
}

void frmDataBaseUpdate::showScriptDates()
{
    // Each box is set on its own: if Script(sp).sql is absent, txtSp shows "Not  found..." in red
    // while txtTable can still show its date in black.
    for (const auto& [box, file] : {std::pair{txtTable, tableScript()}, std::pair{txtSp, spScript()}}) {
        if (const auto date = app::update::fileDate(file)) {
            box->setText(*date);
            setColors(box, QColor(), kBlack);
        } else {
            box->setText(QStringLiteral("Not  found..."));
            setColors(box, QColor(), kRed);
        }
    }
}

bool frmDataBaseUpdate::Form_KeyDown(int key, Qt::KeyboardModifiers shift)
{
    // F12 shows the URL frame and is consumed; every other key goes to the base form.
    if (key == Qt::Key_F12) {
        FrameSETURL->setVisible(true);
        return true;
    }
    return MaintenanceForm::Form_KeyDown(key, shift);
}

void frmDataBaseUpdate::cmdnewpath_Click()
{
    const auto folder = pickBackupFolder(this);
    if (!folder)
        return;
    backupFolder = *folder;
    // A folder that is blank after trimming keeps the update off.
    cmdupdate->setEnabled(!backupFolder.trimmed().isEmpty());
    Label4->setText(QStringLiteral("BackUp Path ") + backupFolder);
}

void frmDataBaseUpdate::cmdSET_Click()
{
    // Only this form's later downloads use the new address; nothing is written to the settings
    // file.
    downloadUrl = cmbURL->currentText();
}

void frmDataBaseUpdate::cmdDownLoad_Click()
{
    // The script dates are refreshed only when downloadButton returns true; the lambda bases that
    // on whether the archive was transferred.
    if (downloadButton(cmdDownLoad, [&] {
            return procedures::downloadScripts(downloadUrl, platform::toolFolder(),
                app::downloadOptions(app::readSettings(app::settingsFilePath())), reporter(),
                procedures::UpdateStyle::DatabaseUpdate)
                .transferred;
        }))
        showScriptDates();
}

void frmDataBaseUpdate::cmdupdate_Click()
{
    if (backupFolder.isEmpty()) {
        MsgBox(this, QStringLiteral("Select Back Drive ant Path "), Icon::Critical);
        return;
    }
    // No is the default answer, so pressing Enter cancels.
    if (Ask(this,
            QStringLiteral("You Should Take BackUp First") + QStringLiteral("\r\n")
                + QStringLiteral("Then Proceed for DATABASE UPDATION") + QStringLiteral("\r\n")
                + QStringLiteral("Do you want to continue ?"),
            Buttons::YesNo, Icon::Question, Answer::No, QStringLiteral("ZEPHRA!!"))
        != Answer::Yes)
        return;
    db::Connection& working = requireConnection();
    // The clock starts before the backup, so the time shown covers the whole update.
    timing.start();
    auto& g = app::globals();
    // With Skip Backup checked, no backup is tried; with no database name, only the message is
    // shown and the update continues.
    if (!ChkSkip->isChecked()) {
        if (g.gDatabaseName.isEmpty()) {
            MsgBox(this, QStringLiteral("Please Select File"), Icon::Critical);
        } else {
            // A failed backup is reported, and the update goes on: the old
            // database's files are kept by the swap all the same.
            trapped(QStringLiteral("CmdUpdate_click"),
                [&] { procedures::sub_Backup(working, backupFolder, g.gDatabaseName, g.gDatabaseName.trimmed()); });
        }
    }
    // From here no second update, preview or data-source change can start; later paths re-enable
    // only Exit.
    for (QWidget* w : {static_cast<QWidget*>(cmdupdate), static_cast<QWidget*>(cmdPreview),
             static_cast<QWidget*>(cmdexit), static_cast<QWidget*>(cboDatasource)})
        w->setEnabled(false);
    const QString db = g.gDatabaseName.trimmed();
    const auto style = procedures::UpdateStyle::DatabaseUpdate;
    // An empty plan ends the handler here.
    const auto plan = procedures::planUpdate(working, db, platform::now(), reporter(), style);
    if (!plan)
        return;
    // When the backup is skipped, an empty folder is passed in place of the picked one.
    procedures::checkUpdatePossible(working, *plan, ChkSkip->isChecked() ? QString() : backupFolder);
    // The rebuilt master comes with its own connection. This handler owns it until the reset after
    // the swap.
    std::unique_ptr<db::Connection> master = procedures::rebuildMaster(
        working, *plan, txtSQLServer->text(), g.gComputerName, tableScript(), spScript(), reporter(), style);
    // Triggers stay off on the master while the tables are copied; they come back on only after a
    // successful copy.
    procedures::setTriggers(*master, false, reporter(), style);
    // A copy that fails stops the update before the swap: the customer's
    // database stays as it is.
    if (!trapped(QStringLiteral("sub_checkFields"), [&] {
            procedures::copyTables(working, *master, db, procedures::CopyVariant::databaseUpdate(), reporter());
        })) {
        MsgBox(this,
            QStringLiteral("The data copy into ZephraMaster failed, so the databases were not swapped: %1 is as it "
                           "was, and ZephraMaster is left for inspection.")
                .arg(db),
            Icon::Critical);
        // Only Exit comes back, so the form can still be left.
        cmdexit->setEnabled(true);
        return;
    }
    procedures::setTriggers(*master, true, reporter(), style);
    // The C locale keeps both dates in dd/MM/yyyy whatever the system locale; the procedure
    // script's date is passed first, then the table script's.
    const QLocale c = QLocale::c();
    procedures::recordScriptDates(*master,
        c.toString(QFileInfo(spScript()).lastModified(), QStringLiteral("dd/MM/yyyy")),
        c.toString(QFileInfo(tableScript()).lastModified(), QStringLiteral("dd/MM/yyyy")));
    LblObject->setText(QStringLiteral("Database ") + db);
    Lblstatus->setText(QStringLiteral("ReNaming/Dettaching/Attaching"));
    // Lets the labels repaint before the long swap.
    QApplication::processEvents();
    const QString dsn = cboDatasource->currentText().trimmed();
    // swapDatabases gets a way to reopen the data source named in the combo, with 20 as the
    // timeout argument.
    procedures::swapDatabases(working, *master, *plan, reporter(), style, [dsn] { return openDataSource(dsn, 20); });
    // The master connection is closed and released once the swap is done.
    master->Close();
    master.reset();
    LblObject->setText(QStringLiteral("Database UPDATE"));
    setColors(Lblstatus, QColor(), kGreen);
    // The final status is shown at 20 points.
    QFont big = Lblstatus->font();
    big.setPointSize(20);
    Lblstatus->setFont(big);
    Lblstatus->setText(QStringLiteral("Over...."));
    lblNew->setVisible(true);
    timing.stop();
    cmdexit->setEnabled(true); // the user is to restart the program
}

void frmDataBaseUpdate::cmdPreview_Click()
{
    db::Connection& working = requireConnection();
    const QDateTime at = platform::now();
    procedures::PreviewRequest request;
    request.live = app::globals().gDatabaseName;
    // As in the update, a checked Skip Backup means no backup folder.
    request.backupFolder = ChkSkip->isChecked() ? QString() : backupFolder;
    request.tablesScript = tableScript();
    request.proceduresScript = spScript();
    request.at = at;
    request.variant = procedures::CopyVariant::databaseUpdate();
    request.heading
        = {QStringLiteral("Table file date: ") + txtTable->text(), QStringLiteral("SP file date: ") + txtSp->text()};
    // A missing folder is listed as a refusal in the preview instead of stopping it.
    if (backupFolder.isEmpty())
        request.refusals << QStringLiteral("Select Back Drive ant Path ");
    LblObject->setText(QStringLiteral("Preview"));
    WaitCursor wait;
    const procedures::Preview preview = procedures::previewUpdate(working, request, reporter());
    const QString file
        = procedures::writeToolReport(platform::toolFolder(), QStringLiteral("Preview-"), preview.text, at);
    LblObject->clear();
    MsgBox(this, preview.summary() + QStringLiteral("\r\n\r\nThe whole preview is in ") + file,
        preview.obstacles.isEmpty() ? Icon::Information : Icon::Exclamation, QStringLiteral("Preview"));
}

void frmDataBaseUpdate::resetAfterError(const QString&)
{
    // Whatever failed, the form can still be left.
    cmdexit->setEnabled(true);
}

void frmDataBaseUpdate::runFix(const procedures::DataFix& fix, bool notes)
{
    db::Connection& working = requireConnection();
    if (notes)
        showNow(lblNotes, QStringLiteral("Please Wait...."));
    // Clears lblNotes on every way out, including an exception from runDataFix, but only if the
    // note was shown.
    struct Clear {
        QLabel* label;
        bool on;
        ~Clear()
        {
            if (on)
                label->clear();
        }
    } clear{lblNotes, notes};
    // One count per entry the fix returns; counts 3, 0 and 12 appear as "3, 0, 12".
    const QList<long> rows = procedures::runDataFix(working, fix);
    QStringList counts;
    for (long n : rows)
        counts << QString::number(n);
    MsgBox(this, fix.message + QStringLiteral("\r\n\r\nRows changed: ") + counts.join(QStringLiteral(", ")),
        Icon::Information);
}

void frmDataBaseUpdate::cmdChequeReturn_Click()
{
    // Only this fix shows the "Please Wait" note.
    runFix(procedures::chequeReturnFix(), true);
}

void frmDataBaseUpdate::cmdUpdLMO_Click()
{
    runFix(procedures::salesTypeFix(), false);
}

void frmDataBaseUpdate::cmdUpdLocal_Click()
{
    runFix(procedures::localSalesTypeFix(), false);
}

void frmDataBaseUpdate::cmdUpdMarketType_Click()
{
    runFix(procedures::marketTypeFix(), false);
}

} // namespace dbmaint::forms
