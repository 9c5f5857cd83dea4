/*
 * Downloads the program archive by hand into a chosen program folder, shows the date of the
 * program inside it and, on request, installs it. Alongside, it shows the dates of the local table
 * and procedure scripts and what the chosen data source records in Globalsetting. The selection's
 * callbacks fill or clear those recorded boxes. programPath and archive read txtProgramPath on
 * every call. cmdProcess stays disabled until a download succeeds and its archive is found, so
 * copying can only follow a download in the same session.
 */
#include "forms/downloads/frmDownLoad.h"

#include "app/Settings.h"
#include "app/update/VersionCheck.h"
#include "common/db/Recordset.h"
#include "common/files/Files.h"
#include "common/platform/Clock.h"
#include "common/platform/Paths.h"
#include "framework/Dialogs.h"
#include "framework/FolderPicker.h"
#include "framework/FormChrome.h"
#include "procedures/Install.h"
#include "procedures/UpdateDownload.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace dbmaint::forms {

using namespace framework;

namespace {
// Red marks a button at work or a missing file, green a finished download, black a found date.
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlack(0, 0, 0);

// fileDate gives no value when the date cannot be had; the box then reads "Not  found..." in red.
void showDate(QLineEdit* box, const QString& file)
{
    if (const auto date = app::update::fileDate(file)) {
        box->setText(*date);
        setColors(box, QColor(), kBlack);
    } else {
        box->setText(QStringLiteral("Not  found..."));
        setColors(box, QColor(), kRed);
    }
}
} // namespace

