/*
 * Formats log stamps as day/month/year with 24-hour time, and builds stamped log lines ending in
 * CR LF.
 */
#include "procedures/Reporter.h"

#include "common/platform/Clock.h"

namespace dbmaint::procedures {

QString logStamp(const QDateTime& at)
{
    return at.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString stampedLine(const QString& text)
{
    return logStamp(platform::now()) + text + QStringLiteral("\r\n");
}

} // namespace dbmaint::procedures
