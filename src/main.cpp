#include "app/Application.h"

#include <QApplication>

#include <clocale>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // Text crosses the ODBC boundary in the locale's character set (UTF-8).
    std::setlocale(LC_ALL, "");
    return dbmaint::app::Main(application);
}
