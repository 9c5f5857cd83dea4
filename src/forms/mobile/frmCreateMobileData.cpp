/*
 * Builds a form that creates a mobile copy of the working database and can upload it to, or
 * truncate tables on, a remote server. On load it fixes the data-source name and opens a startup
 * connection that supplies the server and database names to the globals. It also shows the dates
 * of the two SQL scripts in the tool folder and fills the URL and remote-server choices. Selecting
 * a source fills the work-year list. Create plans an update, rebuilds the mobile database from the
 * scripts, copies tables into it, marks its cloud status, cuts it to the chosen year and writes a
 * backup file. F12 shows the URL frame and enables the button that reveals the remote settings.
 */
#include "forms/mobile/frmCreateMobileData.h"

#include "app/Globals.h"
#include "app/Settings.h"
#include "app/update/VersionCheck.h"
#include "common/db/DbError.h"
#include "common/files/Files.h"
#include "common/platform/Clock.h"
#include "common/platform/Paths.h"
#include "framework/DataSource.h"
#include "framework/Dialogs.h"
#include "framework/FormChrome.h"
#include "procedures/CopyTables.h"
#include "procedures/MasterDatabase.h"
#include "procedures/MobileData.h"
#include "procedures/RemoteUpload.h"
#include "procedures/UpdateDownload.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace dbmaint::forms {

using namespace framework;

namespace {
// Red marks a script file that was not found, black a found file's date, and green the finished
// status.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlack(0, 0, 0);
} // namespace

