#pragma once

#include "common/db/Connection.h"
#include "common/db/DbError.h"
#include "framework/DataSource.h"
#include "framework/Passwords.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace dbmaint::framework {

// How one form's copy of the data source selection differs from the others.
struct SelectionVariant {
    bool guard = false; // an empty list text does nothing
    enum class Names { Globals, FormFields, None } names = Names::Globals;
    bool databaseFiles = true; // the ROWS and LOG files of the database
    bool masterRefusalAndLocalTest = true;
    bool reportErrors = true; // the error report, or silence
    int connectionTimeout = 20; // seconds; 0 = no limit
    std::optional<PasswordKind> gate; // the password asked on first focus of the list
    bool lostFocusReselects = true; // leaving the list repeats the selection
};

// The controls a form lends the selection (any may be missing).
struct SelectionControls {
    QComboBox* cboDatasource = nullptr;
    QLabel* lblNotes = nullptr;
    QLineEdit* txtDatabase = nullptr;
    QLineEdit* txtSQLServer = nullptr;
    QLineEdit* txtServerName = nullptr;
    QLineEdit* txtMDFPath = nullptr;
    QLineEdit* txtMDFFileName = nullptr;
    QLineEdit* txtLDFPath = nullptr;
    QLineEdit* txtLDFFileName = nullptr;
    QWidget* actionButton = nullptr;
};

// The data source selection of every form: the DSN list, the connection, the
// server's names and the database's files, the refusal of master, the local
// server rule for the form's action button, the error path, and the list's
// GotFocus (password gate) and LostFocus (select again) behaviours.
class DataSourceSelection : public QObject {
    Q_OBJECT

public:
    DataSourceSelection(QWidget* form, SelectionVariant variant, SelectionControls controls);

    // Fills the list (the DSN list loader).
    void loadList();
    // cboDatasource_Click: true when the selection went through and the form
    // may continue with its own work (not on error, refusal or guard).
    bool select();

    db::Connection* connection() const { return connection_.get(); }
    std::unique_ptr<db::Connection> takeConnection() { return std::move(connection_); }
    void closeConnection();
    const ServerNames& names() const { return names_; } // the form's own copy
    bool serverLocal() const { return local_; }

    // Whether the gate still has to be asked (armed at load, once per opening).
    bool gateArmed = false;
    // The form's own work after a successful selection; and its own enabling
    // of the action button (default: enabled exactly when the server is local).
    std::function<void()> onSelected;
    std::function<void(bool local)> onLocalTest;
    // A form's own recovery from a failed selection, in place of the report
    // and the emptying of the fields.
    std::function<void(const db::DbError&)> onError;
    // Called when a selection starts (before anything is done).
    std::function<void()> onStart;
    // Called when the gate was refused (the form closes).
    std::function<void()> onRefused;
    // Called when the selection emptied the form's fields (error or unknown name).
    std::function<void()> onCleared;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clearFields();
    void fail(const db::DbError& e);
    // A selection the user asked for (pick, Return, leaving the box).
    void userSelect();
    // Whether the name is in the list (without regard to case).
    bool registered(const QString& dsn) const;
    // A typed name that is no data source of this computer.
    void refuseUnknown(const QString& dsn);
    QWidget* form_;
    SelectionVariant variant_;
    SelectionControls c_;
    std::unique_ptr<db::Connection> connection_;
    ServerNames names_;
    bool local_ = false;
    bool selecting_ = false;
};

} // namespace dbmaint::framework
