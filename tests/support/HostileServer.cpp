/*
 * Runs an HTTP server on a loopback port that answers each request by running the test's script.
 * The constructor, after loading a TLS context if one is asked for, binds a port that the kernel
 * picks and starts an accept thread, which gives each accepted socket its own worker thread. The
 * worker does the TLS handshake if there is one, reads the request head and runs the script with a
 * Peer wrapped around that socket. Every Peer wait checks the server's stopping flag, and the
 * destructor sets that flag, wakes the waits, shuts every open socket and joins all threads.
 * mutex_ guards open_ and workers_, which the accept thread, the workers and the destructor all
 * share.
 */
#include "HostileServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// How often a waiting connection looks whether the server stops.
constexpr int kTickMs = 50;

// Lowercases ASCII only. The cast to unsigned char keeps a negative char from reaching
// std::tolower.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// ---- the connection ---------------------------------------------------------

std::string Peer::path() const
{
    // Returns the text between the first and second space, so "GET /x HTTP/1.1" gives "/x". With
    // no space the result is empty, and with no second space it is the rest of the line.
    const auto first = requestLine_.find(' ');
    if (first == std::string::npos)
        return {};
    const auto second = requestLine_.find(' ', first + 1);
    return requestLine_.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Skips the request line, then checks each CRLF-ended line for the lowercased name plus ':' at its
// start. The first match wins, with leading spaces stripped, so asking for "HOST" on "Host:  a"
// gives "a".
std::string Peer::header(std::string_view name) const
{
    const std::string wanted = lower(name) + ":";
    std::size_t at = head_.find("\r\n");
    // at + 2 < size stops the walk at the final CRLF, where no line is left.
    while (at != std::string::npos && at + 2 < head_.size()) {
        const std::size_t end = head_.find("\r\n", at + 2);
        const std::string line = head_.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        if (lower(line).rfind(wanted, 0) == 0) {
            std::string value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        at = end;
    }
    return {};
}

// Loops because one send can write fewer bytes than asked, and checks stopping before each chunk.
// MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
bool Peer::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (server_->stopping())
            return false;
        long n = 0;
        if (ssl_)
            n = SSL_write(static_cast<SSL*>(ssl_), bytes.data(), int(bytes.size()));
        else
            n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// Sends one byte per call with a pause only between bytes, so three bytes take two pauses.
bool Peer::drip(std::string_view bytes, std::chrono::milliseconds gap)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!send(bytes.substr(i, 1)))
            return false;
        if (i + 1 < bytes.size() && !pause(gap))
            return false;
    }
    return true;
}

bool Peer::pause(std::chrono::milliseconds gap)
{
    std::unique_lock lock(server_->mutex_);
    // The predicate covers spurious wakeups and a stop that happened before the wait. The
    // destructor's notify_all ends the wait early.
    server_->wake_.wait_for(lock, gap, [this] { return server_->stopping(); });
    return !server_->stopping();
}

void Peer::hold()
{
    char sink[4096];
    while (!server_->stopping()) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms poll lets a stop be noticed even when the client sends nothing.
        if (poll(&p, 1, kTickMs) <= 0)
            continue;
        // Anything the client still sends is dropped; its close ends the wait.
        if (recv(fd_, sink, sizeof sink, 0) <= 0)
            return;
    }
}

// ---- the server ---------------------------------------------------------------

HostileServer::HostileServer(Script script)
    : script_(std::move(script))
{
    start();
}

HostileServer::HostileServer(Script script, const QString& certificateFile, const QString& keyFile)
    : script_(std::move(script))
{
    // Loads the certificate and key before start(), so a failure throws before any socket or
    // thread exists.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, QFile::encodeName(certificateFile).constData()) != 1
        || SSL_CTX_use_PrivateKey_file(ctx, QFile::encodeName(keyFile).constData(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("HostileServer: cannot load the certificate");
    }
    tls_ = ctx;
    start();
}

HostileServer::~HostileServer()
{
    // Order matters here: set the flag and wake any pauses, then shut down the sockets so blocked
    // reads return.
    stopping_ = true;
    wake_.notify_all();
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_)
            shutdown(fd, SHUT_RDWR); // ends every blocked read and write
    }
    // The acceptor is joined first so no worker can be added after the list is taken.
    if (acceptor_.joinable())
        acceptor_.join();
    std::list<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Workers are joined outside the lock, because serve() locks mutex_ to remove its fd and
        // would deadlock otherwise.
        workers.swap(workers_);
    }
    for (std::thread& w : workers)
        w.join();
    if (listener_ >= 0)
        close(listener_);
    // tls_ is null for a plain server, which SSL_CTX_free accepts.
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

