#pragma once

#include "framework/MaintenanceForm.h"
#include "procedures/DataFixes.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dbmaint::forms {

// "ZEPHRA DATABSE UPDATION": the script archive downloaded, the chosen
// database rebuilt from the scripts with its data and swapped in under its
// name, and four one-shot data repairs.
class frmDataBaseUpdate : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmDataBaseUpdate(QWidget* parent = nullptr);
    ~frmDataBaseUpdate() override;

    void Form_Load() override;
    void cmdnewpath_Click();
    void cmdDownLoad_Click();
    void cmdSET_Click();
    void cmdupdate_Click();
    void cmdPreview_Click(); // what the update would do, changing nothing
    void cmdexit_Click() { unload(); }
    void cmdChequeReturn_Click();
    void cmdUpdLMO_Click();
    void cmdUpdLocal_Click();
    void cmdUpdMarketType_Click();

    QComboBox* cboDatasource = nullptr;
    QLineEdit* txtDatabase = nullptr;
    QLineEdit* txtSQLServer = nullptr;
    QLineEdit* txtServerName = nullptr;
    QLineEdit* txtMDFPath = nullptr;
    QLineEdit* txtMDFFileName = nullptr;
    QLineEdit* txtLDFPath = nullptr;
    QLineEdit* txtLDFFileName = nullptr;
    QLineEdit* txtCompName = nullptr;
    QLineEdit* txtTable = nullptr;
    QLineEdit* txtSp = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* cmdnewpath = nullptr;
    QCheckBox* ChkSkip = nullptr;
    QPushButton* cmdupdate = nullptr;
    QPushButton* cmdPreview = nullptr;
    QPushButton* cmdDownLoad = nullptr;
    QPushButton* cmdexit = nullptr;
    QLabel* LblObject = nullptr;
    QLabel* Lblstatus = nullptr;
    QLabel* lblNew = nullptr;
    QLabel* lblMode = nullptr;
    QFrame* FrameSETURL = nullptr;
    QComboBox* cmbURL = nullptr;
    QPushButton* cmdSET = nullptr;
    QPushButton* cmdChequeReturn = nullptr;
    QPushButton* cmdUpdLMO = nullptr;
    QPushButton* cmdUpdLocal = nullptr;
    QPushButton* cmdUpdMarketType = nullptr;

    // Form state.
    QString backupFolder; // "" until picked; ends with a separator
    QString downloadUrl; // the script archive's address (cmdSET chooses another)
    // The scripts in the tool folder (found without regard to case).
    QString tableScript() const;
    QString spScript() const;

protected:
    bool Form_KeyDown(int key, Qt::KeyboardModifiers shift) override;
    void resetAfterError(const QString& handler) override;

private:
    void showScriptDates();
    void runFix(const procedures::DataFix& fix, bool notes);
    std::unique_ptr<db::Connection> startup_; // to the default data source, while the form is open
};

} // namespace dbmaint::forms
