/*
 * Works out the tool and product folders and maps fixed absolute paths under an optional root
 * taken from the environment.
 */
#include "common/platform/Paths.h"

#include <QCoreApplication>
#include <QDir>

namespace dbmaint::platform {

QString toolFolder()
{
    QString dir = qEnvironmentVariable("DBMAINT_TOOL_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    // Trailing slashes are trimmed, but a lone "/" stays.
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    return dir;
}

QString productFolder()
{
    const QString tool = toolFolder();
    const qsizetype slash = tool.lastIndexOf(u'/');
    // For example, "/opt/dbmaint/tool" gives "/opt/dbmaint/". A folder with no slash gives "".
    return slash < 0 ? QString() : tool.left(slash + 1);
}

QString rooted(const QString& absolutePath)
{
    QString root = qEnvironmentVariable("DBMAINT_ROOT");
    if (root.isEmpty() || root == QLatin1String("/"))
        return absolutePath;
    // For example, a root of "/tmp/t/" with "/etc/x" gives "/tmp/t/etc/x".
    while (root.endsWith(u'/'))
        root.chop(1);
    return root + absolutePath;
}

} // namespace dbmaint::platform
