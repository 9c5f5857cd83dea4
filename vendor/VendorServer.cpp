#include "VendorServer.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace vendor {

namespace {

// Casting to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The file under `root` for a request path, each segment matched without case.
std::optional<fs::path> resolve(const fs::path& root, const std::string& path)
{
    fs::path current = root;
    std::stringstream segments(path);
    std::string segment;
    while (std::getline(segments, segment, '/')) {
        if (segment.empty() || segment == ".")
            continue;
        // Any .. segment refuses the whole path, so nothing above root is reached.
        if (segment == "..")
            return std::nullopt;
        std::error_code ec;
        // The exact name is tried first; only when it is missing is the folder scanned for a name
        // equal without case, e.g. segment SETUP.EXE finds setup.exe.
        if (fs::exists(current / segment, ec)) {
            current /= segment;
            continue;
        }
        bool found = false;
        for (const auto& entry : fs::directory_iterator(current, ec)) {
            if (lower(entry.path().filename().string()) == lower(segment)) {
                current = entry.path();
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    // A path that ends at a folder is not served.
    if (!fs::is_regular_file(current))
        return std::nullopt;
    return current;
}

std::string readFile(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

VendorServer::VendorServer(std::string folder, VendorOptions options)
    : folder_(std::move(folder))
    , options_(std::move(options))
{
}

VendorServer::~VendorServer()
{
    stop();
}

std::string VendorServer::versionReply(const VendorOptions& o)
{
    std::string members;
    const auto add = [&](const std::string& key, const std::string& value, bool quoted) {
        if (value.empty())
            return;
        // Numbers go in bare and Y/N flags quoted; with the defaults the reply is
        // [{"Appversion":1,"Dbversion":1,"Forceappupdate":"N","Forcedbupdate":"N"}].
        members += (members.empty() ? "" : ",") + ("\"" + key + "\":") + (quoted ? "\"" + value + "\"" : value);
    };
    add("Appversion", o.appVersion, false);
    add("Dbversion", o.dbVersion, false);
    add("Forceappupdate", o.forceApp, true);
    add("Forcedbupdate", o.forceDb, true);
    return "[{" + members + "}]";
}

int VendorServer::start(int port)
{
    server_ = std::make_unique<httplib::Server>();
    const fs::path root = folder_;
    server_->Get(".*", [this, root](const httplib::Request& req, httplib::Response& res) {
        ++requests_;
        // Options are read once per request, so a change made through options() applies from the
        // next request on.
        const VendorOptions o = options_;
        if (o.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
        if (o.failStatus != 0) {
            res.status = o.failStatus;
            res.set_content("failure asked for", "text/plain");
            return;
        }
        std::string path = req.path;
        // A prefix test on the lower-cased path, so any spelling of the service path matches,
        // whatever version number follows it.
        if (lower(path).rfind("/merixservice.svc/getzephraversion/", 0) == 0) {
            std::string body;
            if (o.emptyReply)
                body.clear();
            else if (o.malformedReply)
                body = "<html>Service Unavailable</html>";
            else if (const auto custom = resolve(root, "version.json"))
                body = "[" + readFile(*custom) + "]";
            else
                body = versionReply(o);
            res.set_content(body, "application/json");
            return;
        }
        // Strips the nine characters of /download, e.g. /DOWNLOAD/Setup.exe becomes /Setup.exe
        // under the folder root.
        if (lower(path).rfind("/download/", 0) == 0)
            path = path.substr(9);
        const auto file = resolve(root, path);
        if (!file) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        const std::string body = readFile(*file);
        if (o.cutShort) {
            // Promise the whole file, send half of it and close.
            const std::size_t half = body.size() / 2;
            res.set_content_provider(
                body.size(), "application/octet-stream", [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                    // Once the offset reaches half, returning false ends the response short of the
                    // promised length.
                    if (offset >= half)
                        return false;
                    sink.write(body.data() + offset, half - offset);
                    return true;
                });
            return;
        }
        res.set_content(body, "application/octet-stream");
    });
    // bind_to_any_port returns the chosen port or -1; a fixed port becomes -1 when it cannot be
    // bound.
    port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0)
        throw std::runtime_error("vendor-server: cannot bind 127.0.0.1:" + std::to_string(port));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Polls for up to about one second (500 times 2 ms) and returns the port even if the server
    // has not reported running by then.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return port_;
}

void VendorServer::stop()
{
    // The guard makes a second stop, including the destructor's, do nothing.
    if (server_) {
        server_->stop();
        if (thread_.joinable())
            thread_.join();
        server_.reset();
    }
}

} // namespace vendor
