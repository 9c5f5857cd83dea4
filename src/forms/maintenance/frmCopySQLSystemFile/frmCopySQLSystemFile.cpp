/*
 * Copies the data and log files of three system databases of a chosen server, one database at a
 * time or all into a zip, and starts or stops the service the server runs as. Choosing a data
 * source fills databases_ and the path boxes from systemDatabases. Form_Load stores the admin
 * program before listing services, so tsqlite instances can appear in the list. Every copy refuses
 * while the server still answers, so the steps run in order: pick the DSN, stop the service, copy,
 * start it again. Leaving deletes the scratch folder and asks first while the service is stopped.
 */
#include "forms/maintenance/frmCopySQLSystemFile/frmCopySQLSystemFile.h"

#include "common/db/DataSources.h"
#include "common/files/Files.h"
#include "common/platform/Clock.h"
#include "common/platform/Paths.h"
#include "framework/DataSource.h"
#include "framework/Dialogs.h"
#include "framework/FormChrome.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace dbmaint::forms {

using namespace framework;

frmCopySQLSystemFile::frmCopySQLSystemFile(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmCopySQLSystemFile"), QStringLiteral("Copy SQL System Files"), parent)
{
    lblMode = make.label(this, "lblMode", {}, 26000, 1450, 6000, 400);
    const auto label = [&](const char* name, const QString& text, double l, double t) {
        make.label(this, name, text, l, t, 4800, 420);
    };
    label("lblDSN", QStringLiteral(" DSN "), 2000, 1600);
    cboDatasource = make.combo(this, "cboDatasource", 7000, 1600, 8000, 420);
    label("lblService", QStringLiteral(" Service"), 2000, 2300);
    cmbServiceName = make.combo(this, "cmbServiceName", 7000, 2300, 14000, 420);
    cmdStart = make.button(this, "cmdStart", QStringLiteral("&Start"), 21400, 2250, 3500, 520);
    cmdStop = make.button(this, "cmdStop", QStringLiteral("&Stop"), 25100, 2250, 3500, 520);
    label("lblSQLPath", QStringLiteral("SQL System File Path"), 2000, 3000);
    txtSQLPath = make.textBox(this, "txtSQLPath", 7000, 3000, 21600, 420, true);
    label("lblCopyPath", QStringLiteral("Copy Path"), 2000, 3700);
    txtCopyPath = make.textBox(this, "txtCopyPath", 7000, 3700, 21600, 420);
    // Builds one database row: the label's text is its control name without the first three
    // characters ("lblmaster" gives "master"), and the copy button sits 50 higher to line up with
    // the boxes.
    const auto row = [&](const char* caption, const char* mdf, const char* ldf, const char* button, const QString& text,
                         double top, QLineEdit*& data, QLineEdit*& log, QPushButton*& copy) {
        make.label(this, caption, QString::fromLatin1(caption).mid(3), 2000, top, 4800, 420);
        data = make.textBox(this, mdf, 7000, top, 7000, 420, true);
        log = make.textBox(this, ldf, 14400, top, 7000, 420, true);
        copy = make.button(this, button, text, 21800, top - 50, 6800, 520);
    };
    row("lblmaster", "txtMasterMDF", "txtMasterLDF", "cmdCopyMaster", QStringLiteral("&Copy master"), 4600,
        txtMasterMDF, txtMasterLDF, cmdCopyMaster);
    row("lblmsdb", "txtMSDBMDF", "txtMSDBLDF", "cmdCopyMSDB", QStringLiteral("&Copy MSDB"), 5300, txtMSDBMDF,
        txtMSDBLDF, cmdCopyMSDB);
    row("lblmodel", "txtModelMDF", "txtModelLDF", "cmdCopyModel", QStringLiteral("&Copy model"), 6000, txtModelMDF,
        txtModelLDF, cmdCopyModel);
    cmdCopyAll = make.button(this, "cmdCopyAll", QStringLiteral("&Copy All - ZIP File"), 7000, 7000, 7000, 800);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&xit"), 14400, 7000, 5000, 800);
    cmdStart->setEnabled(false);
    cmdStop->setEnabled(false);

    SelectionVariant variant;
    variant.guard = true;
    variant.names = SelectionVariant::Names::None;
    variant.databaseFiles = false;
    variant.masterRefusalAndLocalTest = false;
    variant.reportErrors = false;
    variant.gate = PasswordKind::Second;
    variant.lostFocusReselects = false;
    makeSelection(variant, {cboDatasource, lblNotes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    selection->onSelected = [this] {
        // sqlPath goes into systemDatabases and is then written back to the box, so whatever it
        // holds after the call is what shows.
        QString sqlPath = txtSQLPath->text();
        databases_ = procedures::systemDatabases(*selection->connection(), sqlPath);
        txtSQLPath->setText(sqlPath);
        // Row 0 is master, 1 MSDB and 2 model, and the loop expects three entries in databases_ in
        // that order; an empty file name leaves the box's earlier text.
        QLineEdit* boxes[3][2] = {{txtMasterMDF, txtMasterLDF}, {txtMSDBMDF, txtMSDBLDF}, {txtModelMDF, txtModelLDF}};
        for (int i = 0; i < 3; ++i) {
            if (!databases_[i].dataFile.isEmpty())
                boxes[i][0]->setText(databases_[i].dataFile);
            if (!databases_[i].logFile.isEmpty())
                boxes[i][1]->setText(databases_[i].logFile);
        }
    };

    // control -> handler
    bind(cmbServiceName, &QComboBox::activated, "cmbServiceName_Click", [this] { cmbServiceName_Click(); });
    bind(cmdStart, "cmdStart_Click", [this] { cmdStart_Click(); });
    bind(cmdStop, "cmdStop_Click", [this] { cmdStop_Click(); });
    bind(cmdCopyMaster, "cmdCopyMaster_Click", [this] { cmdCopyMaster_Click(); });
    bind(cmdCopyMSDB, "cmdCopyMSDB_click", [this] { cmdCopyMSDB_Click(); });
    bind(cmdCopyModel, "cmdCopyModel_Click", [this] { cmdCopyModel_Click(); });
    bind(cmdCopyAll, "cmdCopyAll_Click", [this] { cmdCopyAll_Click(); });
    bind(cmdexit, "cmdExit_Click", [this] { cmdexit_Click(); });
}

void frmCopySQLSystemFile::Form_Load()
{
    loadChrome(int(FormSetting::Full));
    selection->loadList();
    cboDatasource->setEditText(QStringLiteral("ZEPHRA"));
    selection->select();
    const QString product = platform::productFolder();
    // The folder names are appended directly to productFolder with no separator added.
    const QString copyFolder = product + QStringLiteral("SYSTEMBKUP");
    scratchFolder = product + QStringLiteral("TEMP_123");
    // The copy folder is created when missing, so the default path always exists.
    if (!files::FolderExists(copyFolder))
        QDir().mkpath(copyFolder);
    txtCopyPath->setText(copyFolder);
    // Armed only after the load-time select has run.
    selection->gateArmed = true;
    // The instance folders are one semicolon-separated attribute, and empty pieces are dropped:
    // "/a;;/b" gives two instances.
    const QString instances = db::driverAttribute(QStringLiteral("SQL Server"), QStringLiteral("TsqliteInstances"));
    // Must come before listServices, which offers tsqlite instances only when the admin program is
    // known.
    platform::setTsqliteAdminProgram(
        platform::tsqliteAdminProgram(db::driverAttribute(QStringLiteral("SQL Server"), QStringLiteral("Driver"))));
    services_ = platform::listServices(instances.split(u';', Qt::SkipEmptyParts));
    for (const platform::Service& s : services_)
        cmbServiceName->addItem(s.displayName);
    // No service is preselected, so Start and Stop stay disabled until one is picked.
    cmbServiceName->setCurrentIndex(-1);
    lblMode->clear();
}

// Matches on the trimmed display name; with duplicate names the first wins.
std::optional<platform::Service> frmCopySQLSystemFile::chosenService() const
{
    const QString chosen = cmbServiceName->currentText().trimmed();
    for (const platform::Service& s : services_)
        if (s.displayName.trimmed() == chosen)
            return s;
    return std::nullopt;
}

void frmCopySQLSystemFile::cmbServiceName_Click()
{
    const auto service = chosenService();
    if (!service)
        return;
    // serviceRunning throws when the state cannot be read, and the buttons then keep their state.
    const bool running = platform::serviceRunning(*service);
    cmdStart->setEnabled(!running);
    cmdStop->setEnabled(running);
}

void frmCopySQLSystemFile::cmdStart_Click()
{
    const auto service = chosenService();
    if (!service)
        throw Refusal(QStringLiteral("Pick a service from the list first."));
    {
        // The wait cursor lasts only for this block; when the start throws, the buttons and note
        // stay as they were.
        WaitCursor hourglass;
        showNow(lblNotes, QStringLiteral("Starting %1 ...").arg(service->displayName));
        platform::setServiceRunning(*service, true);
    }
    lblNotes->clear();
    // The data source list is usable only while the service runs; Stop disables it.
    cboDatasource->setEnabled(true);
    cmdStop->setEnabled(true);
    cmdStart->setEnabled(false);
}

void frmCopySQLSystemFile::cmdStop_Click()
{
    const auto service = chosenService();
    if (!service)
        throw Refusal(QStringLiteral("Pick a service from the list first."));
    {
        WaitCursor hourglass;
        showNow(lblNotes, QStringLiteral("Stopping %1 ...").arg(service->displayName));
        // The form's own connection goes first: it would hold the server's files.
        selection->closeConnection();
        platform::setServiceRunning(*service, false);
    }
    lblNotes->clear();
    cboDatasource->setEnabled(false);
    cmdStop->setEnabled(false);
    cmdStart->setEnabled(true);
}

// Tries to open the data source with a 5 s limit; any Error counts as "does not answer", which is
// the state the copies need.
bool frmCopySQLSystemFile::serverAnswers() const
{
    try {
        openDataSource(cboDatasource->currentText(), 5);
        return true;
    } catch (const Error&) {
        return false;
    }
}

// database is the row index 0 to 2, so the size check keeps it inside databases_.
void frmCopySQLSystemFile::copyOne(int database)
{
    if (databases_.size() != 3)
        throw Refusal(QStringLiteral("Pick the DSN of the server first, so that its system files are known."));
    // Refuses while the server still answers.
    procedures::refuseWhileServerRuns(serverAnswers());
    procedures::copySystemDatabase(databases_[database], txtSQLPath->text(), txtCopyPath->text(), platform::now());
    MsgBox(this, QStringLiteral("Files Copied..."), Icon::Information);
}

void frmCopySQLSystemFile::cmdCopyAll_Click()
{
    if (databases_.size() != 3)
        throw Refusal(QStringLiteral("Pick the DSN of the server first, so that its system files are known."));
    procedures::refuseWhileServerRuns(serverAnswers());
    {
        WaitCursor hourglass;
        // scratchFolder is handed to the zip copy here and deleted when the form is left.
        procedures::copyAllSystemFiles(
            databases_, txtSQLPath->text(), txtCopyPath->text(), scratchFolder, platform::now());
    }
    MsgBox(this, QStringLiteral("Files Zipped and Copied..."), Icon::Information);
}

void frmCopySQLSystemFile::cmdexit_Click()
{
    // An enabled Start button means the service is stopped, and only then is there a question.
    if (cmdStart->isEnabled()
        && Ask(this, QStringLiteral("Do you want to exit [Service Stooped] ?"), Buttons::YesNo, Icon::Question,
               Answer::No)
            != Answer::Yes)
        return;
    QDir(scratchFolder).removeRecursively();
    // Makes closeEvent skip the question and the second cleanup when unload closes the form.
    leaving_ = true;
    unload();
}

void frmCopySQLSystemFile::closeEvent(QCloseEvent* event)
{
    // Closed another way than Exit: the same question while the service is stopped.
    if (!leaving_ && !operationRunning() && cmdStart->isEnabled()
        && Ask(this, QStringLiteral("Do you want to exit [Service Stooped] ?"), Buttons::YesNo, Icon::Question,
               Answer::No)
            != Answer::Yes) {
        event->ignore();
        return;
    }
    // The scratch folder is deleted on every accepted close, whichever way the form is closed.
    QDir(scratchFolder).removeRecursively();
    MaintenanceForm::closeEvent(event);
}

} // namespace dbmaint::forms
