#pragma once

#include <QString>

namespace dbmaint::app {

// The program-wide state every form reads. One instance for the whole run.
struct Globals {
    QString gServerName; // serverproperty('servername') of the last selection
    QString gMachineName; // serverproperty('MachineName') of the last selection
    QString gDatabaseName; // db_name() of the last selection
    QString gComputerName; // this computer
    QString gDsnName = QStringLiteral("ZEPHRA");
    bool gPasswordOK = false;
    QString gPassword1;
    QString gPassword2;
    QString gDailyCode;
    QString gCompanyTitle;
    QString gVersionText;
    QString gFooterText;
};

Globals& globals();

// The program's title (message boxes without their own title show it).
inline QString programTitle()
{
    return QStringLiteral("DBMAINT");
}

} // namespace dbmaint::app
