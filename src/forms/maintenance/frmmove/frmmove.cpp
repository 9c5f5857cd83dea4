/*
 * Moves the selected database's data and log files into another folder on the server machine. The
 * selection helper reports whether the server is local. afterSelection then prefills the
 * destination folder and the two file names. applyEnablingRule decides whether the move button
 * works, and it runs again after each Browse. The move handler builds a MovePlan from the source
 * boxes and the form's fields, checks it, and locks controls. It runs the move under a wait cursor
 * with a callback that reopens the same DSN, then closes the selection's connection.
 * resetAfterError clears the source boxes only when the move handler failed.
 */
#include "forms/maintenance/frmmove/frmmove.h"

#include "app/Globals.h"
#include "framework/DataSource.h"
#include "framework/Dialogs.h"
#include "framework/FolderPicker.h"
#include "framework/FormChrome.h"
#include "procedures/MasterDatabase.h"
#include "procedures/MoveFiles.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace dbmaint::forms {

using namespace framework;

frmmove::frmmove(QWidget* parent)
    : MaintenanceForm(QStringLiteral("frmmove"), QStringLiteral("Move MDF/LDF Files"), parent)
{
    lblMode = make.label(this, "lblMode", {}, 26000, 1450, 6000, 400);
    double top = source.create(make, this, 2000, 1600);
    make.label(this, "lblNewPath", QStringLiteral("New Location"), 2000, top, 3900, 420);
    txtNewPath = make.textBox(this, "txtNewPath", 6200, top, 18800, 420, true);
    cmdnewpath = make.button(this, "cmdnewpath", QStringLiteral("&Browse"), 25200, top - 50, 4000, 520);
    top += 600;
    make.label(this, "lblNewName", QStringLiteral("New Physical Name"), 2000, top, 3900, 420);
    txtNewMDFName = make.textBox(this, "txtNewMDFName", 6200, top, 9300, 420);
    txtNewLDFName = make.textBox(this, "txtNewLDFName", 15700, top, 9300, 420);
    top += 900;
    cmdupdate = make.button(this, "cmdupdate", QStringLiteral("&Move Data Files"), 6200, top, 7000, 800);
    cmdexit = make.button(this, "cmdexit", QStringLiteral("E&xit"), 13600, top, 5000, 800);
    Gif89a1 = make.label(this, "Gif89a1", {}, 25200, top, 4000, 800);
    cmdupdate->setEnabled(false);

    SelectionVariant variant;
    variant.guard = false;
    variant.gate = PasswordKind::First;
    variant.lostFocusReselects = false;
    makeSelection(variant, source.controls(lblNotes, cmdupdate));
    // After each selection the helper passes whether the server is on this machine, and
    // afterSelection decides the button from that.
    selection->onLocalTest = [this](bool local) { afterSelection(local); };

    // control -> handler
    bind(cmdnewpath, "cmdnewpath_Click", [this] { cmdnewpath_Click(); });
    bind(cmdupdate, "cmdUpdate_Click", [this] { cmdupdate_Click(); });
    bind(cmdexit, "cmdexit_Click", [this] { cmdexit_Click(); });
}

void frmmove::Form_Load()
{
    selection->gateArmed = true;
    loadChrome(int(FormSetting::Full));
    lblMode->clear();
    source.txtCompName->setText(app::globals().gComputerName);
    selection->loadList();
    // The edit text is cleared so that no source looks chosen until the user picks one.
    source.cboDatasource->setEditText(QString()); // no entry is selected
}

void frmmove::afterSelection(bool local)
{
    // For a server on another machine the button goes off and the name boxes keep whatever they
    // held.
    if (!local) {
        cmdupdate->setEnabled(false);
        return;
    }
    txtNewPath->setText(NewFolder);
    const QString data = source.txtMDFPath->text(), log = source.txtLDFPath->text();
    // The physical names are what follows each path's folder prefix: for "D:\Data\Sales.mdf" with
    // folder "D:\Data\" (8 characters), mid(8) gives "Sales.mdf". Both names are filled only when
    // the data file's folder is found.
    if (!procedures::serverFolder(data).isEmpty()) {
        txtNewMDFName->setText(data.mid(procedures::serverFolder(data).size()).trimmed());
        txtNewLDFName->setText(log.mid(procedures::serverFolder(log).size()).trimmed());
    }
    applyEnablingRule();
}

