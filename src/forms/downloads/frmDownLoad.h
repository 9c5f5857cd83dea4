#pragma once

#include "framework/MaintenanceForm.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dbmaint::forms {

// The application archive downloaded by hand into a chosen program folder,
// the program inside dated, and on request put in place of the present one
// (which is kept in OLDEXE); and the dates the chosen database records.
class frmDownLoad : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmDownLoad(QWidget* parent = nullptr);

    void Form_Load() override;
    void cmdDownLoad_Click();
    void cmdProcess_Click();
    void cmdnewpath_Click();
    void cmdSET_Click();
    void cmdexit_Click() { unload(); }

    QComboBox* cboDatasource = nullptr;
    QLineEdit* txtTable = nullptr;
    QLineEdit* txtSp = nullptr;
    QLineEdit* txtTable1 = nullptr;
    QLineEdit* txtSP1 = nullptr;
    QLineEdit* txtAppPath = nullptr;
    QLineEdit* txtEXE = nullptr;
    QLineEdit* txtUrl = nullptr;
    QLineEdit* txtProgramPath = nullptr;
    QLineEdit* txtNEWEXE = nullptr;
    QPushButton* cmdDownLoad = nullptr;
    QPushButton* cmdProcess = nullptr;
    QPushButton* cmdnewpath = nullptr;
    QPushButton* cmdexit = nullptr;
    QFrame* FrameSETURL = nullptr;
    QComboBox* cmbURL = nullptr;
    QPushButton* cmdSET = nullptr;
    QLabel* lblMode = nullptr;

    QString programPath() const; // the trimmed program path
    QString archive() const; // the program path's ZEPHRA09.ZIP

protected:
    bool Form_KeyDown(int key, Qt::KeyboardModifiers shift) override;

private:
    void clearRecordedDates();
};

} // namespace dbmaint::forms
