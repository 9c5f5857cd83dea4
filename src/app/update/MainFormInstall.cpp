// The main form's install: the users check, the application, and the
// database rebuilt from the downloaded scripts, filled with the customer's
// data and swapped in under the live name; the update log.
#include "app/Globals.h"
#include "app/frmmain.h"
#include "common/Error.h"
#include "common/files/Files.h"
#include "common/platform/Clock.h"
#include "common/platform/Paths.h"
#include "framework/DataSource.h"
#include "framework/Dialogs.h"
#include "framework/FormChrome.h"
#include "procedures/Backup.h"
#include "procedures/CopyTables.h"
#include "procedures/Install.h"
#include "procedures/MasterDatabase.h"
#include "procedures/Preview.h"
#include "procedures/Swap.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace dbmaint::app {

using namespace framework;

namespace {
// Pale green background for version boxes whose part is current. compareVersions in the form's
// update code uses the same shade, so after an install the boxes read exactly as they would for a
// part that needed no update.
const QColor kUpToDate(192, 255, 192);
} // namespace

// Asks first, with Cancel as the default. Then it runs the users check, the application part when
// appUpdate is set, and the database part when dbUpdate is set, in that order. A part that returns
// false has already restored the buttons or finished the install itself, so this method only
// returns and does not call finishInstall again.
void frmmain::cmdInstall_Click()
{
    if (Ask(this,
            QStringLiteral("Do You Want To Install Updates ?") + QStringLiteral("\r\n\r\n")
                + QStringLiteral("Warinig.....") + QStringLiteral("\r\n")
                + QStringLiteral("Ensure NO USER IS RUNNING APPLICATION"),
            Buttons::OkCancel, Icon::Question, Answer::Cancel)
        != Answer::Ok)
        return;
    // Started here and stopped by finishInstall.
    timing.start();
    showNow(lblNotes, QStringLiteral("Please Wait..."));
    QApplication::processEvents();
    QApplication::processEvents();
    db::Connection& main = requireConnection();
    // An invalid stamp makes the next writeUpdateLog take a fresh time, so this install's log does
    // not reuse the time of an earlier run.
    updateLogAt = QDateTime();

    // Nobody else may be in the database. A check that cannot run stops the
    // install as a found user would.
    QString users;
    // trapped returning false means the check threw and was reported under this handler name. A
    // non-empty users string means someone is connected. In both cases the install ends before any
    // button is disabled or anything is changed, and finishInstall still writes the log and clears
    // installPending.
    if (!trapped(QStringLiteral("sub_ShowUsers"),
            [&] { users = procedures::sub_ShowUsers(main, selection->names().databaseName, reporter()); })
        || !users.isEmpty()) {
        lblNotes->clear();
        finishInstall();
        return;
    }
    // Disabled before the parts run, because the processEvents calls inside them let clicks
    // through. The failure paths of the parts enable the buttons again.
    setInstallEnabled(false);
    if (appUpdate && !installApplicationPart())
        return;
    if (dbUpdate && !updateDatabasePart())
        return;
    finishInstall();
}

// Install and Preview are always switched together, so one cannot be pressed while the other is
// locked.
void frmmain::setInstallEnabled(bool enabled)
{
    cmdInstall->setEnabled(enabled);
    cmdPreview->setEnabled(enabled);
}

