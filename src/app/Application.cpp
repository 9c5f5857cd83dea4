#include "app/Application.h"

#include "app/frmmain.h"

#include <QApplication>

namespace dbmaint::app {

int Main(QApplication& application)
{
    application.setQuitOnLastWindowClosed(true);
    frmmain mainForm;
    mainForm.show();
    return application.exec();
}

} // namespace dbmaint::app
