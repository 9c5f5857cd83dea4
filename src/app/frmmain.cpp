/*
 * Builds and drives the main menu: menu buttons on the left, data source fields across the top,
 * and three command groups that share one rectangle, shown one at a time. The constructor lays out
 * every control in build() and then connects them in wire(); Form_Load reads the settings, fills
 * the address lists, loads the DSN list, starts the timers and selects the default data source.
 * Selecting a source runs the version check and comparison through the selection callbacks, and
 * Timer2 blinks Download and Install while their pending flags read "Y". Key presses in child
 * controls pass through eventFilter to Form_KeyDown.
 */
#include "app/frmmain.h"

#include "app/Globals.h"
#include "app/Settings.h"
#include "app/frmLoading.h"
#include "app/tools/ScriptTools.h"
#include "common/db/DbError.h"
#include "common/files/Files.h"
#include "common/platform/Clock.h"
#include "common/platform/ComputerName.h"
#include "common/platform/Paths.h"
#include "forms/downloads/frmChromeDriver.h"
#include "forms/downloads/frmDownLoad.h"
#include "forms/maintenance/frmCopySQLSystemFile/frmCopySQLSystemFile.h"
#include "forms/maintenance/frmDBBlank/frmDBBlank.h"
#include "forms/maintenance/frmDataBaseUpdate/frmDataBaseUpdate.h"
#include "forms/maintenance/frmNewDBBackup/frmNewDBBackup.h"
#include "forms/maintenance/frmRemoveYear/frmRemoveYear.h"
#include "forms/maintenance/frmmove/frmmove.h"
#include "forms/mobile/frmCreateMobileData.h"
#include "framework/Dialogs.h"
#include "framework/ErrorReport.h"
#include "framework/FormChrome.h"
#include "framework/PasswordForms.h"
#include "framework/Timing.h"
#include "procedures/Reporter.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace dbmaint::app {

using namespace framework;

