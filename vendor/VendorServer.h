#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace vendor {

// What the version service answers, and how the server misbehaves for tests.
struct VendorOptions {
    std::string appVersion = "1"; // JSON number text; "" leaves the member out
    std::string dbVersion = "1";
    std::string forceApp = "N"; // "" leaves the member out
    std::string forceDb = "N";
    int failStatus = 0; // answer every request with this status (404, 500, ...)
    bool cutShort = false; // files: promise the whole length, send half, close
    bool emptyReply = false; // the version service answers an empty body
    bool malformedReply = false; // the version service answers text that is no JSON
    int delayMs = 0; // wait before answering
};

// The vendor's web site and update servers on loopback: one folder served
// under the site root, "/DOWNLOAD/..." and "/chromedriver/...", names matched
// without case (as the vendor's Windows servers do), and the version service
// "/MerixService.svc/GetZephraVersion/NNNNNN" answering its JSON object
// wrapped in one extra character at each end ("[{...}]"). A file
// "version.json" in the folder, when present, is the reply's object instead.
class VendorServer {
public:
    VendorServer(std::string folder, VendorOptions options);
    ~VendorServer();
    VendorServer(const VendorServer&) = delete;
    VendorServer& operator=(const VendorServer&) = delete;

    // Binds 127.0.0.1 on `port` (0: any free one) and serves in a thread of
    // its own; returns the port.
    int start(int port = 0);
    void stop();
    int port() const { return port_; }
    VendorOptions& options() { return options_; }
    int requests() const { return requests_; }

    // The reply body of the version service for these options.
    static std::string versionReply(const VendorOptions& options);

private:
    std::string folder_;
    VendorOptions options_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
};

} // namespace vendor