void HostileServer::start()
{
    std::signal(SIGPIPE, SIG_IGN); // a client that goes away mid-answer must not end the test
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The zeroed address asks for port 0, so the kernel picks a free port, which getsockname then
    // reads back into port_.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("HostileServer: cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void HostileServer::acceptLoop()
{
    // Polls with the tick so a stop is seen within about 50 ms. A failed accept is simply tried
    // again.
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, kTickMs) <= 0)
            continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        // The fd and its worker are recorded under the lock so the destructor sees both together.
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HostileServer::serve(int fd)
{
    Peer peer;
    peer.server_ = this;
    peer.fd_ = fd;
    SSL* ssl = nullptr;
    bool ok = true;
    if (tls_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        SSL_set_fd(ssl, fd);
        // If the handshake fails, ok turns false, which skips the head and the script but still
        // runs the cleanup below.
        ok = SSL_accept(ssl) == 1;
        peer.ssl_ = ssl;
    }
    // The request head, up to its blank line (64 KB at most).
    char buffer[4096];
    // Reading stops at the blank line, at 64 KB (65536 bytes), or when the client closes. If the
    // size cap is reached, the script still runs on a head with no blank line.
    while (ok && peer.head_.find("\r\n\r\n") == std::string::npos && peer.head_.size() < (64 << 10)) {
        const long n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            ok = false;
        else
            peer.head_.append(buffer, std::size_t(n));
    }
    if (ok && !stopping_) {
        // The request line runs up to the first CRLF, or is the whole head if there is none.
        peer.requestLine_ = peer.head_.substr(0, peer.head_.find("\r\n"));
        try {
            // Anything the script throws is swallowed, so a failing script only ends its own
            // connection rather than terminating the process from a thread.
            script_(peer);
        } catch (...) {
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    {
        std::lock_guard lock(mutex_);
        // The fd is removed from open_ before close, so the destructor never shuts down a number
        // the system has already reused.
        open_.remove(fd);
    }
    close(fd);
}

QString HostileServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port_).arg(path);
}

std::string HostileServer::head(int status, std::string_view headers)
{
    // Codes not listed get the placeholder reason "Status".
    const char* reason = status == 200 ? "OK"
        : status == 204                ? "No Content"
        : status == 301                ? "Moved Permanently"
        : status == 302                ? "Found"
        : status == 307                ? "Temporary Redirect"
        : status == 404                ? "Not Found"
                                       : "Status";
    // For head(404, "X: y") the result is "HTTP/1.1 404 Not Found\r\nConnection: close\r\nX:
    // y\r\n\r\n", with the missing CRLF added before the blank line.
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n";
    out += headers;
    if (!headers.empty() && !out.ends_with("\r\n"))
        out += "\r\n";
    return out + "\r\n";
}

std::string HostileServer::answer(int status, std::string_view body, std::string_view headers)
{
    // Content-Length comes from the real body size and is placed ahead of the caller's header
    // lines.
    std::string lines = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    lines += headers;
    return head(status, lines) + std::string(body);
}

bool HostileServer::makeCertificate(const QString& folder, QString* certificateFile, QString* keyFile)
{
    *certificateFile = QDir(folder).filePath(QStringLiteral("cert.pem"));
    *keyFile = QDir(folder).filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels); // its chatter is not wanted
    openssl.start(QStringLiteral("openssl"),
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", *keyFile, "-out", *certificateFile});
    // Success means the tool finished within 30 seconds, ended normally and exited with code 0.
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

} // namespace testsupport
