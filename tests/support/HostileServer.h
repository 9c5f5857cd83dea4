#pragma once

// A small HTTP server on loopback that answers exactly as a test scripts it,
// byte by byte: stalls, drips, lies about lengths, endless bodies and
// redirects, over plain TCP or TLS. Each connection runs the script in a
// thread of its own; stopping the server (its destructor) ends every wait.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

class HostileServer;

// One connection, from the script's side.
class Peer {
public:
    // The request line ("GET /x HTTP/1.1") and its path.
    const std::string& requestLine() const { return requestLine_; }
    std::string path() const;
    // The value of a header of the request (name without case), "" when absent.
    std::string header(std::string_view name) const;

    // Each returns false once the client has gone or the server stops.
    bool send(std::string_view bytes);
    // Sends one byte at a time with a pause between them.
    bool drip(std::string_view bytes, std::chrono::milliseconds pause);
    // Waits without sending until the client goes or the server stops.
    void hold();
    // Waits for the pause, or less when the server stops; false when it stopped.
    bool pause(std::chrono::milliseconds pause);

private:
    friend class HostileServer;
    HostileServer* server_ = nullptr;
    int fd_ = -1;
    void* ssl_ = nullptr; // SSL* when the server speaks TLS
    std::string head_;
    std::string requestLine_;
};

class HostileServer {
public:
    using Script = std::function<void(Peer&)>;

    // Plain HTTP.
    explicit HostileServer(Script script);
    // HTTPS with this certificate and key (PEM files).
    HostileServer(Script script, const QString& certificateFile, const QString& keyFile);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (https for a TLS server).
    QString url(const QString& path = {}) const;
    // Connections accepted so far.
    int connections() const { return connections_; }

    // An answer head: status line, the given header lines, a blank line.
    static std::string head(int status, std::string_view headers = {});
    // A complete answer with Content-Length.
    static std::string answer(int status, std::string_view body, std::string_view headers = {});

    // Makes a self-signed certificate for 127.0.0.1 with the openssl tool.
    static bool makeCertificate(const QString& folder, QString* certificateFile, QString* keyFile);

private:
    friend class Peer;
    void start();
    void acceptLoop();
    void serve(int fd);
    bool stopping() const { return stopping_; }

    Script script_;
    void* tls_ = nullptr; // SSL_CTX*
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<std::thread> workers_;
    std::list<int> open_;
};

} // namespace testsupport
