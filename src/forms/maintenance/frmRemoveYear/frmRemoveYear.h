#pragma once

#include "framework/DataSourceBoxes.h"
#include "framework/MaintenanceForm.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dbmaint::forms {

// "Remove Year": after a verified backup, every row of one company's work
// year deleted from the tables that hold company or year.
class frmRemoveYear : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmRemoveYear(QWidget* parent = nullptr);

    void Form_Load() override;
    void cmbCOID_Change();
    void cmbCOID_Click() { cmbCOID_Change(); }
    void cmdnewpath_Click();
    void cmdupdate_Click();
    void cmdexit_Click() { unload(); }

    framework::DataSourceBoxes source;
    QComboBox* cmbCOID = nullptr;
    QComboBox* cmbYear = nullptr;
    QLineEdit* txtBackUpPath = nullptr;
    QPushButton* cmdnewpath = nullptr;
    QPushButton* cmdupdate = nullptr;
    QPushButton* cmdexit = nullptr;
    QLabel* LblObject = nullptr;
    QLabel* Lblstatus = nullptr;
    QLabel* lblMode = nullptr;

    QString backupFolder; // "" until picked; ends with a separator
};

} // namespace dbmaint::forms
