#pragma once

#include "framework/MaintenanceForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace dbmaint::forms {

// "DATABSE Backup": a full backup of one database of the server behind a DSN
// into a folder, confirmed from the server's backup history.
class frmNewDBBackup : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmNewDBBackup(QWidget* parent = nullptr);

    void Form_Load() override;
    void cmbDBFile_Change();
    void cmbDBFile_Click() { cmbDBFile_Change(); }
    void cmdnewpath_Click();
    void cmdBackUp_Click();
    void cmdexit_Click() { unload(); }

    QComboBox* cboDatasource = nullptr;
    QComboBox* cmbDBFile = nullptr;
    QLineEdit* txtSQLServer = nullptr;
    QLineEdit* txtServerName = nullptr;
    QLineEdit* txtCompName = nullptr;
    QLineEdit* txtDatabase = nullptr;
    QLineEdit* txtMDFFileName = nullptr;
    QLineEdit* txtMDFPath = nullptr;
    QLineEdit* txtLDFFileName = nullptr;
    QLineEdit* txtLDFPath = nullptr;
    QLineEdit* txtBackUpPath = nullptr;
    QPushButton* cmdnewpath = nullptr;
    QPushButton* cmdBackUp = nullptr;
    QPushButton* cmdexit = nullptr;
    QLabel* lblMode = nullptr;
    QTimer* Timer2 = nullptr; // kept as designed; it has no work

    // Form state.
    QString backupFolder; // "" until picked; ends with a separator
    QString serverName, machineName, databaseName; // the form's own copies

private:
    void applyEnablingRule();
    void fillFiles();
};

} // namespace dbmaint::forms
