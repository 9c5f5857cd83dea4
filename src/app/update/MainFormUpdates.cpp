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
#include "procedures/UpdateDownload.h"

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
// Backgrounds: salmon for versions with an update pending, pale green for current ones, grey for
// disabled buttons. Red and black are text colours for file date boxes: missing and found.
const QColor kPending(255, 128, 128);
const QColor kUpToDate(192, 255, 192);
const QColor kGrey(192, 192, 192);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// The time stamp that begins each info line.
QString stamp()
{
    return procedures::logStamp(platform::now());
}
} // namespace

// infoLog holds the whole text of the info box. Callers add their own CR LF. The box is refilled,
// scrolled to the end and repainted at once, so a line shows even while a long step has not
// returned to the event loop.
void frmmain::sub_AddInfo(const QString& line)
{
    infoLog += line;
    txtInfo->setPlainText(infoLog);
    txtInfo->moveCursor(QTextCursor::End);
    txtInfo->repaint();
}

// Puts the form back to an empty state: notes, info, every version and file box, the three buttons
// disabled and grey, and both pending marks set to "N". The error report is shown only for a
// non-empty description, under the handler name sub_checkNewUpdates.
void frmmain::recoverFromSelectionError(const QString& description)
{
    lblNotes->clear();
    txtInfo->clear();
    infoLog.clear();
    for (QLineEdit* box : {txtMDFFileName, txtMDFPath, txtLDFFileName, txtLDFPath, txtNewAppVers, txtNewDBVers,
             txtCAPPVer, txtCDBVers, txtDatabase, txtCurrentAPPFile, txtCurrentTable, txtCurrentSp})
        box->clear();
    for (QPushButton* b : {cmdDownloadAuto, cmdInstall, cmdPreview}) {
        b->setEnabled(false);
        setColors(b, kGrey);
    }
    downloadPending = installPending = QStringLiteral("N");
    if (!description.isEmpty())
        ShowErrorReport(this, {}, description, objectName(), QStringLiteral("sub_checkNewUpdates"));
}

// Asks the version service for the offered versions and writes them through the selection's
// connection. Without a connection it only shows a message, and the stored values stay for the
// comparison. serverError is set when the reply offered no version, which includes a request that
// failed.
void frmmain::sub_checkNewUpdates()
{
    if (!update::CheckInternetConnection()) {
        MsgBox(this,
            QStringLiteral("Internet Not Connected ") + QStringLiteral("\r\n") + QStringLiteral("Please Check...!"),
            Icon::Critical);
        return; // the comparison still runs on what is stored
    }
    bool found = false;
    {
        WaitCursor hourglass;
        const QString url = update::versionRequestUrl(serviceBaseUrl);
        // From here on a failed request reads as an empty reply.
        const auto body = files::HttpGet(url, requests);
        // The loading form is closed once the request is done, before the reply is read and before
        // any message box can appear.
        frmLoading::unload();
        QApplication::processEvents();
        // A failed request becomes an empty string. readVersionReply turns that into zero
        // versions, so storeVersions writes nothing and returns false.
        const update::VersionReply reply = update::readVersionReply(body ? QString::fromUtf8(*body) : QString());
        found = update::storeVersions(*selection->connection(), reply);
    }
    if (!found) {
        serverError = true;
        MsgBox(this, QStringLiteral("Server Error - No Data Found... "), Icon::Information);
    }
}

// Only the text colour differs between a found file (its date, black) and a missing one ("Not
// found...", red).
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

// Copies the four flags into form members, which the download and install read later. It colours
// and fills the version boxes, shows the present file dates, sets the default backup folder and
// restarts the info log. When nothing is pending it disables the download button and returns,
// leaving downloadPending as it was.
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
    // The text is appended to productFolder directly. For example, a product folder of "/opt/app/"
    // gives "/opt/app/AUTOBKUP/" plus the separator.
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
    // Download is allowed only on the machine named in the globals, compared trimmed and without
    // case, and only with a database name set. For example, " srv1" against "SRV1" matches.
    cmdDownloadAuto->setEnabled(
        g.gMachineName.trimmed().toUpper() == g.gComputerName.trimmed().toUpper() && !g.gDatabaseName.isEmpty());
}