// Builds a request from the same inputs the install would use, runs previewUpdate on the main
// connection, and writes the report as a "Preview-" file in the tool folder. An empty backupFolder
// stands for a skipped backup and an empty productFolder for no application update. These mirror
// the checks that cmdInstall_Click and updateDatabasePart make.
void frmmain::cmdPreview_Click()
{
    db::Connection& main = requireConnection();
    // One time is taken for both the request and the report file, so both carry the same stamp.
    const QDateTime at = platform::now();
    const QString tool = platform::toolFolder();
    const auto yesNo = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
    procedures::PreviewRequest request;
    request.live = selection->names().databaseName;
    request.backupFolder = ChkSkip->isChecked() ? QString() : txtBKUPPath->text().trimmed();
    request.tablesScript = files::fileInFolder(tool, QStringLiteral("Script(tables).sql"));
    request.proceduresScript = files::fileInFolder(tool, QStringLiteral("Script(sp).sql"));
    request.productFolder = appUpdate ? platform::productFolder() : QString();
    request.database = dbUpdate;
    request.at = at;
    request.heading = {QStringLiteral("Database version: present %1, new %2; updated: %3")
                           .arg(txtCDBVers->text(), txtNewDBVers->text(), yesNo(dbUpdate)),
        QStringLiteral("Application version: present %1, new %2; updated: %3")
            .arg(txtCAPPVer->text(), txtNewAppVers->text(), yesNo(appUpdate)),
        QStringLiteral("Table file: present %1, new %2").arg(txtCurrentTable->text(), txtNewTable->text()),
        QStringLiteral("SP file: present %1, new %2").arg(txtCurrentSp->text(), txtNewSP->text())};
    showNow(lblNotes, QStringLiteral("Please Wait..."));
    WaitCursor wait;
    const procedures::Preview preview = procedures::previewUpdate(main, request, reporter());
    const QString file = procedures::writeToolReport(tool, QStringLiteral("Preview-"), preview.text, at);
    reporter().log(
        QStringLiteral("\r\n") + preview.text + procedures::stampedLine(QStringLiteral(" Preview written to ") + file));
    showNow(lblNotes,
        preview.obstacles.isEmpty() ? QStringLiteral("Preview: the update would run")
                                    : QStringLiteral("Preview: the update would not run"));
}

// On failure only the buttons come back. The version boxes keep their colours and nothing is
// recorded, so the caller stops before the database part. On success the present version takes the
// new one and is recorded through the main connection.
bool frmmain::installApplicationPart()
{
    if (!procedures::installApplication(platform::productFolder(), platform::now(), reporter())) {
        setInstallEnabled(true);
        return false;
    }
    txtCAPPVer->setText(txtNewAppVers->text());
    setColors(txtCAPPVer, kUpToDate);
    setColors(txtNewAppVers, kUpToDate);
    procedures::recordApplicationVersion(
        requireConnection(), procedures::versionOf(txtNewAppVers->text()), platform::now());
    reporter().log(
        QStringLiteral("\r\n") + procedures::stampedLine(QStringLiteral(" Application New Version Updated")));
    lblNotes->clear();
    return true;
}

