/*
 * Start-up runs in a fixed order: the version and footer texts go into the shared Globals, the
 * loading splash is shown, and the main form is loaded and shown. Main keeps that form alive
 * through the event loop and unloads the splash afterwards.
 */
#include "app/Application.h"

#include "app/Globals.h"
#include "app/frmLoading.h"
#include "app/frmmain.h"

#include <QApplication>
#include <QFileInfo>

namespace dbmaint::app {

QString versionText(const QString& programPath)
{
    const QFileInfo program(programPath);
    return QStringLiteral(" Ver : ")
        + (program.exists() ? program.lastModified().toString(QStringLiteral("yyyy.MM.dd (HH.mm)"))
                            : QStringLiteral("N.A."));
}

void LoadGlobals()
{
    auto& g = globals();
    g.gVersionText = versionText(QCoreApplication::applicationFilePath());
    // Built once, before any selection: the two names stay empty here.
    g.gFooterText = QStringLiteral(" Merix Infotech") + QStringLiteral(" | ") + g.gMachineName + QStringLiteral(" | ")
        + g.gDatabaseName + QStringLiteral(" | ");
}

std::unique_ptr<frmmain> Start()
{
    LoadGlobals();
    frmLoading::instance()->show();
    // Lets the splash paint before Form_Load runs, which can take a while.
    QApplication::processEvents();
    auto mainForm = std::make_unique<frmmain>();
    mainForm->Form_Load();
    mainForm->show();
    return mainForm;
}

int Main(QApplication& application)
{
    application.setQuitOnLastWindowClosed(true);
    // Holding the form here keeps it alive until exec returns.
    const auto mainForm = Start();
    const int rc = application.exec();
    // The splash is unloaded only after the event loop has ended.
    frmLoading::unload();
    return rc;
}

} // namespace dbmaint::app
