#pragma once

#include "framework/DataSourceBoxes.h"
#include "framework/MaintenanceForm.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace dbmaint::forms {

// Moves the data and log file of the chosen database into another folder of
// the server machine: offline, both files registered and moved, online.
class frmmove : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmmove(QWidget* parent = nullptr);

    void Form_Load() override;
    void cmdnewpath_Click();
    void cmdupdate_Click();
    void cmdexit_Click() { unload(); }

    framework::DataSourceBoxes source;
    QLineEdit* txtNewPath = nullptr;
    QLineEdit* txtNewMDFName = nullptr;
    QLineEdit* txtNewLDFName = nullptr;
    QPushButton* cmdnewpath = nullptr;
    QPushButton* cmdupdate = nullptr;
    QPushButton* cmdexit = nullptr;
    QLabel* lblMode = nullptr;
    QLabel* Gif89a1 = nullptr; // decoration

    // Form state.
    QString NewFolder; // ends with a separator; "" until chosen

protected:
    void resetAfterError(const QString& handler) override;

private:
    void afterSelection(bool local);
    void applyEnablingRule();
};

} // namespace dbmaint::forms
