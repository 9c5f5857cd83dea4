#pragma once

#include "common/files/Files.h"
#include "framework/MaintenanceForm.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace dbmaint::app {

// The main menu form: the selected data source, the update state, and the
// three groups of commands (updates, common utilities, advanced utilities).
class frmmain : public framework::MaintenanceForm {
    Q_OBJECT

public:
    explicit frmmain(QWidget* parent = nullptr);
    ~frmmain() override;

    // Start-up of the form: chrome, address lists, settings, DSN list and the
    // selection of the default data source.
    void Form_Load() override;

    // Handlers.
    void cmdUpdates_Click();
    void cmdCommon_Click();
    void cmdUtils_Click();
    void cmdexit_Click();
    void cmdBackUp_Click(); // opens the backup form
    void cmdupddata_Click(); // opens the database update form
    void cmdMove_Click(); // opens the move form
    void cmdSQLCopy_Click(); // opens the system files form
    void cmdMobileData_Click(); // opens the mobile database form
    void cmdDownLoad_Click(); // opens the application download form
    void cmdChromeDriver_Click(); // opens the browser driver form
    void cmdDbBlank_Click(); // opens the blank form
    void cmdRemYear_Click(); // opens the work year removal form
    void Timer1_Timer() override;
    void Timer2_Timer();

    // Version check and update download (app/update/).
    void sub_checkNewUpdates();
    void compareVersions();
    void sub_AddInfo(const QString& line);
    void recoverFromSelectionError(const QString& description);
    void cmdDownloadAuto_Click();
    void cmdDownLoadSET_Click();
    void cmdDownUtil_Click();
    void cmdTVQS_Click();

    // The script aids.
    void Command1_Click();
    void cmdListSp_Click();

    // The install (app/update/MainFormInstall.cpp).
    void cmdInstall_Click();
    // What the install would do, changing nothing (app/update/MainFormInstall.cpp).
    void cmdPreview_Click();

    // 1-based position of the occurrence-th SearchString in FullText, or 0.
    static int GetPosition(
        const QString& FullText, const QString& SearchString, int occurrence, bool CaseSensitive = false);

    // Controls.
    QPushButton* cmdUpdates = nullptr;
    QPushButton* cmdCommon = nullptr;
    QPushButton* cmdUtils = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* cmdexit = nullptr;
    QLabel* lblMode = nullptr;
    QLabel* lblPeriod = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* txtSQLServer = nullptr;
    QComboBox* cboDatasource = nullptr;
    QLineEdit* txtDatabase = nullptr;
    QFrame* FrameUpdate = nullptr;
    QLineEdit* txtDloadURL = nullptr;
    QLineEdit* txtDataURL = nullptr;
    QFrame* FrameSETURL = nullptr;
    QComboBox* cmbDownLoadURL = nullptr;
    QComboBox* cmbDataURL = nullptr;
    QPushButton* cmdDownLoadSET = nullptr;
    QCheckBox* ChkSkip = nullptr;
    QPlainTextEdit* txtInfo = nullptr;
    QFrame* Frame1 = nullptr;
    QLineEdit* txtMDFFileName = nullptr;
    QLineEdit* txtMDFPath = nullptr;
    QLineEdit* txtLDFFileName = nullptr;
    QLineEdit* txtLDFPath = nullptr;
    QLineEdit* txtBKUPPath = nullptr;
    QFrame* Frame2 = nullptr;
    QLineEdit* txtNewDBVers = nullptr;
    QLineEdit* txtCDBVers = nullptr;
    QLineEdit* txtNewAppVers = nullptr;
    QLineEdit* txtCAPPVer = nullptr;
    QLineEdit* txtNewTable = nullptr;
    QLineEdit* txtCurrentTable = nullptr;
    QLineEdit* txtNewSP = nullptr;
    QLineEdit* txtCurrentSp = nullptr;
    QLineEdit* txtNewAPPFile = nullptr;
    QLineEdit* txtCurrentAPPFile = nullptr;
    QFrame* Frame4 = nullptr;
    QPushButton* cmdDownloadAuto = nullptr;
    QPushButton* cmdInstall = nullptr;
    QPushButton* cmdPreview = nullptr; // beside Install, enabled with it
    QFrame* Frameadvance = nullptr;
    QPushButton* cmdDbBlank = nullptr;
    QPushButton* cmdRemYear = nullptr;
    QPushButton* cmdMove = nullptr;
    QPushButton* cmdListSp = nullptr;
    QPushButton* cmdBackup = nullptr;
    QFrame* Framecommon = nullptr;
    QPushButton* cmdTVQS = nullptr;
    QPushButton* cmdMobileData = nullptr;
    QPushButton* cmdSQLCopy = nullptr;
    QPushButton* cmdChromeDriver = nullptr;
    QPushButton* cmdDownload = nullptr;
    QPushButton* cmdupddata = nullptr;
    QPushButton* cmdDownUtil = nullptr;
    QTimer* Timer2 = nullptr;

    // Form-level state shared with the update steps.
    QString downloadBaseUrl;
    QString serviceBaseUrl;
    QString downloadPending = QStringLiteral("N");
    QString installPending = QStringLiteral("N");
    bool BlinkState = false;
    QString vendorSiteUrl;
    bool serverError = false;
    bool dbUpdate = false, appUpdate = false, forceDb = false, forceApp = false;
    QString infoLog;
    files::TransferOptions downloads = files::TransferOptions(); // the settings' limits of a download
    files::TransferOptions requests = files::requestOptions(); // and of the version request

protected:
    bool Form_KeyDown(int key, Qt::KeyboardModifiers shift) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void beforeErrorReport(const QString& handler) override;

private:
    bool installApplicationPart();
    void setInstallEnabled(bool enabled); // Install and Preview together
    bool updateDatabasePart();
    void finishInstall();
    void writeUpdateLog();
    QDateTime updateLogAt; // when this install's log was first written (one file per install)
    void build();
    void wire();
    void resetVersions();
    void showFileDate(QLineEdit* box, const QString& path, const QString& format);
    void downloadSingle(const QString& question, const QString& url, const QString& file, const QString& done);
};

} // namespace dbmaint::app
