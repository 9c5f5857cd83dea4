#pragma once

#include "framework/DataSourceBoxes.h"
#include "framework/MaintenanceForm.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dbmaint::forms {

// "Mobile Database Creation": MobileApp built on the chosen server from the
// mobile scripts, filled with the customer's data of one work year and backed
// up; and, behind F12, its upload to a remote server.
class frmCreateMobileData : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmCreateMobileData(QWidget* parent = nullptr);
    ~frmCreateMobileData() override;

    void Form_Load() override;
    void cmdDownLoad_Click();
    void cmdSET_Click();
    void cmdupdate_Click();
    void cmdexit_Click() { unload(); }
    void cmdRemote_Click();
    void cmdConnectNew_Click();
    void cmdTrunTable_Click();

    framework::DataSourceBoxes source;
    QLineEdit* txtTable = nullptr;
    QLineEdit* txtSp = nullptr;
    QComboBox* cmbWorkYear = nullptr;
    QPushButton* cmdupdate = nullptr;
    QPushButton* cmdDownLoad = nullptr;
    QPushButton* cmdexit = nullptr;
    QLabel* LblObject = nullptr;
    QLabel* Lblstatus = nullptr;
    QLabel* lblMode = nullptr;
    QFrame* FrameSETURL = nullptr;
    QComboBox* cmbURL = nullptr;
    QPushButton* cmdSET = nullptr;
    QPushButton* cmdRemote = nullptr;
    QFrame* FrameRemote = nullptr;
    QComboBox* cmbSQLDriverName = nullptr;
    QComboBox* Combo3 = nullptr;
    QComboBox* cmbServerName = nullptr;
    QComboBox* cmbDBName = nullptr;
    QLineEdit* txtUserName = nullptr;
    QLineEdit* txtPassword = nullptr;
    QPushButton* cmdConnectNew = nullptr;
    QPushButton* cmdTrunTable = nullptr;

    QString downloadUrl; // the mobile scripts' archive (cmdSET chooses another)
    QString tableScript() const;
    QString spScript() const;
    QString backupFile() const; // MobileApp.bak in the program folder

protected:
    bool Form_KeyDown(int key, Qt::KeyboardModifiers shift) override;
    void resetAfterError(const QString& handler) override;

private:
    void showScriptDates();
    // The remote connection from the frame's boxes; nothing when a box is empty
    // or the user said No to `question`.
    std::unique_ptr<db::Connection> remoteConnection(const QString& question);
    std::unique_ptr<db::Connection> startup_;
    std::unique_ptr<db::Connection> mobile_; // to MobileApp, while an upload runs and after
};

} // namespace dbmaint::forms