// build() has to run first, because wire() binds handlers to the buttons that build() creates.
frmmain::frmmain(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmmain"), QStringLiteral("MAIN MENU"), parent)
{
    build();
    wire();
}

frmmain::~frmmain() = default;

void frmmain::build()
{
    // The menu on the left.
    cmdUpdates = make.button(this, "cmdUpdates", QStringLiteral("&Updates"), 300, 1500, 4800, 700);
    cmdCommon = make.button(this, "cmdCommon", QStringLiteral("&Common Utilities"), 300, 2300, 4800, 700);
    cmdUtils = make.button(this, "cmdUtils", QStringLiteral("&Advance Utilities"), 300, 3100, 4800, 700);
    Command1 = make.button(this, "Command1", QStringLiteral("Script Gen RD"), 300, 3900, 4800, 700);
    lblMode = make.label(this, "lblMode", QStringLiteral("Adding..."), 300, 4800, 4800, 450);
    lblPeriod = make.label(this, "lblPeriod", {}, 300, 5300, 4800, 450);
    Label1 = make.label(this, "Label1", {}, 300, 5800, 4800, 450);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&XIT"), 300, 12800, 4800, 700);

    // The data source.
    make.label(this, "lblSQLServer", QStringLiteral("SQL SERVER"), 5400, 1450, 2000, 420);
    txtSQLServer = make.textBox(this, "txtSQLServer", 7400, 1450, 6400, 420, true);
    make.label(this, "lblSelectDSN", QStringLiteral("Select DSN"), 14200, 1450, 1900, 420);
    cboDatasource = make.combo(this, "cboDatasource", 16100, 1450, 6200, 420);
    make.label(this, "lblDatabase", QStringLiteral("DATABASE"), 22700, 1450, 1900, 420);
    txtDatabase = make.textBox(this, "txtDatabase", 24600, 1450, 7400, 420, true);

    // Updates.
    FrameUpdate = make.frame(this, "FrameUpdate", 5400, 2050, 26600, 11550, QColor(135, 206, 250));
    make.label(FrameUpdate, "lblDloadURL", QStringLiteral("Download URL"), 200, 150, 2600, 400);
    txtDloadURL = make.textBox(FrameUpdate, "txtDloadURL", 2800, 150, 10200, 400, true);
    make.label(FrameUpdate, "lblDataURL", QStringLiteral("Data URL"), 13400, 150, 2000, 400);
    txtDataURL = make.textBox(FrameUpdate, "txtDataURL", 15400, 150, 10900, 400, true);

    Frame1 = make.frame(FrameUpdate, "Frame1", 200, 750, 12800, 3400, QColor(192, 255, 192));
    make.label(Frame1, "lblFileName1", QStringLiteral("File Name"), 200, 150, 2400, 400);
    txtMDFFileName = make.textBox(Frame1, "txtMDFFileName", 2600, 150, 3000, 420, true);
    txtMDFPath = make.textBox(Frame1, "txtMDFPath", 5700, 150, 6900, 420, true);
    make.label(Frame1, "lblFileName2", QStringLiteral("File Name"), 200, 750, 2400, 400);
    txtLDFFileName = make.textBox(Frame1, "txtLDFFileName", 2600, 750, 3000, 420, true);
    txtLDFPath = make.textBox(Frame1, "txtLDFPath", 5700, 750, 6900, 420, true);
    make.label(Frame1, "lblBackupPath", QStringLiteral("Backup Path"), 200, 1350, 2400, 400);
    txtBKUPPath = make.textBox(Frame1, "txtBKUPPath", 2600, 1350, 10000, 420, true);
    ChkSkip = make.checkBox(Frame1, "ChkSkip", QStringLiteral("Skip Backup"), 2600, 2050, 4000, 420);

    Frame2 = make.frame(FrameUpdate, "Frame2", 13400, 750, 12900, 3400, QColor(255, 192, 255));
    make.label(Frame2, "lblNewVersion", QStringLiteral("New Version"), 3000, 100, 3000, 380);
    make.label(Frame2, "lblCurrentVersion", QStringLiteral("Current  Version"), 7700, 100, 3400, 380);
    // Adds one caption label at the left of Frame2 and two text boxes at the given top, the new
    // value at x 3000 and the current value at x 7700, under the column headings above; returns
    // both boxes so std::tie can assign them to the matching members.
    const auto versionRow = [&](const char* caption, const char* label, const char* left, const char* right,
                                double top) -> std::pair<QLineEdit*, QLineEdit*> {
        make.label(Frame2, label, QString::fromLatin1(caption), 200, top, 2700, 400);
        return {make.textBox(Frame2, left, 3000, top, 4500, 420, true),
            make.textBox(Frame2, right, 7700, top, 5000, 420, true)};
    };
    // The rows start at 550 and are 600 apart, so the fifth row, App File, sits at 2950.
    std::tie(txtNewDBVers, txtCDBVers) = versionRow("Database", "lblDBVersion", "txtNewDBVers", "txtCDBVers", 550);
    std::tie(txtNewAppVers, txtCAPPVer)
        = versionRow("Application", "lblAppVersion", "txtNewAppVers", "txtCAPPVer", 1150);
    std::tie(txtNewTable, txtCurrentTable)
        = versionRow("Table file", "lblTableFile", "txtNewTable", "txtCurrentTable", 1750);
    std::tie(txtNewSP, txtCurrentSp) = versionRow("SP file", "lblSPFile", "txtNewSP", "txtCurrentSp", 2350);
    std::tie(txtNewAPPFile, txtCurrentAPPFile)
        = versionRow("App File", "lblAppFile", "txtNewAPPFile", "txtCurrentAPPFile", 2950);

    txtInfo = make.textArea(FrameUpdate, "txtInfo", 200, 4350, 18500, 7000, true);
    Frame4 = make.frame(FrameUpdate, "Frame4", 18900, 4350, 7400, 1800, QColor(255, 192, 255));
    // Places the timing display inside Frame4, 150 in from its left and top edges.
    timing.create(make, Frame4, 150, 150);
    cmdDownloadAuto = make.button(FrameUpdate, "cmdDownloadAuto", QStringLiteral("Download"), 18900, 6350, 2350, 800);
    cmdPreview = make.button(FrameUpdate, "cmdPreview", QStringLiteral("Pre&view"), 21425, 6350, 2350, 800);
    cmdInstall = make.button(FrameUpdate, "cmdInstall", QStringLiteral("&Install"), 23950, 6350, 2350, 800);
    FrameSETURL = make.frame(FrameUpdate, "FrameSETURL", 18900, 7400, 7400, 2800, QColor(223, 230, 236));
    make.label(FrameSETURL, "lblDownLoadURL", QStringLiteral("Download URL"), 150, 100, 7000, 380);
    cmbDownLoadURL = make.combo(FrameSETURL, "cmbDownLoadURL", 150, 500, 7100, 420);
    make.label(FrameSETURL, "lblDataURLSet", QStringLiteral("Data URL"), 150, 1000, 7000, 380);
    cmbDataURL = make.combo(FrameSETURL, "cmbDataURL", 150, 1400, 7100, 420);
    cmdDownLoadSET = make.button(FrameSETURL, "cmdDownLoadSET", QStringLiteral("&SET"), 150, 2000, 2400, 600);

    // Common utilities.
    Framecommon = make.frame(this, "Framecommon", 5400, 2050, 26600, 11550, QColor(255, 224, 192));
    // The names, captions and member slots are matched by index, so all three arrays must keep the
    // same order and the loop count below must stay equal to their length.
    const char* commonNames[]
        = {"cmdTVQS", "cmdMobileData", "cmdSQLCopy", "cmdChromeDriver", "cmdDownload", "cmdupddata", "cmdDownUtil"};
    const QString commonCaptions[] = {QStringLiteral("Download TeamViewerQS"),
        QStringLiteral("&Create Mobile Data File (Cloud)"), QStringLiteral("&Copy SQL System Files"),
        QStringLiteral("&Download Chrome Driver"), QStringLiteral("&Download Zephra09.exe"),
        QStringLiteral("&Update DataBase"), QStringLiteral("Download Utility")};
    QPushButton** commonButtons[]
        = {&cmdTVQS, &cmdMobileData, &cmdSQLCopy, &cmdChromeDriver, &cmdDownload, &cmdupddata, &cmdDownUtil};
    // Lays the buttons out in two columns, left to right and then down: x is 1000 for even i and
    // 13800 for odd i, and y grows by 1400 per pair; so i = 0 goes to (1000, 800), i = 1 to
    // (13800, 800), and i = 6 to (1000, 5000).
    for (int i = 0; i < 7; ++i)
        *commonButtons[i] = make.button(
            Framecommon, commonNames[i], commonCaptions[i], 1000 + (i % 2) * 12800, 800 + (i / 2) * 1400, 11800, 900);

    // Advanced utilities.
    Frameadvance = make.frame(this, "Frameadvance", 5400, 2050, 26600, 11550, QColor(192, 255, 192));
    const char* advanceNames[] = {"cmdDbBlank", "cmdRemYear", "cmdMove", "cmdListSp", "cmdBackup"};
    const QString advanceCaptions[] = {QStringLiteral("Database Blank"), QStringLiteral("Remove Selected Year"),
        QStringLiteral("&Move MDF/LDF"), QStringLiteral("List SP Names"), QStringLiteral("Database Backup")};
    QPushButton** advanceButtons[] = {&cmdDbBlank, &cmdRemYear, &cmdMove, &cmdListSp, &cmdBackup};
    // Uses the same two-column grid as the common utilities, with five buttons, so i = 4
    // (cmdBackup) lands alone at (1000, 3600).
    for (int i = 0; i < 5; ++i)
        *advanceButtons[i] = make.button(Frameadvance, advanceNames[i], advanceCaptions[i], 1000 + (i % 2) * 12800,
            800 + (i / 2) * 1400, 11800, 900);

    // Updates is the group shown at start; the address setting frame stays hidden until F12 opens
    // it in Form_KeyDown.
    FrameUpdate->setVisible(true);
    Framecommon->setVisible(false);
    Frameadvance->setVisible(false);
    FrameSETURL->setVisible(false);
    lblNotes->setText(QStringLiteral("Zephra Assistance..."));

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(500);
    connect(Timer2, &QTimer::timeout, this, &frmmain::Timer2_Timer);
    // The progress bar gets the same left edge and width as txtInfo.
    makeProgress(FrameUpdate, 200, 11450 - 500, 18500);
    // Log text produced by the shared form code reaches the information area through sub_AddInfo.
    logSink = [this](const QString& text) { sub_AddInfo(text); };

    SelectionVariant variant;
    variant.guard = false;
    variant.connectionTimeout = 20;
    SelectionControls controls;
    controls.cboDatasource = cboDatasource;
    controls.lblNotes = lblNotes;
    controls.txtDatabase = txtDatabase;
    controls.txtSQLServer = txtSQLServer;
    controls.txtMDFPath = txtMDFPath;
    controls.txtMDFFileName = txtMDFFileName;
    controls.txtLDFPath = txtLDFPath;
    controls.txtLDFFileName = txtLDFFileName;
    // The selection fills and reads the data source combo box and the server, database and file
    // path boxes listed in controls.
    makeSelection(variant, controls);
    selection->onLocalTest = [](bool) {}; // the main form's Download follows the version check instead
    // Each new selection resets both pending flags to "N", which stops Timer2 from repainting
    // Download and Install.
    selection->onStart = [this] { downloadPending = installPending = QStringLiteral("N"); };
    // serverError is cleared before the check, so compareVersions runs only when
    // sub_checkNewUpdates leaves it false.
    selection->onSelected = [this] {
        serverError = false;
        sub_checkNewUpdates();
        if (!serverError)
            compareVersions();
    };
    // A failed selection and a cleared selection go through the same recovery; a cleared one
    // passes an empty description.
    selection->onError = [this](const db::DbError& e) { recoverFromSelectionError(e.description()); };
    selection->onCleared = [this] { recoverFromSelectionError({}); };

    // The form sees keys before its controls.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
}

// Each bind pairs a control with a handler name and the lambda that calls that handler.
void frmmain::wire()
{
    // control -> handler. The menu:
    bind(cmdUpdates, "cmdUpdates_Click", [this] { cmdUpdates_Click(); });
    bind(cmdCommon, "cmdCommon_Click", [this] { cmdCommon_Click(); });
    bind(cmdUtils, "cmdUtils_Click", [this] { cmdUtils_Click(); });
    bind(Command1, "Command1_Click", [this] { Command1_Click(); });
    bind(cmdexit, "cmdexit_Click", [this] { cmdexit_Click(); });
    // Updates:
    bind(cmdDownloadAuto, "cmdDownloadAuto_Click", [this] { cmdDownloadAuto_Click(); });
    bind(cmdInstall, "cmdInstall_Click", [this] { cmdInstall_Click(); });
    bind(cmdPreview, "cmdPreview_Click", [this] { cmdPreview_Click(); });
    bind(cmdDownLoadSET, "cmdDownLoadSET_Click", [this] { cmdDownLoadSET_Click(); });
    // Common utilities:
    bind(cmdTVQS, "cmdTVQS_Click", [this] { cmdTVQS_Click(); });
    bind(cmdMobileData, "cmdMobileData_Click", [this] { cmdMobileData_Click(); });
    bind(cmdSQLCopy, "cmdSQLCopy_Click", [this] { cmdSQLCopy_Click(); });
    bind(cmdChromeDriver, "cmdChromeDriver_Click", [this] { cmdChromeDriver_Click(); });
    bind(cmdDownload, "cmdDownLoad_Click", [this] { cmdDownLoad_Click(); });
    bind(cmdupddata, "cmdupddata_Click", [this] { cmdupddata_Click(); });
    bind(cmdDownUtil, "cmdDownUtil_Click", [this] { cmdDownUtil_Click(); });
    // Advanced utilities:
    bind(cmdDbBlank, "cmdDbBlank_Click", [this] { cmdDbBlank_Click(); });
    bind(cmdRemYear, "cmdRemYear_Click", [this] { cmdRemYear_Click(); });
    bind(cmdMove, "cmdMove_Click", [this] { cmdMove_Click(); });
    bind(cmdListSp, "cmdListSp_Click", [this] { cmdListSp_Click(); });
    bind(cmdBackup, "cmdBackUp_Click", [this] { cmdBackUp_Click(); });

    // Download waits for the version check, Install for a download.
    cmdDownloadAuto->setEnabled(false);
    setInstallEnabled(false);
}

// The steps run in order: computer name and title, chrome, settings and transfer limits, address
// lists, DSN list and default name, timers, and finally the selection.
void frmmain::Form_Load()
{
    auto& g = globals();
    g.gComputerName = platform::computerName();
    g.gCompanyTitle = QStringLiteral("ZEPHRA - Database Maintenance and Updates");
    loadChrome(int(FormSetting::MainForm));
    lblMode->clear();

    // settingsFilePath gives an empty path when neither settings file exists, and readSettings
    // receives that path as it is.
    const Settings settings = readSettings(settingsFilePath());
    downloads = downloadOptions(settings);
    requests = requestOptions(settings);
    cmbDownLoadURL->clear();
    cmbDownLoadURL->addItems({QStringLiteral("http://") + settings.vendorHost,
        updateServerUrl(settings.updateServer) + QStringLiteral("/DOWNLOAD"),
        updateServerUrl(settings.lanServer) + QStringLiteral("/DOWNLOAD")});
    downloadBaseUrl = cmbDownLoadURL->itemText(1);
    vendorSiteUrl = cmbDownLoadURL->itemText(0);
    cmbDataURL->clear();
    // Index 0 is the public server's service address and 1 the LAN server's; serviceBaseUrl starts
    // from index 0.
    cmbDataURL->addItems({updateServerUrl(settings.updateServer) + QStringLiteral("/MerixService.svc"),
        updateServerUrl(settings.lanServer) + QStringLiteral("/MerixService.svc")});
    serviceBaseUrl = cmbDataURL->itemText(0);
    txtDloadURL->setText(downloadBaseUrl);
    txtDataURL->setText(serviceBaseUrl);

    g.gDsnName = settings.dsnName;
    lblMode->clear();
    selection->loadList();
    // An empty DSN name, such as a DSNNAME line with no value, falls back to ZEPHRA in the combo
    // box.
    cboDatasource->setEditText(g.gDsnName.isEmpty() ? QStringLiteral("ZEPHRA") : g.gDsnName);
    Timer1->start();
    Timer2->start();
    // Selection comes last, after the DSN list, the default name and both base address fields are
    // filled in.
    selection->select();
}

void frmmain::cmdUpdates_Click()
{
    FrameUpdate->setVisible(true);
    Framecommon->setVisible(false);
    Frameadvance->setVisible(false);
}

void frmmain::cmdCommon_Click()
{
    FrameUpdate->setVisible(false);
    Framecommon->setVisible(true);
    Frameadvance->setVisible(false);
}

// Hiding the advanced group before the password check means that, if the password is refused while
// it was the group on show, all three groups end up hidden; if another group was on show, that
// group stays visible.
void frmmain::cmdUtils_Click()
{
    Frameadvance->setVisible(false);
    if (passwordGate(this, PasswordKind::First)) {
        FrameUpdate->setVisible(false);
        Framecommon->setVisible(false);
        Frameadvance->setVisible(true);
    }
}

void frmmain::cmdBackUp_Click()
{
    open<forms::frmNewDBBackup>();
}

void frmmain::cmdDownLoad_Click()
{
    open<forms::frmDownLoad>();
}

void frmmain::cmdChromeDriver_Click()
{
    open<forms::frmChromeDriver>();
}

// Rewrites the default constraint names of Script(tables).sql from the tool folder into
// NewScript.Sql in the same folder; if rewriteDefaultNames throws, the handler leaves before the
// message box, so "New File Generated..." appears only when the file was written.
void frmmain::Command1_Click()
{
    const QString tool = platform::toolFolder();
    tools::rewriteDefaultNames(
        files::fileInFolder(tool, QStringLiteral("Script(tables).sql")), tool + QStringLiteral("/NewScript.Sql"));
    MsgBox(this, QStringLiteral("New File Generated..."), Icon::Information);
}

// Writes the command names of DTEZEPHRA.txt to SPDetails.txt in the tool folder and then appends
// them to the information area.
void frmmain::cmdListSp_Click()
{
    const QString tool = platform::toolFolder();
    const QStringList names = tools::listCommandNames(
        files::fileInFolder(tool, QStringLiteral("DTEZEPHRA.txt")), tool + QStringLiteral("/SPDetails.txt"));
    // The appended block is a leading CRLF, the stamped heading, then each name on its own
    // CRLF-separated line, with a closing CRLF.
    sub_AddInfo(QStringLiteral("\r\n") + procedures::stampedLine(QStringLiteral(" Command names of DTEZEPHRA.txt:"))
        + names.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

void frmmain::cmdMobileData_Click()
{
    open<forms::frmCreateMobileData>();
}

void frmmain::cmdSQLCopy_Click()
{
    open<forms::frmCopySQLSystemFile>();
}

void frmmain::cmdMove_Click()
{
    open<forms::frmmove>();
}

void frmmain::cmdDbBlank_Click()
{
    open<forms::frmDBBlank>();
}

void frmmain::cmdRemYear_Click()
{
    open<forms::frmRemoveYear>();
}

void frmmain::cmdupddata_Click()
{
    open<forms::frmDataBaseUpdate>();
}

void frmmain::cmdexit_Click()
{
    QCoreApplication::exit(0);
}

// Refreshes the footer clock from the current time and advances the timing display on each tick.
void frmmain::Timer1_Timer()
{
    lblClockFooter->setText(clockText(platform::now()));
    timing.tick();
}

// Runs every 500 ms. While a pending flag equals exactly "Y", each tick flips BlinkState and
// paints that button light green or light pink to match, so a single pending button changes color
// twice a second; any other flag value leaves the button's color as it is.
void frmmain::Timer2_Timer()
{
    const auto paint = [](QPushButton* b, const QColor& c) { setColors(b, c); };
    if (downloadPending == QLatin1String("Y")) {
        BlinkState = !BlinkState;
        paint(cmdDownloadAuto, BlinkState ? QColor(192, 255, 192) : QColor(255, 192, 192));
    }
    if (installPending == QLatin1String("Y")) {
        BlinkState = !BlinkState;
        paint(cmdInstall, BlinkState ? QColor(192, 255, 192) : QColor(255, 192, 192));
    }
}

// Forwards to tools::GetPosition, so both behave identically.
int frmmain::GetPosition(const QString& FullText, const QString& SearchString, int occurrence, bool CaseSensitive)
{
    return tools::GetPosition(FullText, SearchString, occurrence, CaseSensitive);
}

// Returns true when the key is used, which makes eventFilter stop the event before it reaches the
// control.
bool frmmain::Form_KeyDown(int key, Qt::KeyboardModifiers shift)
{
    if (key == Qt::Key_Escape) {
        close();
        return true;
    }
    // Matches only when Shift is the sole modifier held; with Ctrl or Alt held as well, the
    // comparison fails and the key passes on.
    if (key == Qt::Key_F10 && shift == Qt::ShiftModifier) {
        // Running through runHandler reports any error under the name Form_KeyDown.
        runHandler(QStringLiteral("Form_KeyDown"), [this] { resetVersions(); });
        return true;
    }
    // F12 works with any modifiers; it opens the address frame with the editable combo boxes
    // showing the current base addresses.
    if (key == Qt::Key_F12) {
        FrameSETURL->setVisible(true);
        cmbDownLoadURL->setEditText(downloadBaseUrl);
        cmbDataURL->setEditText(serviceBaseUrl);
        return true;
    }
    return false;
}

// The question defaults to No, and any answer except Yes leaves the database unchanged.
void frmmain::resetVersions()
{
    if (Ask(this, QStringLiteral("Do want to RESET Version ??"), Buttons::YesNo, Icon::Question, Answer::No)
        != Answer::Yes)
        return;
    // The UPDATE has no WHERE clause, so both version columns become 0 in every row of
    // GlobalSetting.
    requireConnection().Execute(QStringLiteral("Update GlobalSetting SET CurrentDBVersion=0,CurrentAppVersion=0"));
}

// build() installs this filter on every child control, so key presses typed in any of them pass
// through here first; events that are not used go on to FormBase::eventFilter.
bool frmmain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->text() == QLatin1String("'"))
            return true; // no apostrophe can be typed anywhere on this form
        if (Form_KeyDown(key->key(), key->modifiers()))
            return true;
    }
    return FormBase::eventFilter(watched, event);
}

} // namespace dbmaint::app