frmCreateMobileData::frmCreateMobileData(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmCreateMobileData"), QStringLiteral("Mobile Database Creation"), parent)
{
    lblMode = make.label(this, "lblMode", {}, 26000, 1450, 6000, 400);
    double top = source.create(make, this, 1500, 1600);
    const auto label = [&](const char* name, const QString& text, double l, double t) {
        make.label(this, name, text, l, t, 4000, 420);
    };
    label("lblTable", QStringLiteral("Table file Date"), 1500, top);
    txtTable = make.textBox(this, "txtTable", 5700, top, 5000, 420, true);
    label("lblSp", QStringLiteral("SP File Date"), 11100, top);
    txtSp = make.textBox(this, "txtSp", 14100, top, 5000, 420, true);
    top += 600;
    label("lblWorkYear", QStringLiteral("Select WorkYear"), 1500, top);
    cmbWorkYear = make.combo(this, "cmbWorkYear", 5700, top, 5000, 420);
    // The box cannot be edited, so the year passed to cutToWorkYear is always one read from the
    // database.
    cmbWorkYear->setEditable(false);
    top += 800;
    cmdupdate = make.button(this, "cmdupdate", QStringLiteral("&Create Mobile App DataBase"), 5700, top, 7500, 750);
    cmdDownLoad = make.button(this, "cmdDownLoad", QStringLiteral("&DownLoad"), 13500, top, 4500, 750);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&xit"), 18300, top, 4000, 750);
    cmdRemote = make.button(this, "cmdRemote", QStringLiteral("&Remote Server"), 22600, top, 5000, 750);
    top += 1000;
    label("lblObjectCaption", QStringLiteral("OBJECT :"), 1500, top);
    LblObject = make.label(this, "LblObject", {}, 5700, top, 22000, 420);
    label("lblStatusCaption", QStringLiteral("STATUS :"), 1500, top + 600);
    Lblstatus = make.label(this, "Lblstatus", {}, 5700, top + 600, 22000, 600);
    makeProgress(this, 5700, top + 1350, 22000);
    auto* frame = make.frame(this, "FrameTime", 24900, 1600, 7200, 1800);
    timing.create(make, frame, 150, 150);

    FrameSETURL = make.frame(this, "FrameSETURL", 24900, 3600, 7200, 1700);
    make.label(FrameSETURL, "lblUrl", QStringLiteral("Url"), 150, 150, 1500, 400);
    cmbURL = make.combo(FrameSETURL, "cmbURL", 150, 600, 6800, 420);
    cmdSET = make.button(FrameSETURL, "cmdSET", QStringLiteral("&SET"), 150, 1100, 2400, 500);
    // The URL frame stays hidden until F12 is pressed.
    FrameSETURL->setVisible(false);

    FrameRemote = make.frame(this, "FrameRemote", 1500, top + 2000, 30000, 2700);
    make.label(FrameRemote, "lblRemoteTitle", QStringLiteral("[Remote SERVER SETTINGS ]"), 150, 100, 9000, 400);
    const auto remoteRow = [&](const char* name, const QString& text, double l, double t) {
        make.label(FrameRemote, name, text, l, t, 3600, 400);
    };
    remoteRow("lblDriver", QStringLiteral("SQL Driver Name"), 150, 600);
    cmbSQLDriverName = make.combo(FrameRemote, "cmbSQLDriverName", 3800, 600, 5000, 420);
    remoteRow("lblAuthentication", QStringLiteral("Authentication"), 9200, 600);
    Combo3 = make.combo(FrameRemote, "Combo3", 12800, 600, 6500, 420);
    remoteRow("lblRemoteServer", QStringLiteral("Remote Server Name"), 150, 1150);
    cmbServerName = make.combo(FrameRemote, "cmbServerName", 3800, 1150, 5000, 420);
    remoteRow("lblDBName", QStringLiteral("Database Name"), 9200, 1150);
    cmbDBName = make.combo(FrameRemote, "cmbDBName", 12800, 1150, 6500, 420);
    remoteRow("lblLogin", QStringLiteral("Login Name"), 150, 1700);
    txtUserName = make.textBox(FrameRemote, "txtUserName", 3800, 1700, 5000, 420);
    remoteRow("lblPassword", QStringLiteral("PAssword"), 9200, 1700);
    txtPassword = make.textBox(FrameRemote, "txtPassword", 12800, 1700, 6500, 420);
    txtPassword->setEchoMode(QLineEdit::Password);
    cmdConnectNew = make.button(
        FrameRemote, "cmdConnectNew", QStringLiteral("Upload Data to Remote Server"), 19800, 600, 9800, 600);
    cmdTrunTable = make.button(
        FrameRemote, "cmdTrunTable", QStringLiteral("Truncate Tables on Remote Server"), 19800, 1400, 9800, 600);
    // The remote frame appears only through cmdRemote, and that button is enabled only by F12.
    FrameRemote->setVisible(false);
    cmdupdate->setEnabled(false);
    cmdRemote->setEnabled(false);

    SelectionVariant variant;
    variant.guard = true;
    variant.reportErrors = false;
    variant.gate = PasswordKind::Second;
    makeSelection(variant, source.controls(lblNotes, cmdupdate));
    // The year list is cleared and refilled before the check, so a database without years leaves
    // an empty list and raises a DbError. Otherwise the first year is chosen.
    selection->onSelected = [this] {
        const QStringList years = procedures::workYearsByDate(*selection->connection());
        cmbWorkYear->clear();
        cmbWorkYear->addItems(years);
        if (years.isEmpty())
            throw db::DbError(QStringLiteral("HY000"), 0, QStringLiteral("The database has no work year in Settings"));
        cmbWorkYear->setCurrentIndex(0);
    };
    statusLabel = Lblstatus;
    objectLabel = LblObject;

    // control -> handler
    bind(cmdDownLoad, "cmdDownLoad_Click", [this] { cmdDownLoad_Click(); });
    bind(cmdSET, "cmdSET_Click", [this] { cmdSET_Click(); });
    bind(cmdupdate, "CmdUpdate_click", [this] { cmdupdate_Click(); });
    bind(cmdexit, "cmdexit_Click", [this] { cmdexit_Click(); });
    bind(cmdRemote, "cmdRemote_Click", [this] { cmdRemote_Click(); });
    bind(cmdConnectNew, "cmdConnectNew_Click", [this] { cmdConnectNew_Click(); });
    bind(cmdTrunTable, "cmdTrunTable_Click", [this] { cmdTrunTable_Click(); });
}

frmCreateMobileData::~frmCreateMobileData() = default;

QString frmCreateMobileData::tableScript() const
{
    // The same path serves both the date display and the rebuild, so a date shown in black means
    // that file will be used.
    return files::fileInFolder(platform::toolFolder(), QStringLiteral("MobileTables.sql"));
}

QString frmCreateMobileData::spScript() const
{
    return files::fileInFolder(platform::toolFolder(), QStringLiteral("MobileSp.sql"));
}

QString frmCreateMobileData::backupFile() const
{
    // Unlike the two scripts, the backup path is built by joining the folder and name with "/".
    return platform::toolFolder() + QStringLiteral("/MobileApp.bak");
}

void frmCreateMobileData::Form_Load()
{
    loadChrome(int(FormSetting::Full));
    lblMode->clear();
    selection->loadList();
    // The source box shows the same name that becomes gDsnName below.
    source.cboDatasource->setEditText(QStringLiteral("ZEPHRA"));
    showScriptDates();
    const app::Settings settings = app::readSettings(app::settingsFilePath());
    const QString site = QStringLiteral("http://") + settings.vendorHost;
    cmbURL->addItems({site + QStringLiteral("/MobileScript.zip"),
        app::updateServerUrl(settings.updateServer) + QStringLiteral("/DOWNLOAD/MobileScript.zip")});
    // The first URL is the default download address until SET copies another one.
    downloadUrl = cmbURL->itemText(0);
    source.txtCompName->setText(app::globals().gComputerName);
    cmbSQLDriverName->addItems({QStringLiteral("SQLOLEDB"), QStringLiteral("SQLNCLI10")});
    Combo3->setEditText(QStringLiteral("SQL Server Authentication"));
    cmbServerName->addItems({QStringLiteral("SERVER\\SQLEXPRESS"), QStringLiteral("mobile1.merix.example"),
        QStringLiteral("mobile2.merix.example")});
    cmbDBName->addItem(QStringLiteral("MobileApp"));
    txtUserName->setText(QStringLiteral("sa"));
    txtPassword->setText(QStringLiteral("7254kord#%"));
    selection->gateArmed = true;
    Timer1->start();
    auto& g = app::globals();
    g.gDsnName = QStringLiteral("ZEPHRA");
    // The startup connection is held in a member, so it stays open after Form_Load returns.
    startup_ = openDataSource(g.gDsnName, 0);
    // The names read here become gServerName and gDatabaseName; cmdupdate_Click reads the database
    // to copy from gDatabaseName.
    const ServerNames names = readServerNames(*startup_);
    g.gServerName = names.serverName;
    g.gDatabaseName = names.databaseName;
}

void frmCreateMobileData::showScriptDates()
{
    // Each script box gets its file's date in black, or "Not  found..." in red when no date can be
    // read.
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

bool frmCreateMobileData::Form_KeyDown(int key, Qt::KeyboardModifiers shift)
{
    // F12 is consumed here and never reaches the base form; every other key goes to the base
    // handler.
    if (key == Qt::Key_F12) {
        FrameSETURL->setVisible(true);
        cmdRemote->setEnabled(true);
        return true;
    }
    return MaintenanceForm::Form_KeyDown(key, shift);
}

void frmCreateMobileData::cmdSET_Click()
{
    // Only SET changes the download address; editing the combo alone has no effect.
    downloadUrl = cmbURL->currentText();
}

void frmCreateMobileData::cmdDownLoad_Click()
{
    // The lambda's result is the download's transferred flag, and the script dates are shown again
    // only when downloadButton returns true.
    if (downloadButton(cmdDownLoad, [&] {
            return procedures::downloadScripts(downloadUrl, platform::toolFolder(),
                app::downloadOptions(app::readSettings(app::settingsFilePath())), reporter(),
                procedures::UpdateStyle::DatabaseUpdate, procedures::ScriptArchive::mobile())
                .transferred;
        }))
        showScriptDates();
}

void frmCreateMobileData::cmdupdate_Click()
{
    // The default answer is No; any answer other than Yes leaves before any control is locked.
    if (Ask(this,
            QStringLiteral("Create MobileApp DATABASE ") + QStringLiteral("\r\n")
                + QStringLiteral("Do you want to continue ?"),
            Buttons::YesNo, Icon::Question, Answer::No, QStringLiteral("ZEPHRA!!"))
        != Answer::Yes)
        return;
    db::Connection& working = requireConnection();
    auto& g = app::globals();
    const QString db = g.gDatabaseName.trimmed();
    timing.start();
    // Create, Exit and the source box are locked for the build. Every path shown re-enables only
    // Exit, and resetAfterError does the same after an error is thrown.
    for (QWidget* w :
        {static_cast<QWidget*>(cmdupdate), static_cast<QWidget*>(cmdexit), static_cast<QWidget*>(source.cboDatasource)})
        w->setEnabled(false);
    const auto style = procedures::UpdateStyle::DatabaseUpdate;
    const auto plan
        = procedures::planUpdate(working, db, platform::now(), reporter(), style, procedures::BuildTarget::mobile());
    // With no plan nothing is built, and Exit is the only control given back.
    if (!plan) {
        cmdexit->setEnabled(true);
        return;
    }
    procedures::checkBuildPossible(working, *plan, QString());
    std::unique_ptr<db::Connection> mobile = procedures::rebuildMaster(
        working, *plan, source.txtSQLServer->text(), g.gComputerName, tableScript(), spScript(), reporter(), style);
    // A copy that fails stops the build here: no cut and no backup of a
    // partly filled database.
    if (!trapped(QStringLiteral("sub_checkFields"),
            [&] { procedures::copyTables(working, *mobile, db, procedures::CopyVariant::mobile(), reporter()); })) {
        MsgBox(this,
            QStringLiteral("The copy of the data into MobileApp failed, so the build stopped: MobileApp is left on the "
                           "server partly filled (the next build drops it), and no backup was written."),
            Icon::Critical);
        cmdexit->setEnabled(true);
        return;
    }
    procedures::markCloudStatus(*mobile, platform::now());
    LblObject->setText(QStringLiteral("Database ") + db);
    Lblstatus->setText(QStringLiteral("Creating Mobile Database"));
    // Pending events are handled so the two labels repaint before the long cut and backup.
    QApplication::processEvents();
    // The cut runs before the backup, so the backup file holds only the chosen work year.
    procedures::cutToWorkYear(*mobile, cmbWorkYear->currentText(), platform::now());
    procedures::backupMobileDatabase(*mobile, backupFile());
    // The mobile connection is closed and released before the result is shown.
    mobile->Close();
    mobile.reset();
    LblObject->setText(QStringLiteral("Mobile Database Created in ") + backupFile());
    setColors(Lblstatus, QColor(), kGreen);
    QFont big = Lblstatus->font();
    big.setPointSize(20);
    Lblstatus->setFont(big);
    Lblstatus->setText(QStringLiteral("Over...."));
    timing.stop();
    cmdexit->setEnabled(true);
}

void frmCreateMobileData::resetAfterError(const QString&)
{
    cmdexit->setEnabled(true); // whatever failed, the form can be left
}

void frmCreateMobileData::cmdRemote_Click()
{
    FrameRemote->setVisible(true);
}

std::unique_ptr<db::Connection> frmCreateMobileData::remoteConnection(const QString& question)
{
    // All four fields are trimmed, so a value of only spaces counts as missing.
    const QString server = cmbServerName->currentText().trimmed(), database = cmbDBName->currentText().trimmed(),
                  login = txtUserName->text().trimmed(), password = txtPassword->text().trimmed();
    if (server.isEmpty() || database.isEmpty() || login.isEmpty() || password.isEmpty()) {
        MsgBox(this, QStringLiteral("Please Provide All Details"), Icon::Critical);
        return nullptr;
    }
    // A missing field or any answer other than Yes returns null, and both callers return at once
    // on null.
    if (Ask(this, question, Buttons::YesNo, Icon::Question, Answer::No) != Answer::Yes)
        return nullptr;
    auto remote = std::make_unique<db::Connection>();
    // The connection string is built from the chosen driver and the four trimmed fields; Open is
    // called before the connection is returned.
    remote->ConnectionString = procedures::remoteConnectionString(
        cmbSQLDriverName->currentText().trimmed(), server, database, login, password);
    remote->Open();
    return remote;
}

void frmCreateMobileData::cmdConnectNew_Click()
{
    auto remote = remoteConnection(QStringLiteral("Do you Want To Start Uploading Data ???"));
    if (!remote)
        return;
    // The local MobileApp connection is kept in a member, while the remote one is local and
    // released when the handler returns.
    mobile_ = std::make_unique<db::Connection>();
    mobile_->ConnectionString = QStringLiteral("DSN=MobileApp");
    mobile_->CommandTimeout = 0;
    mobile_->ConnectionTimeout = 0;
    mobile_->Open();
    showNow(Lblstatus, QStringLiteral("Uploading Data to Remote Server"));
    procedures::uploadToRemote(*remote, *mobile_, cmbDBName->currentText().trimmed(), reporter());
}

void frmCreateMobileData::cmdTrunTable_Click()
{
    auto remote = remoteConnection(QStringLiteral("Do you Want To Truncate All Tables ???"));
    if (!remote)
        return;
    showNow(Lblstatus, QStringLiteral("Truncating Tables on Remote Server"));
    const procedures::RemoteTruncate done
        = procedures::truncateRemote(*remote, cmbDBName->currentText().trimmed(), reporter());
    LblObject->clear();
    showNow(Lblstatus, QStringLiteral("Completed..."));
    // Each emptied table is listed with its row count, for example "Sales (12 rows), Stock (0
    // rows)", in the message that also shows the password returned by truncateRemote.
    QStringList emptied;
    for (const auto& [table, rows] : done.emptied)
        emptied << QStringLiteral("%1 (%2 rows)").arg(table).arg(rows);
    MsgBox(this,
        QStringLiteral("The remote tables were emptied: %1.\r\nThe password the server generated: %2")
            .arg(emptied.join(QStringLiteral(", ")), done.password),
        Icon::Information);
}

} // namespace dbmaint::forms
