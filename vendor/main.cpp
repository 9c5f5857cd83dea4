// vendor-server: the vendor's web site and update servers on loopback.
#include "VendorServer.h"

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t stopping = 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: vendor-server FOLDER [--port N] [--app-version V] [--db-version V] [--force-app Y|N]\n"
                     "       [--force-db Y|N] [--fail STATUS] [--cut-short] [--empty-reply] [--malformed-reply]\n"
                     "       [--delay MS]\n"
                     "Serves FOLDER on 127.0.0.1 and prints the port.\n";
        return 2;
    }
    vendor::VendorOptions o;
    int port = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument("missing value after " + a);
            return argv[++i];
        };
        if (a == "--port")
            port = std::stoi(value());
        else if (a == "--app-version")
            o.appVersion = value();
        else if (a == "--db-version")
            o.dbVersion = value();
        else if (a == "--force-app")
            o.forceApp = value();
        else if (a == "--force-db")
            o.forceDb = value();
        else if (a == "--fail")
            o.failStatus = std::stoi(value());
        else if (a == "--cut-short")
            o.cutShort = true;
        else if (a == "--empty-reply")
            o.emptyReply = true;
        else if (a == "--malformed-reply")
            o.malformedReply = true;
        else if (a == "--delay")
            o.delayMs = std::stoi(value());
        else {
            std::cerr << "vendor-server: unknown option " << a << "\n";
            return 2;
        }
    }
    vendor::VendorServer server(argv[1], o);
    try {
        std::cout << server.start(port) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    while (!stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.stop();
    return 0;
}