frmDownLoad::frmDownLoad(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmDownLoad"), QStringLiteral("Download Zephra09.exe"), parent)
{
    lblMode = make.label(this, "lblMode", {}, 26000, 1450, 6000, 400);
    const auto label = [&](const char* name, const QString& text, double l, double t) {
        make.label(this, name, text, l, t, 4200, 420);
    };
    label("lblSelectDSN", QStringLiteral("Select DSN"), 1500, 1600);
    cboDatasource = make.combo(this, "cboDatasource", 5800, 1600, 7000, 420);
    label("lblTable", QStringLiteral("Table file"), 1500, 2300);
    txtTable = make.textBox(this, "txtTable", 5800, 2300, 5000, 420, true);
    txtTable1 = make.textBox(this, "txtTable1", 11000, 2300, 5000, 420, true);
    label("lblSp", QStringLiteral("SP file"), 1500, 2900);
    txtSp = make.textBox(this, "txtSp", 5800, 2900, 5000, 420, true);
    txtSP1 = make.textBox(this, "txtSP1", 11000, 2900, 5000, 420, true);
    label("lblAppPath", QStringLiteral("App Path"), 1500, 3500);
    txtAppPath = make.textBox(this, "txtAppPath", 5800, 3500, 10200, 420, true);
    txtEXE = make.textBox(this, "txtEXE", 16200, 3500, 5000, 420, true);
    label("lblUrl", QStringLiteral("Url Path"), 1500, 4300);
    txtUrl = make.textBox(this, "txtUrl", 5800, 4300, 17000, 420);
    label("lblProgramPath", QStringLiteral("Program Path"), 1500, 4900);
    txtProgramPath = make.textBox(this, "txtProgramPath", 5800, 4900, 13000, 420);
    cmdnewpath = make.button(this, "cmdnewpath", QStringLiteral("&Browse"), 19000, 4850, 3800, 520);
    label("lblNewExe", QStringLiteral("New EXE"), 1500, 5500);
    txtNEWEXE = make.textBox(this, "txtNEWEXE", 5800, 5500, 5000, 420, true);
    cmdDownLoad = make.button(this, "cmdDownLoad", QStringLiteral("&DownLoad"), 5800, 6300, 5000, 750);
    cmdProcess = make.button(this, "cmdProcess", QStringLiteral("&Copy New EXE"), 11100, 6300, 5000, 750);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&xit"), 16400, 6300, 4000, 750);
    auto* frame = make.frame(this, "FrameTime", 24000, 1600, 7500, 1800);
    timing.create(make, frame, 150, 150);
    makeProgress(this, 5800, 7400, 17000);
    FrameSETURL = make.frame(this, "FrameSETURL", 24000, 3600, 7500, 1700);
    make.label(FrameSETURL, "lblSetUrl", QStringLiteral("Url"), 150, 150, 1500, 400);
    cmbURL = make.combo(FrameSETURL, "cmbURL", 150, 600, 7100, 420);
    cmdSET = make.button(FrameSETURL, "cmdSET", QStringLiteral("&SET"), 150, 1100, 2400, 500);
    FrameSETURL->setVisible(false);
    // Enabled only by a successful download in cmdDownLoad_Click.
    cmdProcess->setEnabled(false);

    SelectionVariant variant;
    variant.guard = true;
    variant.names = SelectionVariant::Names::None;
    variant.databaseFiles = false;
    variant.masterRefusalAndLocalTest = false;
    variant.reportErrors = false;
    makeSelection(variant, {cboDatasource, lblNotes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    // Only the first row of Globalsetting is read; with no row every box keeps its text.
    selection->onSelected = [this] {
        db::Recordset rs;
        rs.Open(QStringLiteral("SELECT TableFileDate,SPFileDate,AppPath FROM Globalsetting"), *selection->connection());
        if (rs.Eof())
            return;
        // A value that converts to a valid date-time shows as day/month/year hours:minutes;
        // anything else, null included, shows as its plain text.
        const auto format = [](const QVariant& v) {
            const QDateTime at = v.toDateTime();
            return at.isValid() ? at.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : v.toString();
        };
        txtTable1->setText(format(rs.Fields(0).Value));
        txtSP1->setText(format(rs.Fields(1).Value));
        txtAppPath->setText(rs.Fields(2).Value.toString());
        // The program's date is looked up only when the database records an app path.
        if (!txtAppPath->text().trimmed().isEmpty())
            showDate(txtEXE, txtAppPath->text().trimmed() + QStringLiteral("/ZEPHRA09.EXE"));
    };
    // Clearing the selection empties the four boxes the database filled.
    selection->onCleared = [this] { clearRecordedDates(); };

    // control -> handler
    bind(cmdDownLoad, "cmdDownLoad_Click", [this] { cmdDownLoad_Click(); });
    bind(cmdProcess, "CmdProcess", [this] { cmdProcess_Click(); });
    bind(cmdnewpath, "cmdnewpath_Click", [this] { cmdnewpath_Click(); });
    bind(cmdSET, "cmdSET_Click", [this] { cmdSET_Click(); });
    bind(cmdexit, "cmdexit_Click", [this] { cmdexit_Click(); });
}

QString frmDownLoad::programPath() const
{
    return txtProgramPath->text().trimmed();
}

QString frmDownLoad::archive() const
{
    return QDir(programPath()).filePath(QStringLiteral("ZEPHRA09.ZIP"));
}

void frmDownLoad::clearRecordedDates()
{
    for (QLineEdit* box : {txtTable1, txtSP1, txtAppPath, txtEXE})
        box->clear();
}

void frmDownLoad::Form_Load()
{
    loadChrome(int(FormSetting::Full));
    // The list is loaded before the default name is typed in, then select picks that name.
    selection->loadList();
    cboDatasource->setEditText(QStringLiteral("ZEPHRA"));
    const QString tool = platform::toolFolder();
    // Script dates come from the tool folder, not from the database.
    showDate(txtTable, files::fileInFolder(tool, QStringLiteral("Script(tables).sql")));
    showDate(txtSp, files::fileInFolder(tool, QStringLiteral("Script(sp).sql")));
    selection->select();
    const app::Settings settings = app::readSettings(app::settingsFilePath());
    // Unlike the driver form, both choices are full archive addresses, so txtUrl is used as it
    // stands for the download.
    cmbURL->addItems({QStringLiteral("http://") + settings.vendorHost + QStringLiteral("/Zephra09.zip"),
        app::updateServerUrl(settings.updateServer) + QStringLiteral("/DOWNLOAD/Zephra09.zip")});
    txtUrl->setText(cmbURL->itemText(0));
    // The default program folder, under the same root as the other forms' folders.
    txtProgramPath->setText(platform::rooted(QStringLiteral("/opt/zephra")));
    lblMode->clear();
    Timer1->start();
}

bool frmDownLoad::Form_KeyDown(int key, Qt::KeyboardModifiers shift)
{
    if (key == Qt::Key_F12) {
        FrameSETURL->setVisible(true);
        return true;
    }
    return MaintenanceForm::Form_KeyDown(key, shift);
}

void frmDownLoad::cmdSET_Click()
{
    txtUrl->setText(cmbURL->currentText());
}

void frmDownLoad::cmdnewpath_Click()
{
    // A cancelled pick leaves the path as it was.
    if (const auto folder = pickFolder(this, programPath()))
        txtProgramPath->setText(*folder);
}

void frmDownLoad::cmdDownLoad_Click()
{
    if (Ask(this, QStringLiteral("Do You Want To DownLoad Files ?"), Buttons::YesNo, Icon::Question, Answer::No)
        != Answer::Yes)
        return;
    // An empty path is refused before the timer starts or the button changes.
    if (programPath().isEmpty()) {
        MsgBox(this, QStringLiteral("Please Select Path"), Icon::Critical);
        return;
    }
    timing.start();
    setColors(cmdDownLoad, kRed);
    cmdDownLoad->setEnabled(false);
    showNow(lblNotes, QStringLiteral("Please wait Cleaning Cache"));
    showNow(lblNotes, QStringLiteral("Please Wait ... Downloading"));
    // The folder must already exist; it is not created.
    if (!files::FolderExists(programPath())) {
        lblNotes->clear();
        cmdDownLoad->setEnabled(true);
        MsgBox(this, QStringLiteral("Program Path Not found,Retry"), Icon::Critical);
        return;
    }
    // Settings are read again for this transfer, and the archive is written as ZEPHRA09.ZIP in the
    // program folder.
    const bool ok = procedures::fetchFile(txtUrl->text(), archive(),
        app::downloadOptions(app::readSettings(app::settingsFilePath())), reporter(), true);
    if (!ok) {
        showNow(lblNotes, QStringLiteral("Download Failed... Please Check Path"));
        timing.stop();
        cmdDownLoad->setEnabled(true);
        return;
    }
    showNow(lblNotes, QStringLiteral("Download Completed"));
    setColors(cmdDownLoad, kGreen);
    // A reported success still needs the archive on disk before going on.
    if (!QFile::exists(archive())) {
        cmdDownLoad->setEnabled(true);
        MsgBox(this, QStringLiteral("ZIP File Not Found,Retry"), Icon::Critical);
        return;
    }
    // The archive is inspected using a TEMP_234 folder in the program path; the new program's date
    // shows only when one is returned.
    if (const auto date = procedures::inspectApplicationArchive(archive(), QDir(programPath()).filePath(QStringLiteral("TEMP_234"))))
        txtNEWEXE->setText(date->toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    cmdDownLoad->setEnabled(true);
    // Copying becomes possible only from here.
    cmdProcess->setEnabled(true);
    timing.stop();
}

void frmDownLoad::cmdProcess_Click()
{
    if (Ask(this, QStringLiteral("Do You Want to Copy Downloaded EXE File ?"), Buttons::YesNo, Icon::Question,
            Answer::No)
        != Answer::Yes)
        return;
    // The program folder goes as an absolute path with a trailing separator, with the present
    // time.
    procedures::installApplication(QDir(programPath()).absolutePath() + QDir::separator(), platform::now(), reporter(), false);
}

} // namespace dbmaint::forms
