#pragma once

#include "framework/DataSourceSelection.h"
#include "framework/FormBase.h"

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace dbmaint::db {
class Connection;
}

namespace dbmaint::framework {

// The data source block of the maintenance forms: the DSN list and the boxes
// that show what a selection read (server, machine, this computer, database,
// data and log files), laid out in rows from a place on the design grid.
struct DataSourceBoxes {
    QComboBox* cboDatasource = nullptr;
    QLineEdit* txtSQLServer = nullptr;
    QLineEdit* txtServerName = nullptr;
    QLineEdit* txtCompName = nullptr;
    QLineEdit* txtDatabase = nullptr;
    QLineEdit* txtMDFFileName = nullptr;
    QLineEdit* txtMDFPath = nullptr;
    QLineEdit* txtLDFFileName = nullptr;
    QLineEdit* txtLDFPath = nullptr;

    // The rows, 600 units apart, from `top`; returns the top of the next row.
    double create(ControlFactory& make, QWidget* parent, double left, double top);
    // What the selection fills, with the form's status line and action button.
    SelectionControls controls(QLabel* notes, QWidget* actionButton) const;
};

// The verified backup that comes before a change only a backup can undo:
// the backup into `folder`, the server's history checked, and the question
// "BackUp Comleted SuccessFully,Proceed ?". The backup's file when the user
// goes on; nothing when the check failed ("BackUp Failed, cannot Proceed ")
// or the user said No. Throws what the backup throws.
std::optional<QString> verifiedBackup(
    QWidget* form, db::Connection& connection, const QString& folder, const QString& database);

} // namespace dbmaint::framework
