#include "app/Application.h"

#include "app/Globals.h"
#include "app/frmLoading.h"
#include "app/frmmain.h"

#include <QApplication>
#include <QFileInfo>

namespace dbmaint::app {

void LoadGlobals()
{
    auto& g = globals();
    const QFileInfo program(QCoreApplication::applicationFilePath());
    g.gVersionText = QStringLiteral(" Ver : ")
        + (program.exists() ? program.lastModified().toString(QStringLiteral("yyyy.MM.dd (HH.mm)"))
                            : QStringLiteral("N.A."));
    // Built once, before any selection: the two names stay empty here.
    g.gFooterText = QStringLiteral(" Merix Infotech") + QStringLiteral(" | ") + g.gMachineName + QStringLiteral(" | ")
        + g.gDatabaseName + QStringLiteral(" | ");
}

int Main(QApplication& application)
{
    application.setQuitOnLastWindowClosed(true);
    LoadGlobals();
    frmLoading::instance()->show();
    QApplication::processEvents();
    frmmain mainForm;
    mainForm.Form_Load();
    mainForm.show();
    const int rc = application.exec();
    frmLoading::unload();
    return rc;
}

} // namespace dbmaint::app
