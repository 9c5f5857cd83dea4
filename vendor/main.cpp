// vendor-server: the vendor's web site and update servers on loopback.
#include "VendorServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {
// Set by the SIGTERM and SIGINT handlers and polled by main; volatile sig_atomic_t is the type a
// handler may write.
volatile std::sig_atomic_t stopping = 0;
}

// Exits 0 after help, version or a signal, 2 on bad usage and 1 when the port cannot be bound; the
// chosen port is the first line on stdout.
int main(int argc, char** argv)
{
    // QCoreApplication::arguments() below needs this application object.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vendor-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves FOLDER on 127.0.0.1 as the vendor's web site and update "
                                                    "servers, and prints the port."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The folder to serve."));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The port (0: any free one)."), QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption app(QStringLiteral("app-version"), QStringLiteral("The application version offered."), QStringLiteral("V"));
    const QCommandLineOption db(QStringLiteral("db-version"), QStringLiteral("The database version offered."), QStringLiteral("V"));
    const QCommandLineOption forceApp(QStringLiteral("force-app"), QStringLiteral("Whether the application update is mandatory."), QStringLiteral("Y|N"));
    const QCommandLineOption forceDb(QStringLiteral("force-db"), QStringLiteral("Whether the database update is mandatory."), QStringLiteral("Y|N"));
    const QCommandLineOption fail(QStringLiteral("fail"), QStringLiteral("Answer every request with this status."), QStringLiteral("STATUS"));
    const QCommandLineOption cutShort(QStringLiteral("cut-short"), QStringLiteral("Promise whole files, send half."));
    const QCommandLineOption emptyReply(QStringLiteral("empty-reply"), QStringLiteral("The version service answers nothing."));
    const QCommandLineOption malformed(QStringLiteral("malformed-reply"), QStringLiteral("The version service answers no JSON."));
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Wait before answering."), QStringLiteral("MS"));
    parser.addOptions({port, app, db, forceApp, forceDb, fail, cutShort, emptyReply, malformed, delay});
    // Prints the reason and the whole help text to stderr.
    const auto usageError = [&](const QString& why) {
        std::fprintf(stderr, "vendor-server: %s\n\n%s", qPrintable(why), qPrintable(parser.helpText()));
        return 2;
    };
    // parse, unlike process, leaves help, version and errors to the code below instead of exiting
    // on its own.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("vendor-server %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    // Exactly one FOLDER; none or several is a usage error.
    if (parser.positionalArguments().size() != 1)
        return usageError(QStringLiteral("give one FOLDER to serve"));
    vendor::VendorOptions o;
    bool ok = true;
    // An unset option keeps its default; a value that is no integer clears ok, e.g. --delay abc
    // makes main stop with the usage error.
    const auto number = [&](const QCommandLineOption& option, int& into) {
        if (!parser.isSet(option))
            return;
        bool good = false;
        into = parser.value(option).toInt(&good);
        ok = ok && good;
    };
    int portNumber = 0;
    number(port, portNumber);
    number(fail, o.failStatus);
    number(delay, o.delayMs);
    if (!ok)
        return usageError(QStringLiteral("a number was expected"));
    // Texts are passed on unchecked; an empty --app-version or --force-app leaves that member out
    // of the version reply.
    if (parser.isSet(app))
        o.appVersion = parser.value(app).toStdString();
    if (parser.isSet(db))
        o.dbVersion = parser.value(db).toStdString();
    if (parser.isSet(forceApp))
        o.forceApp = parser.value(forceApp).toStdString();
    if (parser.isSet(forceDb))
        o.forceDb = parser.value(forceDb).toStdString();
    o.cutShort = parser.isSet(cutShort);
    o.emptyReply = parser.isSet(emptyReply);
    o.malformedReply = parser.isSet(malformed);
    vendor::VendorServer server(parser.positionalArguments().front().toStdString(), o);
    // std::endl flushes, so a process reading the pipe gets the port at once.
    try {
        std::cout << server.start(portNumber) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    // The handlers only set the flag; the loop notices it within 200 ms and stops the server on
    // the main thread.
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    while (!stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Joins the listener thread before the server object goes away.
    server.stop();
    return 0;
}
