#pragma once

#include "common/platform/Services.h"
#include "framework/MaintenanceForm.h"
#include "procedures/SystemFiles.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dbmaint::forms {

// "Copy SQL System Files": the files of the server's system databases
// copied one database at a time, or all six into one ZIP archive, while the
// server's service is stopped from here.
class frmCopySQLSystemFile : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmCopySQLSystemFile(QWidget* parent = nullptr);

    void Form_Load() override;
    void cmbServiceName_Click();
    void cmdStart_Click();
    void cmdStop_Click();
    void cmdCopyMaster_Click() { copyOne(0); }
    void cmdCopyMSDB_Click() { copyOne(1); }
    void cmdCopyModel_Click() { copyOne(2); }
    void cmdCopyAll_Click();
    void cmdexit_Click();

    QComboBox* cboDatasource = nullptr;
    QLineEdit* txtSQLPath = nullptr;
    QLineEdit* txtCopyPath = nullptr;
    QComboBox* cmbServiceName = nullptr;
    QPushButton* cmdStart = nullptr;
    QPushButton* cmdStop = nullptr;
    QPushButton* cmdCopyMaster = nullptr;
    QPushButton* cmdCopyMSDB = nullptr;
    QPushButton* cmdCopyModel = nullptr;
    QPushButton* cmdCopyAll = nullptr;
    QPushButton* cmdexit = nullptr;
    QLineEdit* txtMasterMDF = nullptr;
    QLineEdit* txtMasterLDF = nullptr;
    QLineEdit* txtMSDBMDF = nullptr;
    QLineEdit* txtMSDBLDF = nullptr;
    QLineEdit* txtModelMDF = nullptr;
    QLineEdit* txtModelLDF = nullptr;
    QLabel* lblMode = nullptr;

    QString scratchFolder; // the product folder's TEMP_123

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void copyOne(int database);
    bool serverAnswers() const;
    std::optional<platform::Service> chosenService() const;
    QList<platform::Service> services_;
    QList<procedures::SystemDatabase> databases_;
    bool leaving_ = false;
};

} // namespace dbmaint::forms