// Order: optional backup, plan, feasibility check, rebuilding the second database from the two
// downloaded scripts, triggers off, data copy, triggers on, script dates and version recorded, and
// then the swap. The version is written into the rebuilt database before the swap, so the database
// that takes the live name already carries it.
bool frmmain::updateDatabasePart()
{
    db::Connection& main = requireConnection();
    const QString live = selection->names().databaseName.trimmed();
    const QString backupFolder = txtBKUPPath->text().trimmed();
    if (!ChkSkip->isChecked()) {
        // A failed backup is reported, and the install goes on: the old
        // database's files are kept by the swap all the same.
        trapped(QStringLiteral("sub_Backup"), [&] {
            QDir().mkpath(backupFolder);
            const QString file = procedures::backupFileName(backupFolder, live, platform::now());
            reporter().log(QStringLiteral("\r\n")
                + procedures::stampedLine(QStringLiteral(" Taking Backup of Existing Database to ") + file));
            QApplication::processEvents();
            // The live name is passed twice.
            procedures::sub_Backup(main, backupFolder, live, live);
            reporter().log(procedures::stampedLine(QStringLiteral(" Backup Completed")));
            QApplication::processEvents();
        });
    }
    cboDatasource->setEnabled(false);
    const auto plan = procedures::planUpdate(main, live, platform::now(), reporter(), procedures::UpdateStyle::Install);
    // Without a plan, the install ends with the buttons enabled again and without finishInstall.
    // So installPending is left as it was and no log is written here.
    if (!plan) {
        setInstallEnabled(true);
        return false;
    }
    // The backup folder is passed as empty when the backup was skipped, just as in the preview
    // request.
    procedures::checkUpdatePossible(main, *plan, ChkSkip->isChecked() ? QString() : backupFolder);
    const QString tool = platform::toolFolder();
    std::unique_ptr<db::Connection> master = procedures::rebuildMaster(main, *plan, txtSQLServer->text(),
        globals().gComputerName, files::fileInFolder(tool, QStringLiteral("Script(tables).sql")),
        files::fileInFolder(tool, QStringLiteral("Script(sp).sql")), reporter(), procedures::UpdateStyle::Install);

    // Triggers stay off on the rebuilt database while the customer's rows are copied in, so
    // inserting them does not fire trigger logic. They are switched back on before anything is
    // recorded.
    procedures::setTriggers(*master, false, reporter(), procedures::UpdateStyle::Install);
    // A copy that fails stops the install before the swap: the customer's
    // database stays as it is.
    if (!trapped(QStringLiteral("sub_checkFields"),
            [&] { procedures::copyTables(main, *master, live, procedures::CopyVariant::install(), reporter()); })) {
        // The message names the live database, which is untouched. The rebuilt copy is not
        // dropped.
        const QString why = QStringLiteral("The data copy into ZephraMaster failed, so the databases were not swapped: "
                                           "%1 is as it was, and ZephraMaster is left for inspection.")
                                .arg(live);
        reporter().log(procedures::stampedLine(QStringLiteral(" ") + why));
        lblNotes->clear();
        finishInstall();
        MsgBox(this, why, Icon::Critical);
        return false;
    }
    procedures::setTriggers(*master, true, reporter(), procedures::UpdateStyle::Install);
    procedures::recordScriptDates(*master, txtNewSP->text(), txtNewTable->text());
    procedures::recordDatabaseVersion(*master, procedures::versionOf(txtNewDBVers->text()), platform::now());
    // The data source name is read before the swap and copied into the callback. swapDatabases
    // therefore reopens it from that text, not from the combo box.
    const QString dsn = cboDatasource->currentText().trimmed();
    procedures::swapDatabases(
        main, *master, *plan, reporter(), procedures::UpdateStyle::Install, [dsn] { return openDataSource(dsn, 20); });
    // The rebuilt database's connection is closed and released once the swap has put it under the
    // live name, before the completion message.
    master->Close();
    master.reset();
    showNow(lblNotes, QStringLiteral("Database UPDATE Completed"));
    reporter().log(procedures::stampedLine(QStringLiteral(" Database UPDATE Completed")));
    QApplication::processEvents();
    txtCDBVers->setText(txtNewDBVers->text());
    setColors(txtCDBVers, kUpToDate);
    setColors(txtNewDBVers, kUpToDate);
    reporter().log(QStringLiteral("\r\n") + procedures::stampedLine(QStringLiteral(" Database New Version Updated")));
    return true;
}

// The first write of an install fixes updateLogAt. Later writes, from beforeErrorReport or
// finishInstall, reuse it, so every write in one install passes the same time.
void frmmain::writeUpdateLog()
{
    if (!updateLogAt.isValid())
        updateLogAt = platform::now();
    procedures::sub_WriteUpdateLog(platform::toolFolder(), infoLog, updateLogAt);
}

void frmmain::finishInstall()
{
    // The log is written before the mark is cleared, so it is written both on success and on the
    // early-stop paths that call this method.
    writeUpdateLog();
    // "N" is set whatever the outcome, so the install is no longer marked pending after a stop.
    installPending = QStringLiteral("N");
    timing.stop();
}

// Called with the handler name of an error that is about to be reported. Only the four install
// handlers write the log. A failure while writing it is swallowed, so it cannot replace the error
// being reported.
void frmmain::beforeErrorReport(const QString& handler)
{
    // An install that fails writes its log before the report.
    static const QStringList install = {QStringLiteral("cmdInstall_Click"), QStringLiteral("sub_ShowUsers"),
        QStringLiteral("sub_Backup"), QStringLiteral("sub_checkFields")};
    if (!install.contains(handler))
        return;
    try {
        writeUpdateLog();
    } catch (const Error&) {
        // The report that follows says what failed; the log is in the window.
    }
}

} // namespace dbmaint::app
