/*
 * Starts the program. The command line is checked before QApplication exists, so help, version and
 * usage errors need no window system. Then the application is built, the locale is set, SIGTERM
 * and SIGINT are tied to quitting the event loop, and control passes to app::Main. Signals reach
 * the loop through a socket pair: the handler writes one end and a QSocketNotifier watches the
 * other.
 */
#include "app/Application.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QSocketNotifier>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT end the program as closing its window does: the signal
// handler only writes a byte, and the event loop quits when it reads it.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // write is one of the calls POSIX allows inside a signal handler; its result is ignored
    // because nothing more can be done there.
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

void quitOnSignals(QApplication& application)
{
    // If the pair cannot be made, no handler is installed and both signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char byte = 0;
        // The byte is read out so that the notifier does not fire again for the same signal.
        [[maybe_unused]] const auto read = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

const char* const kUsage = "Usage: dbmaint [options]\n"
                           "The maintenance and update tool of the Zephra accounting product.\n"
                           "\n"
                           "Options:\n"
                           "  -h, --help     Displays this help.\n"
                           "  -v, --version  Displays the version text the main form shows.\n"
                           "\n"
                           "Qt's own options (-platform, -display, ...) are taken as well.\n";

// The command line, read before any window system is needed: 0 to go on,
// else the exit code.
int commandLine(int argc, char* argv[], bool& done)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // Single-dash words such as -platform are read as one long option, not as a group of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    parser.addOption(help);
    parser.addOption(version);
    // Qt's own options, which QApplication takes later.
    for (const char* qt : {"platform", "display", "style", "qwindowgeometry", "qwindowtitle", "reverse", "session"})
        parser.addOption(QCommandLineOption(QLatin1String(qt), QString(), QStringLiteral("value")));
    // done is set before parsing so that each early return below ends the program with its code;
    // only a run that falls through to the end clears it.
    done = true;
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "dbmaint: %s\n\n%s", qPrintable(parser.errorText()), kUsage);
        // A bad command line exits with code 2 and prints the usage on stderr.
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "dbmaint: unexpected argument '%s'\n\n%s",
            qPrintable(parser.positionalArguments().front()), kUsage);
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        // The version text is built from the running executable's resolved path, read through
        // /proc/self/exe.
        std::printf("dbmaint%s\n", qPrintable(dbmaint::app::versionText(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())));
        return 0;
    }
    done = false;
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    bool done = false;
    // rc is used only when done is set; otherwise startup continues.
    if (const int rc = commandLine(argc, argv, done); done)
        return rc;
    QApplication application(argc, argv);
    // Text crosses the ODBC boundary in the locale's character set (UTF-8).
    std::setlocale(LC_ALL, "");
    quitOnSignals(application);
    return dbmaint::app::Main(application);
}
