// The main form's version check and update download.
#include "app/Globals.h"
#include "app/frmLoading.h"
#include "app/frmmain.h"
#include "app/update/VersionCheck.h"
#include "common/db/DbError.h"
#include "common/files/Files.h"
#include "common/platform/Clock.h"
#include "common/platform/Paths.h"
#include "framework/Dialogs.h"
#include "framework/ErrorReport.h"
#include "framework/FormChrome.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace dbmaint::app {

using namespace framework;

namespace {
const QColor kPending(255, 128, 128);
const QColor kUpToDate(192, 255, 192);
const QColor kGrey(192, 192, 192);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

QString stamp()
{
    return update::logStamp(platform::now());
}
} // namespace

void frmmain::sub_AddInfo(const QString& line)
{
    infoLog += line;
    txtInfo->setPlainText(infoLog);
    txtInfo->moveCursor(QTextCursor::End);
    txtInfo->repaint();
}

void frmmain::recoverFromSelectionError(const QString& description)
{
    QApplication::restoreOverrideCursor();
    lblNotes->clear();
    txtInfo->clear();
    for (QLineEdit* box : {txtMDFFileName, txtMDFPath, txtLDFFileName, txtLDFPath, txtNewAppVers, txtNewDBVers,
             txtCAPPVer, txtCDBVers, txtDatabase, txtCurrentAPPFile, txtCurrentTable, txtCurrentSp})
        box->clear();
    for (QPushButton* b : {cmdDownloadAuto, cmdInstall}) {
        b->setEnabled(false);
        setColors(b, kGrey);
    }
    downloadPending = installPending = QStringLiteral("N");
    ShowErrorReport(this, {}, description, objectName(), QStringLiteral("sub_checkNewUpdates"));
}

