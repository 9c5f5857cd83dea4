/*
 * Runs a form's data source selection. It opens the DSN named in the list, reads the server's
 * names and the database's files into the lent boxes, refuses master and tests whether the server
 * is local. Failures are reported or handed to the form. The event filter on the combo and its
 * line edit turns Return, leaving the list and its first focus into selections or the password
 * gate. Every user-driven selection passes userSelect, so none starts while an operation runs. The
 * form's callbacks hook into this path, and the connection stays here until a form takes it.
 */
#include "framework/DataSourceSelection.h"

#include "app/Globals.h"
#include "common/db/DataSources.h"
#include "framework/Dialogs.h"
#include "framework/ErrorReport.h"
#include "framework/MaintenanceForm.h"
#include "framework/PasswordForms.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace dbmaint::framework {

// Parented to the form, so it is deleted with the form.
DataSourceSelection::DataSourceSelection(QWidget* form, SelectionVariant variant, SelectionControls controls)
    : QObject(form)
    , form_(form)
    , variant_(variant)
    , c_(controls)
{
    if (c_.cboDatasource) {
        // Filtered on both, so Return is caught whichever of the two receives it.
        c_.cboDatasource->installEventFilter(this);
        if (QLineEdit* edit = c_.cboDatasource->lineEdit())
            edit->installEventFilter(this);
        // A pick from the list runs the selection; Return in the box is taken
        // by the event filter, so a typed name is selected as a pick would be.
        connect(c_.cboDatasource, &QComboBox::activated, this, [this](int) { userSelect(); });
    }
}

void DataSourceSelection::loadList()
{
    if (!c_.cboDatasource)
        return;
    c_.cboDatasource->clear();
    // Clearing first drops names left from an earlier load.
    c_.cboDatasource->addItems(db::LoadDsnList());
}

void DataSourceSelection::closeConnection()
{
    // Only an open connection is closed; the pointer is dropped in every case.
    if (connection_ && connection_->State() == db::adStateOpen)
        connection_->Close();
    connection_.reset();
}

namespace {
void setText(QLineEdit* box, const QString& text)
{
    if (box)
        box->setText(text);
}
void repaintNow(QLabel* label, const QString& text)
{
    if (!label)
        return;
    label->setText(text);
    // repaint draws at once, so the note shows before the blocking open that follows.
    label->repaint();
}
} // namespace

void DataSourceSelection::clearFields()
{
    // Only the boxes are emptied; the list's text stays.
    for (QLineEdit* box : {c_.txtDatabase, c_.txtSQLServer, c_.txtServerName, c_.txtMDFPath, c_.txtMDFFileName,
             c_.txtLDFPath, c_.txtLDFFileName})
        setText(box, QString());
    if (c_.actionButton)
        c_.actionButton->setEnabled(false);
    if (c_.lblNotes)
        c_.lblNotes->clear();
    if (onCleared)
        onCleared();
}

void DataSourceSelection::userSelect()
{
    // Not while an operation runs: its connection must stay as it is.
    if (!MaintenanceForm::operationRunning())
        select();
}

bool DataSourceSelection::registered(const QString& dsn) const
{
    // MatchFixedString ignores case, so a typed "sales" matches "SALES".
    return c_.cboDatasource->findText(dsn, Qt::MatchFixedString) >= 0;
}

void DataSourceSelection::refuseUnknown(const QString& dsn)
{
    // Emptied first, so the boxes never show an earlier server beside an unknown name.
    clearFields();
    if (variant_.reportErrors) {
        MsgBox(form_,
            QStringLiteral("There is no data source named \"%1\" on this computer. Pick one from the list.").arg(dsn),
            Icon::Critical);
    } else if (c_.lblNotes) {
        c_.lblNotes->setText(QStringLiteral("No such data source: %1").arg(dsn));
    }
}

