/*
 * Lists and controls the services a database server runs as: tsqlite instances through their admin
 * program, and systemd units through systemctl. Every outside program goes through run, which
 * starts it without a shell, waits within a time limit and hands back its exit code and output.
 * The admin program's path is shared state: setTsqliteAdminProgram stores it, and listServices
 * offers tsqlite instances only once it is set. setServiceRunning asks for the change, then polls
 * serviceRunning every 200 ms until the state matches or the time is up.
 */
#include "common/platform/Services.h"

#include "common/Error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace dbmaint::platform {

namespace {

// A function-local static, empty until setTsqliteAdminProgram stores a path; the tsqlite branches
// of the functions below all read it.
QString& adminProgram()
{
    static QString program;
    return program;
}

// Outcome of one program run: started is false when the program did not start within 5 s, and
// exitCode stays -1 when it did not start, ran out of time or did not exit normally.
struct Ran {
    bool started = false;
    int exitCode = -1;
    QString out, err;
};

// A program with its arguments (no shell), within a time limit.
Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 30000)
{
    Ran r;
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted(5000))
        return r;
    r.started = true;
    // On timeout the process is killed and given 2 s to end, and err explains it; timeoutMs 30000
    // gives "within 30 s", and the integer division turns 1500 into "1 s".
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        r.err = QStringLiteral("%1 did not end within %2 s").arg(program).arg(timeoutMs / 1000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err += QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QString systemctl()
{
    // Searched for once per process; when it is empty, listServices lists no systemd unit.
    static const QString found = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    return found;
}

} // namespace

// Looks in a fixed order and takes the first hit: the TSQLITE_ADMIN variable unchecked, then PATH,
// then ../bin beside the library. A library in /usr/lib/x gives /usr/lib/x/../bin/tsqlite-admin,
// returned canonical as /usr/lib/bin/tsqlite-admin when it is executable.
QString tsqliteAdminProgram(const QString& driverLibrary)
{
    const QString fromEnvironment = qEnvironmentVariable("TSQLITE_ADMIN");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("tsqlite-admin"));
    if (!onPath.isEmpty())
        return onPath;
    if (!driverLibrary.isEmpty()) {
        const QString beside = QFileInfo(driverLibrary).absolutePath() + QStringLiteral("/../bin/tsqlite-admin");
        if (QFileInfo(beside).isExecutable())
            return QFileInfo(beside).canonicalFilePath();
    }
    return {};
}

void setTsqliteAdminProgram(const QString& program)
{
    adminProgram() = program;
}

// Each instance folder is trimmed and used as both the id and part of the name; blank entries are
// skipped and duplicates are kept.
QList<Service> listServices(const QStringList& tsqliteInstances)
{
    QList<Service> out;
    if (!adminProgram().isEmpty())
        for (const QString& dir : tsqliteInstances)
            if (!dir.trimmed().isEmpty())
                out.append({Service::Kind::Tsqlite, QStringLiteral("SQL Server (tsqlite %1)").arg(dir.trimmed()), dir.trimmed()});
    if (!systemctl().isEmpty()) {
        const Ran r = run(systemctl(),
            {QStringLiteral("list-units"), QStringLiteral("--type=service"), QStringLiteral("--all"),
                QStringLiteral("--no-legend"), QStringLiteral("--plain"), QStringLiteral("--no-pager")},
            10000);
        // A nonzero exit leaves the systemd part out without an error. Each line's first
        // space-separated field is the unit, and only names ending in .service are kept.
        if (r.exitCode == 0)
            for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
                const QString unit = line.section(u' ', 0, 0, QString::SectionSkipEmpty);
                if (unit.endsWith(QLatin1String(".service")))
                    out.append({Service::Kind::Systemd, unit, unit});
            }
    }
    return out;
}

bool serviceRunning(const Service& s)
{
    // A nonzero exit code, including -1 when the program did not start, throws with its error
    // output; only the exact answer "running" counts as running.
    if (s.kind == Service::Kind::Tsqlite) {
        const Ran r = run(adminProgram(), {QStringLiteral("service"), QStringLiteral("status"), s.id});
        if (r.exitCode != 0)
            throw Error(QStringLiteral("The state of %1 cannot be read: %2").arg(s.displayName, r.err.trimmed()));
        return r.out.trimmed() == QLatin1String("running");
    }
    // is-active exits nonzero for a unit that is not active, so only a failed start is an error
    // here; only the output "active" counts as running.
    const Ran r = run(systemctl(), {QStringLiteral("is-active"), s.id}, 10000);
    if (!r.started)
        throw Error(QStringLiteral("systemctl cannot be run to read the state of %1").arg(s.displayName));
    return r.out.trimmed() == QLatin1String("active");
}

void setServiceRunning(const Service& s, bool running, int timeoutSeconds)
{
    const QString verb = running ? QStringLiteral("start") : QStringLiteral("stop");
    // The command gets timeoutSeconds and the polling below gets another timeoutSeconds, so the
    // whole call can last close to twice that.
    const Ran r = s.kind == Service::Kind::Tsqlite
        ? run(adminProgram(), {QStringLiteral("service"), verb, s.id}, timeoutSeconds * 1000)
        : run(systemctl(), {verb, s.id}, timeoutSeconds * 1000);
    if (!r.started || r.exitCode != 0)
        throw Error(QStringLiteral("The service %1 could not be %2: %3")
                        .arg(s.displayName, running ? QStringLiteral("started") : QStringLiteral("stopped"),
                            r.err.trimmed().isEmpty() ? QStringLiteral("its program did not run") : r.err.trimmed()));
    QElapsedTimer waited;
    waited.start();
    // serviceRunning may throw, and that ends the wait. With the default 60 s the loop gives up
    // after about 300 checks.
    while (serviceRunning(s) != running) {
        if (waited.elapsed() > qint64(timeoutSeconds) * 1000)
            throw Error(QStringLiteral("The service %1 was asked to %2 but did not within %3 s.")
                            .arg(s.displayName, verb)
                            .arg(timeoutSeconds));
        QThread::msleep(200);
    }
}

} // namespace dbmaint::platform
