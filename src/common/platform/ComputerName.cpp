/*
 * Returns COMPUTERNAME when it is set and non-empty, or else the machine's host name.
 */
#include "common/platform/ComputerName.h"

#include <QSysInfo>

namespace dbmaint::platform {

QString computerName()
{
    const QString fromEnvironment = qEnvironmentVariable("COMPUTERNAME");
    return fromEnvironment.isEmpty() ? QSysInfo::machineHostName() : fromEnvironment;
}

} // namespace dbmaint::platform
