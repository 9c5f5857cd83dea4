/*
 * Finds an installed Chrome or Chromium by probing known program names in the search path, and
 * writes its version into the text shape of a registry query result.
 */
#include "common/platform/Browser.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace dbmaint::platform {

QString installedBrowserVersion()
{
    for (const char* name : {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}) {
        const QString program = QStandardPaths::findExecutable(QLatin1String(name));
        if (program.isEmpty())
            continue;
        QProcess p;
        p.start(program, {QStringLiteral("--version")});
        // A program that hangs or fails to start is killed, and the next name is tried.
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(1000);
            continue;
        }
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        // This takes the first number that has at least one dot. For example, "Google Chrome
        // 1.2.3" gives "1.2.3". Output with no such number moves on to the next name.
        const auto match = QRegularExpression(QStringLiteral("(\\d+(?:\\.\\d+)+)")).match(out);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

QString browserVersionReport(const QString& version)
{
    // Each line ends in CR LF, and a blank line comes before the key and after it.
    QString out = QStringLiteral("\r\nHKEY_CURRENT_USER\\Software\\Google\\Chrome\\BLBeacon\r\n");
    if (!version.isEmpty())
        out += QStringLiteral("    version    REG_SZ    ") + version + QStringLiteral("\r\n");
    return out + QStringLiteral("\r\n");
}

} // namespace dbmaint::platform