void frmmove::applyEnablingRule()
{
    // A local selection, a destination other than the data file's folder,
    // and names for both files.
    const QString folder = procedures::serverFolder(source.txtMDFPath->text()).trimmed();
    // Comparing against the data file's current folder keeps the move button off when the files
    // would stay where they are; every part must hold at once.
    cmdupdate->setEnabled(selection->serverLocal() && !folder.isEmpty() && !NewFolder.trimmed().isEmpty()
        && txtNewPath->text().trimmed() != folder && !txtNewMDFName->text().trimmed().isEmpty()
        && !txtNewLDFName->text().trimmed().isEmpty());
}

void frmmove::cmdnewpath_Click()
{
    const auto folder = pickBackupFolder(this);
    if (!folder)
        return;
    NewFolder = *folder;
    txtNewPath->setText(NewFolder);
    // Browse runs the same rule, so picking the current folder leaves the button disabled.
    applyEnablingRule();
}

void frmmove::cmdupdate_Click()
{
    if (Ask(this,
            QStringLiteral("Take BackUp Manually ") + QStringLiteral("\r\n")
                + QStringLiteral("Then Proceed for DATABASE Moving") + QStringLiteral("\r\n")
                + QStringLiteral("Do you want to continue ?"),
            Buttons::YesNo, Icon::Question, Answer::No, QStringLiteral("ZEPHRA!!"))
        != Answer::Yes)
        return;
    db::Connection& connection = requireConnection();
    procedures::MovePlan plan;
    plan.database = app::globals().gDatabaseName;
    plan.oldData = source.txtMDFPath->text();
    plan.oldLog = source.txtLDFPath->text();
    plan.newFolder = txtNewPath->text();
    plan.dataLogical = source.txtMDFFileName->text();
    plan.logLogical = source.txtLDFFileName->text();
    plan.newDataName = txtNewMDFName->text();
    plan.newLogName = txtNewLDFName->text();
    procedures::checkMovePossible(plan); // before anything is touched
    showNow(lblNotes, QStringLiteral("Please Wait .... Moving"));
    for (QWidget* w : {static_cast<QWidget*>(cmdupdate), static_cast<QWidget*>(source.cboDatasource),
             static_cast<QWidget*>(cmdnewpath)})
        w->setEnabled(false);
    // The DSN text is captured by value, so the reopen callback uses the source chosen now even
    // though the combo is locked meanwhile.
    const QString dsn = source.cboDatasource->currentText().trimmed();
    {
        WaitCursor hourglass;
        // moveDatabaseFiles receives the callback rather than a connection, so it can open a fresh
        // connection to the same DSN whenever it calls it.
        procedures::moveDatabaseFiles(connection, plan, reporter(), [dsn] { return openDataSource(dsn, 20); });
    }
    showNow(lblNotes, QStringLiteral("Over..."));
    // The move button stays disabled; only a new selection, through afterSelection, can turn it
    // back on.
    source.cboDatasource->setEnabled(true);
    cmdnewpath->setEnabled(true);
    selection->closeConnection();
}

void frmmove::resetAfterError(const QString& handler)
{
    // The string must match the name given to bind for the move button, including its case, or a
    // failed move would leave the controls locked.
    if (handler != QLatin1String("cmdUpdate_Click"))
        return;
    lblNotes->clear();
    // The source boxes are cleared so stale file paths can never feed a second move without a new
    // selection.
    for (QLineEdit* box : {source.txtDatabase, source.txtSQLServer, source.txtServerName, source.txtMDFPath,
             source.txtMDFFileName, source.txtLDFPath, source.txtLDFFileName})
        box->clear();
    // The database is back where it was (or the report says where it is):
    // a new selection may try again.
    source.cboDatasource->setEnabled(true);
    cmdnewpath->setEnabled(true);
}

} // namespace dbmaint::forms