void frmmain::sub_checkNewUpdates()
{
    if (!update::CheckInternetConnection()) {
        MsgBox(this,
            QStringLiteral("Internet Not Connected ") + QStringLiteral("\r\n") + QStringLiteral("Please Check...!"),
            Icon::Critical);
        return; // the comparison still runs on what is stored
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString url = update::versionRequestUrl(serviceBaseUrl);
    // From here on a failed request reads as an empty reply.
    const auto body = files::HttpGet(url);
    frmLoading::unload();
    QApplication::processEvents();
    const update::VersionReply reply = update::readVersionReply(body ? QString::fromUtf8(*body) : QString());
    bool found = false;
    try {
        found = update::storeVersions(*selection->connection(), reply);
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    if (!found) {
        serverError = true;
        QApplication::restoreOverrideCursor();
        MsgBox(this, QStringLiteral("Server Error - No Data Found... "), Icon::Information);
        return;
    }
    QApplication::restoreOverrideCursor();
}

void frmmain::showFileDate(QLineEdit* box, const QString& path, const QString& format)
{
    if (const auto date = update::fileDate(path, format)) {
        box->setText(*date);
        setColors(box, QColor(), kBlack);
    } else {
        box->setText(QStringLiteral("Not  found..."));
        setColors(box, QColor(), kRed);
    }
}

void frmmain::compareVersions()
{
    const update::Comparison c = update::compareVersions(*selection->connection());
    dbUpdate = c.dbUpdate;
    forceDb = c.forceDb;
    appUpdate = c.appUpdate;
    forceApp = c.forceApp;
    for (QLineEdit* box : {txtCDBVers, txtNewDBVers})
        setColors(box, dbUpdate ? kPending : kUpToDate);
    for (QLineEdit* box : {txtCAPPVer, txtNewAppVers})
        setColors(box, appUpdate ? kPending : kUpToDate);
    txtCAPPVer->setText(c.currentApp);
    txtCDBVers->setText(c.currentDb);
    txtNewAppVers->setText(c.newApp);
    txtNewDBVers->setText(c.newDb);
    const QString tool = platform::toolFolder();
    showFileDate(txtCurrentTable, files::fileInFolder(tool, QStringLiteral("Script(tables).sql")),
        QStringLiteral("dd/MM/yyyy  HH:mm"));
    showFileDate(
        txtCurrentSp, files::fileInFolder(tool, QStringLiteral("Script(sp).sql")), QStringLiteral("dd/MM/yyyy  HH:mm"));
    showFileDate(txtCurrentAPPFile, files::fileInFolder(platform::productFolder(), QStringLiteral("ZEPHRA09.EXE")),
        QStringLiteral("dd/MM/yyyy  HH:mm"));
    txtBKUPPath->setText(platform::productFolder() + QStringLiteral("AUTOBKUP") + QDir::separator());
    infoLog.clear();
    txtInfo->clear();
    const QString now = stamp();
    if (!dbUpdate && !appUpdate) {
        sub_AddInfo(now + QStringLiteral(" All Updates are uptoDate !!!"));
        cmdDownloadAuto->setEnabled(false);
        return;
    }
    downloadPending = QStringLiteral("Y");
    sub_AddInfo(
        now + QStringLiteral(" New Updates are available... Please Download and Install") + QStringLiteral("\r\n"));
    if (forceApp)
        sub_AddInfo(now + QStringLiteral(" Force APP Update [Mandatory]") + QStringLiteral("\r\n"));
    if (forceDb)
        sub_AddInfo(now + QStringLiteral(" Force Database Update [Mandatory]") + QStringLiteral("\r\n"));
    const auto& g = globals();
    cmdDownloadAuto->setEnabled(
        g.gMachineName.trimmed().toUpper() == g.gComputerName.trimmed().toUpper() && !g.gDatabaseName.isEmpty());
}

bool frmmain::showProgress(const QString& what, qint64 received, qint64 total)
{
    // The transfer lets the window keep painting, and says how far it is.
    const QString text = total > 0 ? QStringLiteral("%1  %2 of %3 KB (%4%)")
                                         .arg(what)
                                         .arg(received / 1024)
                                         .arg(total / 1024)
                                         .arg(received * 100 / total)
                                   : QStringLiteral("%1  %2 KB").arg(what).arg(received / 1024);
    lblNotes->setText(text);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return true;
}

void frmmain::cmdDownloadAuto_Click()
{
    if (Ask(this, QStringLiteral("Do You Want To DownLoad Files ?"), Buttons::YesNo, Icon::Question, Answer::No)
        != Answer::Yes)
        return;
    try {
        cboDatasource->setEnabled(false);
        timing.start();
        QApplication::processEvents();
        bool ok = true;
        const QString tool = platform::toolFolder();
        const QString product = platform::productFolder();
        showFileDate(txtCurrentTable, files::fileInFolder(tool, QStringLiteral("Script(tables).sql")),
            QStringLiteral("dd/MM/yyyy  HH:mm"));
        showFileDate(txtCurrentSp, files::fileInFolder(tool, QStringLiteral("Script(sp).sql")),
            QStringLiteral("dd/MM/yyyy  HH:mm"));
        if (dbUpdate) {
            const QString url = downloadBaseUrl + QStringLiteral("/Script.zip");
            const QString archive = tool + QStringLiteral("/Script.zip");
            downloadPending = QStringLiteral("N");
            cmdDownloadAuto->setEnabled(false);
            setColors(cmdDownloadAuto, kGrey);
            showNow(lblNotes, QStringLiteral("Please wait Cleaning Cache")); // no cache: requests ask for no-cache
            showNow(lblNotes, QStringLiteral("Please Wait ... Downloading Script"));
            sub_AddInfo(
                QStringLiteral("\r\n") + stamp() + QStringLiteral(" Downloading Script....") + QStringLiteral("\r\n"));
            QFile::remove(archive);
            const bool ok1 = files::DownloadFile(url, archive, [this](qint64 r, qint64 t) {
                return showProgress(QStringLiteral("Please Wait ... Downloading Script"), r, t);
            });
            if (!ok1) {
                sub_AddInfo(stamp() + QStringLiteral(" Downloading Script failed...") + QStringLiteral("\r\n"));
                showNow(lblNotes, QStringLiteral("Script Download Failed"));
                ok = false;
            } else {
                sub_AddInfo(stamp() + QStringLiteral(" Downloading Script Success...") + QStringLiteral("\r\n"));
                showNow(lblNotes, QStringLiteral("Script Download Completed"));
            }
            QApplication::processEvents();
            if (!QFile::exists(archive)) {
                showNow(lblNotes, QStringLiteral("Script.Zip File Not Found.."));
                sub_AddInfo(stamp() + QStringLiteral(" Script.Zip File Not Found..") + QStringLiteral("\r\n"));
            } else {
                showNow(lblNotes, QStringLiteral("Extracting Script Files"));
                sub_AddInfo(stamp() + QStringLiteral(" Extracting Script Files") + QStringLiteral("\r\n"));
                QFile::remove(files::fileInFolder(tool, QStringLiteral("Script(Sp).sql")));
                QFile::remove(files::fileInFolder(tool, QStringLiteral("Script(Tables).sql")));
                files::UnZip(archive, tool);
                showNow(lblNotes, QStringLiteral("Extracting Script Files Completed"));
                sub_AddInfo(stamp() + QStringLiteral(" Extracting Script Files Completed") + QStringLiteral("\r\n"));
                showFileDate(txtNewTable, files::fileInFolder(tool, QStringLiteral("Script(tables).sql")),
                    QStringLiteral("dd/MM/yyyy  HH:mm"));
                showFileDate(txtNewSP, files::fileInFolder(tool, QStringLiteral("Script(sp).sql")),
                    QStringLiteral("dd/MM/yyyy  HH:mm"));
            }
        }
        if (appUpdate) {
            showNow(lblNotes, QStringLiteral("Please wait Cleaning Cache"));
            const QString url = downloadBaseUrl + QStringLiteral("/ZEPHRA09.ZIP");
            showNow(lblNotes, QStringLiteral("Please Wait ... Downloading Application"));
            sub_AddInfo(QStringLiteral("\r\n") + stamp() + QStringLiteral(" Downloading Application....")
                + QStringLiteral("\r\n"));
            if (!files::FolderExists(product)) {
                lblNotes->clear();
                sub_AddInfo(stamp() + QStringLiteral(" Program Path Not found,Retry....") + QStringLiteral("\r\n"));
                MsgBox(this, QStringLiteral("Program Path Not found,Retry"), Icon::Critical);
                return;
            }
            const QString archive = product + QStringLiteral("ZEPHRA09.ZIP");
            const bool ok2 = files::DownloadFile(url, archive, [this](qint64 r, qint64 t) {
                return showProgress(QStringLiteral("Please Wait ... Downloading Application"), r, t);
            });
            QApplication::processEvents();
            if (!ok2) {
                showNow(lblNotes, QStringLiteral("Downloading Application....Failed"));
                sub_AddInfo(stamp() + QStringLiteral(" Downloading Application....Failed...") + QStringLiteral("\r\n"));
                ok = false;
                timing.stop();
            } else {
                showNow(lblNotes, QStringLiteral("Downloading Application.... Completed"));
                sub_AddInfo(
                    stamp() + QStringLiteral(" Downloading Application.... Completed") + QStringLiteral("\r\n"));
                if (!QFile::exists(archive)) {
                    MsgBox(this, QStringLiteral("ZIP File Not Found,Retry"), Icon::Critical);
                    return;
                }
                const QString inspection = product + QStringLiteral("TEMP_234");
                QDir().mkpath(inspection);
                QFile::remove(files::fileInFolder(inspection, QStringLiteral("NewUpdate.PDF")));
                QFile::remove(files::fileInFolder(inspection, QStringLiteral("ZEPHRA09.EXE")));
                files::UnZip(archive, inspection);
                const QString exe = files::fileInFolder(inspection, QStringLiteral("ZEPHRA09.EXE"));
                if (QFile::exists(exe)) {
                    txtNewAPPFile->setText(*update::fileDate(exe, QStringLiteral("dd/MM/yyyy HH:mm")));
                    QFile::remove(exe);
                }
            }
        }
        // The finish, whatever came of the transfers.
        downloadPending = QStringLiteral("N");
        installPending = QStringLiteral("Y");
        timing.stop();
        setColors(cmdDownloadAuto, kGrey);
        cmdDownloadAuto->setEnabled(false);
        if (ok)
            cmdInstall->setEnabled(true);
        lblNotes->clear();
    } catch (const std::exception& e) {
        ShowErrorReport(
            this, {}, QString::fromLocal8Bit(e.what()), objectName(), QStringLiteral("cmdDownloadAuto_Click"));
    }
}

void frmmain::cmdDownLoadSET_Click()
{
    downloadBaseUrl = cmbDownLoadURL->currentText();
    serviceBaseUrl = cmbDataURL->currentText();
    txtDloadURL->setText(downloadBaseUrl);
    txtDataURL->setText(serviceBaseUrl);
}

bool frmmain::downloadSingle(const QString& question, const QString& url, const QString& file, const QString& done)
{
    if (Ask(this, question, Buttons::YesNo, Icon::Question, Answer::No) != Answer::Yes)
        return false;
    showNow(lblNotes, QStringLiteral("Please Wait ... Downloading"));
    const bool ok = files::DownloadFile(
        url, file, [this](qint64 r, qint64 t) { return showProgress(QStringLiteral("Please Wait ... Downloading"), r, t); });
    QApplication::processEvents();
    showNow(lblNotes, ok ? done : QStringLiteral("Download Failed"));
    QApplication::processEvents();
    return ok;
}

void frmmain::cmdDownUtil_Click()
{
    downloadSingle(QStringLiteral("Do You Want To DownLoad File ?"), vendorSiteUrl + QStringLiteral("/DBMAINT.zip"),
        platform::toolFolder() + QStringLiteral("/DBMAINT.ZIP"), QStringLiteral("Download Completed,Extract ZIP File"));
}

void frmmain::cmdTVQS_Click()
{
    downloadSingle(QStringLiteral("Do You Want To DownLoad TeamViewerQS File ?"),
        vendorSiteUrl + QStringLiteral("/TeamViewerQS.EXE"),
        platform::toolFolder() + QStringLiteral("/TeamViewerQS.EXE"), QStringLiteral("Download Completed"));
}

} // namespace dbmaint::app
