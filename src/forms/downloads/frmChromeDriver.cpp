/*
 * Downloads a browser driver that matches the installed browser and unpacks it into AppFolder.
 * Form_Load writes the browser version report to ChromeVersion.TXT in the tool folder and then
 * runs cmdRefresh_Click, which reads the file back. The refresh also fetches drivers.txt, fills
 * the version list from it and selects the matching version. cmdDownLoad_Click fetches the chosen
 * version's archive, removes the old driver, unzips the new one and makes it executable. Both
 * build their addresses from txtUrl, which F12 and the hidden SET frame can switch between two
 * servers.
 */
#include "forms/downloads/frmChromeDriver.h"

#include "app/Settings.h"
#include "common/files/FileError.h"
#include "common/platform/Browser.h"
#include "common/platform/Paths.h"
#include "framework/Dialogs.h"
#include "framework/FormChrome.h"
#include "procedures/UpdateDownload.h"

#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>

namespace dbmaint::forms {

using namespace framework;

frmChromeDriver::frmChromeDriver(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmChromeDriver"), QStringLiteral("Download Chrome Driver"), parent)
{
    lblMode = make.label(this, "lblMode", {}, 26000, 1450, 6000, 400);
    // Every label shares the left edge and size; only its top differs.
    const auto label = [&](const char* name, const QString& text, double t) {
        make.label(this, name, text, 2000, t, 4000, 420);
    };
    label("lblChver", QStringLiteral("Current Ver"), 1800);
    txtChver = make.textBox(this, "txtChver", 6200, 1800, 7000, 420, true);
    label("lblVersion", QStringLiteral("Version"), 2500);
    cmbVersion = make.combo(this, "cmbVersion", 6200, 2500, 7000, 420);
    label("lblUrl", QStringLiteral("Url Path"), 3200);
    txtUrl = make.textBox(this, "txtUrl", 6200, 3200, 14000, 420);
    cmdRefresh = make.button(this, "cmdRefresh", QStringLiteral("&Refresh"), 6200, 4100, 4500, 750);
    cmdDownLoad = make.button(this, "cmdDownLoad", QStringLiteral("&DownLoad"), 11000, 4100, 4500, 750);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&xit"), 15800, 4100, 4400, 750);
    Frame2 = make.frame(this, "Frame2", 22000, 1800, 7500, 1800);
    // The elapsed-time controls are placed inside Frame2.
    timing.create(make, Frame2, 150, 150);
    makeProgress(this, 6200, 5300, 14000);
    FrameSETURL = make.frame(this, "FrameSETURL", 22000, 3800, 7500, 1700);
    make.label(FrameSETURL, "lblSetUrl", QStringLiteral("Url Path"), 150, 150, 2500, 400);
    cmbURL = make.combo(FrameSETURL, "cmbURL", 150, 600, 7100, 420);
    cmdSET = make.button(FrameSETURL, "cmdSET", QStringLiteral("&SET"), 150, 1100, 2400, 500);
    // Shown only by F12 in Form_KeyDown.
    FrameSETURL->setVisible(false);

    // control -> handler
    bind(cmdRefresh, "cmdRefresh_Click", [this] { cmdRefresh_Click(); });
    bind(cmdDownLoad, "cmdDownLoad_Click", [this] { cmdDownLoad_Click(); });
    bind(cmdSET, "cmdSET_Click", [this] { cmdSET_Click(); });
    bind(cmdexit, "cmdexit_Click", [this] { cmdexit_Click(); });
}

files::TransferOptions frmChromeDriver::transfers() const
{
    // Reads the settings file on each call, so a changed setting applies to the next transfer.
    return app::downloadOptions(app::readSettings(app::settingsFilePath()));
}

void frmChromeDriver::Form_Load()
{
    loadChrome(int(FormSetting::Full));
    lblMode->clear();
    const app::Settings settings = app::readSettings(app::settingsFilePath());
    // Index 0 is the vendor host over http and index 1 the update server's DOWNLOAD folder; txtUrl
    // starts with index 0.
    cmbURL->addItems({QStringLiteral("http://") + settings.vendorHost,
        app::updateServerUrl(settings.updateServer) + QStringLiteral("/DOWNLOAD")});
    txtUrl->setText(cmbURL->itemText(0));
    Timer1->start();
    // The installed browser's version, in the shape the refresh reads.
    QSaveFile report(platform::toolFolder() + QStringLiteral("/ChromeVersion.TXT"));
    if (report.open(QIODevice::WriteOnly)) {
        report.write(platform::browserVersionReport(platform::installedBrowserVersion()).toLocal8Bit());
        report.commit();
    }
    // Runs once at load so the version list and current version show without a click.
    cmdRefresh_Click();
}

bool frmChromeDriver::Form_KeyDown(int key, Qt::KeyboardModifiers shift)
{
    // F12 is consumed here; every other key goes to the base form.
    if (key == Qt::Key_F12) {
        FrameSETURL->setVisible(true);
        return true;
    }
    return MaintenanceForm::Form_KeyDown(key, shift);
}

void frmChromeDriver::cmdSET_Click()
{
    txtUrl->setText(cmbURL->currentText());
}

void frmChromeDriver::cmdRefresh_Click()
{
    AppFolder = platform::rooted(QStringLiteral("/opt/wg/app"));
    LocalFile = AppFolder + QStringLiteral("/drivers.txt");
    // Stops before any download when the target folder is missing.
    if (!files::FolderExists(AppFolder)) {
        lblNotes->clear();
        MsgBox(this, AppFolder + QStringLiteral(" Not Found,Retry"), Icon::Critical);
        return;
    }
    const QString address = txtUrl->text().trimmed() + QStringLiteral("/chromedriver/drivers.txt");
    showNow(lblNotes, QStringLiteral("Please wait Cleaning Cache"));
    // The version file is read whether or not the download worked, so the current version shows
    // even when the server cannot be reached.
    const bool ok = procedures::fetchFile(address, LocalFile, transfers(), reporter());
    QFile versionFile(platform::toolFolder() + QStringLiteral("/ChromeVersion.TXT"));
    if (versionFile.open(QIODevice::ReadOnly)) {
        // Cleared only when the file opens, otherwise the earlier text stays. Lines are joined
        // with no separator.
        ChromeVersionText.clear();
        QTextStream in(&versionFile);
        QString line;
        while (in.readLineInto(&line))
            ChromeVersionText += line;
    }
    // The version is whatever follows the 6 characters of "REG_SZ", trimmed: "...REG_SZ
    // 120.0.1" gives "120.0.1". With no REG_SZ the box keeps its text.
    const qsizetype at = ChromeVersionText.indexOf(QLatin1String("REG_SZ"));
    if (at >= 0)
        txtChver->setText(ChromeVersionText.mid(at + 6).trimmed());
    if (!ok) {
        LocalFile.clear();
        showNow(lblNotes, QStringLiteral("Could not Connect, Please Check Internet or Server Connection"));
        return;
    }
    QFile list(LocalFile);
    if (!list.open(QIODevice::ReadOnly)) {
        MsgBox(this, QStringLiteral("Connected But Driver.txt Not DownLoaded,Retry"), Icon::Critical);
        return;
    }
    // Each line of the downloaded list becomes one item, empty lines included; an empty combo
    // takes its first added item as current.
    cmbVersion->clear();
    QTextStream in(&list);
    QString line;
    while (in.readLineInto(&line))
        cmbVersion->addItem(line);
    // The version that matches the installed browser, when one is offered.
    const int match = cmbVersion->findText(txtChver->text());
    if (match >= 0)
        cmbVersion->setCurrentIndex(match);
    showNow(lblNotes, QStringLiteral("Please Select Version and Click DownLoad"));
}

void frmChromeDriver::cmdDownLoad_Click()
{
    if (Ask(this, QStringLiteral("Do You Want To DownLoad Chrome Drivers ?"), Buttons::YesNo, Icon::Question,
            Answer::No)
        != Answer::Yes)
        return;
    timing.start();
    setColors(cmdDownLoad, QColor(255, 0, 0));
    cmdDownLoad->setEnabled(false);
    const QString address = txtUrl->text().trimmed() + QStringLiteral("/chromedriver/")
        + cmbVersion->currentText().trimmed() + QStringLiteral("/Chromedriver.ZIP");
    showNow(lblNotes, QStringLiteral("Please wait Cleaning Cache"));
    showNow(lblNotes, QStringLiteral("Please Wait ... Downloading"));
    AppFolder = platform::rooted(QStringLiteral("/opt/wg/app"));
    LocalFile = AppFolder + QStringLiteral("/CHROMEDRIVER.ZIP");
    if (!procedures::fetchFile(address, LocalFile, transfers(), reporter(), true)) {
        LocalFile.clear();
        showNow(lblNotes, QStringLiteral("Download Failed... Please Check Path"));
        timing.stop();
        cmdDownLoad->setEnabled(true);
        return;
    }
    showNow(lblNotes, QStringLiteral("Download Completed"));
    // The old driver is made writable and deleted before unzipping; if it cannot be removed,
    // FileError ends the handler before the archive is touched.
    const QString driver = files::fileInFolder(AppFolder, QStringLiteral("ChromeDriver.exe"));
    if (QFile::exists(driver)) {
        QFile::setPermissions(driver, QFile::permissions(driver) | QFile::WriteOwner);
        if (!QFile::remove(driver))
            throw files::FileError(QStringLiteral("Cannot replace %1").arg(driver));
    }
    showNow(lblNotes, QStringLiteral("EXTRACTING ZIP Files"));
    files::UnZip(LocalFile, AppFolder);
    // The driver is a program: it must be able to run.
    const QString extracted = files::fileInFolder(AppFolder, QStringLiteral("ChromeDriver.exe"));
    // Execute rights are added for owner, user, group and others on top of the present ones.
    QFile::setPermissions(extracted,
        QFile::permissions(extracted) | QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther);
    showNow(lblNotes, QStringLiteral("Process Completed..."));
    setColors(cmdDownLoad, QColor(0, 255, 0));
    cmdDownLoad->setEnabled(true);
    cmdRefresh->setEnabled(true);
    timing.stop();
}

} // namespace dbmaint::forms