// Script and application downloads each run only when their update is pending. Whatever the
// transfers gave, the end marks the download done and the install pending. Install and Preview are
// enabled only when every transfer succeeded. The two early returns skip this finish.
void frmmain::cmdDownloadAuto_Click()
{
    if (Ask(this, QStringLiteral("Do You Want To DownLoad Files ?"), Buttons::YesNo, Icon::Question, Answer::No)
        != Answer::Yes)
        return;
    cboDatasource->setEnabled(false);
    timing.start();
    QApplication::processEvents();
    bool ok = true;
    const QString tool = platform::toolFolder();
    const QString product = platform::productFolder();
    const auto showScriptDates = [&](QLineEdit* tables, QLineEdit* procedures) {
        showFileDate(tables, files::fileInFolder(tool, QStringLiteral("Script(tables).sql")),
            QStringLiteral("dd/MM/yyyy  HH:mm"));
        showFileDate(procedures, files::fileInFolder(tool, QStringLiteral("Script(sp).sql")),
            QStringLiteral("dd/MM/yyyy  HH:mm"));
    };
    // The present script dates are refreshed first, so they are current even when no script
    // download runs.
    showScriptDates(txtCurrentTable, txtCurrentSp);
    if (dbUpdate) {
        downloadPending = QStringLiteral("N");
        cmdDownloadAuto->setEnabled(false);
        setColors(cmdDownloadAuto, kGrey);
        const procedures::ScriptDownload scripts
            = procedures::downloadScripts(downloadBaseUrl + QStringLiteral("/Script.zip"), tool, downloads, reporter());
        // Only the transfer counts toward ok. An archive that arrived but did not unpack still
        // allows the install; unpacked only decides whether the new dates are shown.
        ok = ok && scripts.transferred;
        if (scripts.unpacked)
            showScriptDates(txtNewTable, txtNewSP);
    }
    if (appUpdate) {
        const procedures::ApplicationDownload app
            = procedures::downloadApplication(downloadBaseUrl, product, downloads, reporter());
        switch (app.outcome) {
        case procedures::ApplicationDownload::NoProductFolder:
        case procedures::ApplicationDownload::ArchiveMissing:
            return; // the message was shown; the marks and buttons stay as they are
        case procedures::ApplicationDownload::TransferFailed:
            ok = false;
            timing.stop();
            break;
        case procedures::ApplicationDownload::Inspected:
            if (app.programDate)
                txtNewAPPFile->setText(app.programDate->toString(QStringLiteral("dd/MM/yyyy HH:mm")));
            break;
        }
    }
    // The finish, whatever came of the transfers.
    downloadPending = QStringLiteral("N");
    installPending = QStringLiteral("Y");
    timing.stop();
    setColors(cmdDownloadAuto, kGrey);
    cmdDownloadAuto->setEnabled(false);
    if (ok)
        setInstallEnabled(true);
    lblNotes->clear();
}

// Copies the chosen addresses into the members that later downloads and version checks read, and
// shows them.
void frmmain::cmdDownLoadSET_Click()
{
    downloadBaseUrl = cmbDownLoadURL->currentText();
    serviceBaseUrl = cmbDataURL->currentText();
    txtDloadURL->setText(downloadBaseUrl);
    txtDataURL->setText(serviceBaseUrl);
}

// Asks first, with No as the default, then hands the transfer and the completion message to
// downloadSingleFile.
void frmmain::downloadSingle(const QString& question, const QString& url, const QString& file, const QString& done)
{
    if (Ask(this, question, Buttons::YesNo, Icon::Question, Answer::No) != Answer::Yes)
        return;
    // The tool's own archive must open as one; the support program is kept as it comes.
    const bool archive = file.endsWith(QLatin1String(".ZIP"), Qt::CaseInsensitive);
    procedures::downloadSingleFile(url, file, done, downloads, reporter(), archive);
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
