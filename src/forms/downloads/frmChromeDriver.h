#pragma once

#include "common/files/Files.h"
#include "framework/MaintenanceForm.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dbmaint::forms {

// The browser driver that matches the installed browser, downloaded from the
// vendor's site and unpacked into /opt/wg/app. No database, no password.
class frmChromeDriver : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmChromeDriver(QWidget* parent = nullptr);

    void Form_Load() override;
    void cmdRefresh_Click();
    void cmdDownLoad_Click();
    void cmdSET_Click();
    void cmdexit_Click() { unload(); }

    QLineEdit* txtChver = nullptr;
    QComboBox* cmbVersion = nullptr;
    QLineEdit* txtUrl = nullptr;
    QPushButton* cmdRefresh = nullptr;
    QPushButton* cmdDownLoad = nullptr;
    QPushButton* cmdexit = nullptr;
    QFrame* FrameSETURL = nullptr;
    QComboBox* cmbURL = nullptr;
    QPushButton* cmdSET = nullptr;
    QFrame* Frame2 = nullptr;
    QLabel* lblMode = nullptr;

    QString AppFolder; // /opt/wg/app (under DBMAINT_ROOT)
    QString LocalFile;
    QString ChromeVersionText;

protected:
    bool Form_KeyDown(int key, Qt::KeyboardModifiers shift) override;

private:
    files::TransferOptions transfers() const;
};

} // namespace dbmaint::forms
