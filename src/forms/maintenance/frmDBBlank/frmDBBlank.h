#pragma once

#include "framework/DataSourceBoxes.h"
#include "framework/MaintenanceForm.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace dbmaint::forms {

// "Database Blank...": after a verified backup, every table of the chosen
// database emptied and the seed rows written.
class frmDBBlank : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmDBBlank(QWidget* parent = nullptr);

    void Form_Load() override;
    void cmdBKUPPath_Click();
    void cmdupdate_Click();
    void cmdexit_Click() { unload(); }

    framework::DataSourceBoxes source;
    QLineEdit* txtBackUpPath = nullptr;
    QPushButton* cmdBKUPPath = nullptr;
    QPushButton* cmdupdate = nullptr;
    QPushButton* cmdexit = nullptr;
    QLabel* lblMode = nullptr;
    QLabel* LblObject = nullptr; // the table being emptied

    QString backupFolder; // "" until picked; ends with a separator
};

} // namespace dbmaint::forms