bool DataSourceSelection::select()
{
    // selecting_ keeps a selection from starting inside another, for example from focus events
    // while one of its message boxes is up.
    if (selecting_ || !c_.cboDatasource)
        return false;
    const QString dsn = c_.cboDatasource->currentText().trimmed();
    if (variant_.guard && dsn.isEmpty())
        return false;
    // An empty name skips the list check; without the guard it goes on to the open.
    if (!dsn.isEmpty() && !registered(dsn)) {
        refuseUnknown(dsn);
        return false;
    }
    // Set only after the checks, so a refused name leaves no flag behind.
    selecting_ = true;
    if (onStart)
        onStart();
    // done resets selecting_ on every exit: the normal return, the return for master and the
    // catch.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{selecting_};
    auto& g = app::globals();
    try {
        repaintNow(c_.lblNotes, QStringLiteral("Please Wait Trying to Open connection"));
        // The previous connection is closed first, so a selection holds at most one.
        closeConnection();
        connection_ = openDataSource(dsn, variant_.connectionTimeout);
        repaintNow(c_.lblNotes, QString());
        if (variant_.names != SelectionVariant::Names::None) {
            if (variant_.names == SelectionVariant::Names::Globals) {
                // Cleared before reading, so a failure leaves no names from another server in the
                // globals.
                g.gServerName.clear();
                g.gMachineName.clear();
                g.gDatabaseName.clear();
            }
            names_ = ServerNames();
            // Each name as soon as it is read: a failing query leaves the rest empty.
            names_ = readServerNames(*connection_);
            if (variant_.names == SelectionVariant::Names::Globals) {
                g.gServerName = names_.serverName;
                g.gMachineName = names_.machineName;
                g.gDatabaseName = names_.databaseName;
            }
            setText(c_.txtDatabase, names_.databaseName);
            setText(c_.txtSQLServer, names_.serverName);
            setText(c_.txtServerName, names_.machineName);
        }
        if (variant_.databaseFiles) {
            // Looked up by the database name just read; when the server lists no file, the boxes
            // keep what they had.
            if (const auto rows = readDatabaseFile(*connection_, names_.databaseName, false)) {
                setText(c_.txtMDFPath, rows->physicalName);
                setText(c_.txtMDFFileName, rows->logicalName);
            }
            if (const auto log = readDatabaseFile(*connection_, names_.databaseName, true)) {
                setText(c_.txtLDFPath, log->physicalName);
                setText(c_.txtLDFFileName, log->logicalName);
            }
        }
        if (variant_.masterRefusalAndLocalTest) {
            // Read from the box, so a form without an MDF name box is never refused here.
            if (c_.txtMDFFileName && c_.txtMDFFileName->text().trimmed().toLower() == QLatin1String("master")) {
                MsgBox(form_, QStringLiteral("Please Exit from Program and Select DSN "), Icon::Critical);
                // Leaves without onSelected; the connection stays open.
                return false;
            }
            // Machine "SRV1" with computer "srv1 " and a database name gives true.
            local_ = serverIsLocal(names_.machineName, g.gComputerName, names_.databaseName);
            if (onLocalTest)
                onLocalTest(local_);
            else if (c_.actionButton)
                c_.actionButton->setEnabled(local_);
        }
        // The form's own work after the selection fails the same way.
        if (onSelected)
            onSelected();
    } catch (const db::DbError& e) {
        // Any DbError from the open, the reads or onSelected ends here.
        fail(e);
        return false;
    }
    return true;
}

void DataSourceSelection::fail(const db::DbError& e)
{
    // onError replaces both the report and the emptying of the fields.
    if (onError) {
        onError(e);
        return;
    }
    if (variant_.reportErrors)
        ShowErrorReport(form_, QString::number(e.nativeError()), e.message(), form_->objectName(),
            QStringLiteral("cboDatasource_Click"));
    clearFields();
}

bool DataSourceSelection::eventFilter(QObject* watched, QEvent* event)
{
    QLineEdit* edit = c_.cboDatasource ? c_.cboDatasource->lineEdit() : nullptr;
    // Return and Enter are consumed, so the combo does not also act on them.
    if ((watched == c_.cboDatasource || (edit && watched == edit)) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            userSelect();
            return true;
        }
    }
    if (watched == c_.cboDatasource && event->type() == QEvent::FocusIn && edit) {
        // Typing replaces the name shown, as in any list box entered.
        QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
    }
    if (watched == c_.cboDatasource) {
        if (event->type() == QEvent::FocusIn && gateArmed && variant_.gate) {
            // cboDatasource_GotFocus: the password gate, once per opening of the form.
            gateArmed = false;
            // Disarmed before asking, so focus coming back after the modal form does not ask
            // again.
            const bool accepted = passwordGate(form_, *variant_.gate);
            if (!accepted) {
                // The close is deferred out of the filter, so the form is not closed while its
                // focus event is being delivered.
                QTimer::singleShot(0, form_, [this] {
                    if (onRefused)
                        onRefused();
                    form_->close();
                });
            }
        } else if (event->type() == QEvent::FocusOut && variant_.lostFocusReselects) {
            // cboDatasource_LostFocus: only when the focus moves on within the form.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Popup, window activation and shortcut reasons are left out, so opening the drop-down
            // or switching windows does not select again.
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::MouseFocusReason
                || reason == Qt::OtherFocusReason)
                userSelect();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace dbmaint::framework
