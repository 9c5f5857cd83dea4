// DownloadFile and HttpGet against servers that misbehave on purpose: a small
// scripted HTTP(S) server on loopback per case. Limits are small so that every
// stall ends within a few seconds.
#include "HostileServer.h"
#include "common/files/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zip.h>

#include <future>
#include <memory>
#include <stdexcept>

using namespace dbmaint::files;
using testsupport::HostileServer;
using testsupport::Peer;

namespace {

// Limits for the cases where one of them is meant to end the transfer: a
// stall ends it within a second or two, the whole transfer after a few
// seconds. Each case leaves the other limit far enough away that a busy
// machine cannot make the wrong one fire.
TransferOptions limits(int lowSpeedSeconds, int overallSeconds)
{
    // Every case shares the connect limit and the 100 bytes per second floor. Only the two
    // timeouts vary, so a case picks which one fires by making the other one long.
    TransferOptions o;
    o.connectSeconds = 5;
    // The drip case sends about 1.4 bytes per second (one byte per 700 ms), far below this floor.
    // It must therefore end as a stall even though bytes keep arriving.
    o.lowSpeedBytesPerSecond = 100;
    o.lowSpeedSeconds = lowSpeedSeconds;
    o.overallSeconds = overallSeconds;
    return o;
}

TransferOptions stallEnds()
{
    // One second below the floor ends the transfer, while the 30-second overall limit stays out of
    // reach.
    return limits(1, 30);
}

TransferOptions overallEnds()
{
    // Three seconds matches the "did not finish within 3 seconds" text the cases expect. The
    // 30-second stall limit cannot fire first, because those servers send far above 100 bytes per
    // second.
    return limits(30, 3);
}

// For cases that no limit should end.
TransferOptions roomy()
{
    // Leaves room for cases that must end for another reason, such as a refused size, a refused
    // redirect or a bad body.
    return limits(30, 60);
}

QByteArray read(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty, so a comparison with the expected content fails
    // instead of aborting the test.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // ASSERT_TRUE in a void helper returns only from the helper; the calling test carries on after
    // a failed open.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

std::string chunk(std::string_view data)
{
    char size[32];
    // HTTP chunked framing needs the chunk size in hexadecimal. For 64 bytes the size line is
    // "40\r\n", followed by the data and a closing CRLF.
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

// A real archive of a few files, as the vendor serves them.
std::string archiveBytes(const QString& folder)
{
    const QString path = QDir(folder).filePath("payload.zip");
    int err = 0;
    // ZIP_TRUNCATE starts from an empty archive even if payload.zip already exists in the folder.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const char* name : {"Script(Sp).sql", "Script(Tables).sql"}) {
        // The text is static so it outlives the sources. With freep 0, zip_source_buffer neither
        // copies nor frees the buffer, and libzip reads it only when zip_close writes the archive.
        static const std::string text(20000, 'S');
        zip_file_add(z, name, zip_source_buffer(z, text.data(), text.size(), 0), ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    // The bytes are read back after zip_close has written them. payload.zip stays in the folder,
    // and the archive check at the end of the test reopens it.
    return read(path).toStdString();
}

// The target folder with an earlier good copy in it: a failed transfer must
// leave it exactly so (no partial or temporary file beside it).
struct Target {
    QTemporaryDir dir;
    // dir is declared before file, so it is built first and filePath already names a path inside
    // the temporary folder.
    QString file = dir.filePath("Script.zip");
    Target() { write(file, "the earlier copy"); }
    ::testing::AssertionResult untouched() const
    {
        if (read(file) != "the earlier copy")
            return ::testing::AssertionFailure() << "the earlier copy was replaced";
        // Hidden entries are listed too, so a dot-named leftover beside the target also counts as
        // left behind.
        const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (left != QStringList{"Script.zip"})
            return ::testing::AssertionFailure() << "left behind: " << left.join(", ").toStdString();
        return ::testing::AssertionSuccess();
    }
};

} // namespace

TEST(Transfers, EveryWaitEnds)
{
    // Each case pairs a scripted server with the limits meant to end it and a fragment the error
    // text must contain.
    const struct {
        const char* name;
        HostileServer::Script script;
        TransferOptions options;
        const char* error;
    } cases[] = {
        {"never answers", [](Peer& p) { p.hold(); }, stallEnds(), "stalled"},
        {"headers, then nothing",
            [](Peer& p) {
                // The headers promise 100 bytes and then nothing comes, so waiting for the body
                // must count as a stall.
                p.send(HostileServer::head(200, "Content-Length: 100"));
                p.hold();
            },
            stallEnds(), "stalled"},
        {"a byte every 700 ms",
            [](Peer& p) {
                p.send(HostileServer::head(200, "Content-Length: 40"));
                // Forty bytes at 700 ms each would take 28 seconds, inside the 30-second overall
                // limit. The stall limit is therefore what must end it.
                p.drip(std::string(40, 'x'), std::chrono::milliseconds(700));
            },
            stallEnds(), "stalled"},
        {"promises 1 MB, sends 10 bytes, stalls",
            [](Peer& p) {
                // Ten bytes arrive at once and then nothing more, so the speed floor ends the
                // transfer long before the promised length could matter.
                p.send(HostileServer::head(200, "Content-Length: 1048576") + std::string(10, 'x'));
                p.hold();
            },
            stallEnds(), "stalled"},
        {"promises 1 TB",
            [](Peer& p) {
                // Under roomy limits no timeout fires within the case, so the expected error can
                // only come from checking the stated length against what fits.
                p.send(HostileServer::head(200, "Content-Length: 1099511627776") + std::string(10, 'x'));
                p.hold();
            },
            roomy(), "does not fit"},
        {"fast enough, but never ends",
            [](Peer& p) {
                p.send(HostileServer::head(200));
                // 64 bytes every 10 ms is about 6400 bytes per second, well above the floor, so
                // only the 3-second overall limit ends it. The loop runs until send or pause
                // reports failure.
                while (p.send(std::string(64, 'x')) && p.pause(std::chrono::milliseconds(10))) { }
            },
            overallEnds(), "did not finish within 3 seconds"},
        {"endless chunks",
            [](Peer& p) {
                p.send(HostileServer::head(200, "Transfer-Encoding: chunked"));
                // The same flow in chunked framing, so no Content-Length is stated either.
                while (p.send(chunk(std::string(64, 'x'))) && p.pause(std::chrono::milliseconds(10))) { }
            },
            overallEnds(), "did not finish within 3 seconds"},
    };
    // The cases wait side by side.
    std::vector<std::unique_ptr<HostileServer>> servers;
    std::vector<std::unique_ptr<Target>> targets;
    std::vector<std::future<TransferResult>> results;
    for (const auto& c : cases) {
        // unique_ptr keeps each server and target at a fixed address while the vectors grow. The
        // task captures copies of the URL, file path and options, not the loop variable.
        servers.push_back(std::make_unique<HostileServer>(c.script));
        targets.push_back(std::make_unique<Target>());
        // std::launch::async starts each download on its own thread right away. The slow cases
        // therefore overlap, and the test lasts about as long as its slowest case.
        results.push_back(std::async(std::launch::async,
            [url = servers.back()->url("/Script.zip"), file = targets.back()->file, options = c.options] {
                return DownloadFile(url, file, options);
            }));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // get blocks until that download returns. The servers and targets outlive every future,
        // because they are only destroyed at the end of the test.
        const TransferResult r = results[i].get();
        EXPECT_EQ(r.status, TransferStatus::Failed);
        EXPECT_TRUE(r.error.contains(QLatin1String(cases[i].error))) << r.error.toStdString();
        EXPECT_TRUE(targets[i]->untouched());
    }

    // The version request has its limits too.
    HostileServer silent([](Peer& p) { p.hold(); });
    TransferResult r;
    // HttpGet reports failure through its return value and fills r with the reason, under the same
    // stall limit as a download.
    EXPECT_FALSE(HttpGet(silent.url("/MerixService.svc/GetZephraVersion/123456"), stallEnds(), &r));
    EXPECT_TRUE(r.error.contains("stalled")) << r.error.toStdString();
}

TEST(Transfers, CancelStopsTheTransferAndLeavesNothing)
{
    // Slow enough to be cancelled, never fast enough to end.
    HostileServer server([](Peer& p) {
        // The first 1000 bytes arrive at once and then the server holds. Every callback call after
        // that sees received above zero.
        p.send(HostileServer::head(200, "Content-Length: 1048576") + std::string(1000, 'x'));
        p.hold();
    });
    // With 600-second limits, only cancellation can end these transfers within the test.
    const TransferOptions patient = limits(600, 600);
    // Returning true from the callback continues the transfer. The first callback refuses on its
    // first call; the second continues only while nothing has been received, so it cancels on the
    // first call after the 1000 bytes.
    const struct {
        const char* name;
        Progress progress;
    } cases[] = {
        {"as soon as it starts", [](qint64, qint64) { return false; }},
        {"after the first bytes", [](qint64 received, qint64) { return received == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Target t;
        const TransferResult r = DownloadFile(server.url("/Script.zip"), t.file, patient, c.progress);
        EXPECT_TRUE(r.cancelled());
        EXPECT_EQ(r.error, "cancelled");
        EXPECT_TRUE(t.untouched());
    }
    {
        Target t;
        QString why;
        // This overload takes the callback and a QString for the reason instead of options and a
        // result. A cancel gives false and the same "cancelled" text.
        EXPECT_FALSE(DownloadFile(
            server.url("/Script.zip"), t.file, [](qint64, qint64) { return false; }, &why));
        EXPECT_EQ(why, "cancelled");
        EXPECT_TRUE(t.untouched());
    }
    {
        // An exception from the callback stops the transfer and reaches the
        // caller once everything is cleaned up; it never crosses libcurl.
        Target t;
        EXPECT_THROW(DownloadFile(server.url("/Script.zip"), t.file, patient,
                         [](qint64 received, qint64) -> bool {
                             // Throwing only after bytes have arrived checks cleanup of a partly
                             // received download, not just of one that never started.
                             if (received > 0)
                                 throw std::runtime_error("window closed");
                             return true;
                         }),
            std::runtime_error);
        EXPECT_TRUE(t.untouched());
    }
}

TEST(Transfers, RedirectsOnlyAFewAndOnlyToHttpOrHttps)
{
    QTemporaryDir dir;
    QString certificate, key;
    // One self-signed certificate serves the https server, and options.caFile later makes the
    // client trust it.
    ASSERT_TRUE(HostileServer::makeCertificate(dir.path(), &certificate, &key));
    const std::string payload = "the payload";
    // Anything that reaches this server was followed where it must not be.
    HostileServer trap([&](Peer& p) { p.send(HostileServer::answer(200, payload)); });
    const std::string trapHttp = trap.url("/x").toStdString();
    // The trap's own port under an ftp scheme: if this address were followed, the connection would
    // reach the trap and be counted.
    const std::string trapFtp = "ftp://127.0.0.1:" + std::to_string(trap.port()) + "/x";
    HostileServer secure(
        [&](Peer& p) {
            const std::string path = p.path();
            // /to-https redirects with a relative Location, so the followed address stays on the
            // https server.
            if (path == "/to-http")
                p.send(HostileServer::head(302, "Location: " + trapHttp));
            else if (path == "/to-https")
                p.send(HostileServer::head(302, "Location: /payload"));
            else
                p.send(HostileServer::answer(200, payload));
        },
        certificate, key);
    const std::string secureUrl = secure.url("/payload").toStdString();
    HostileServer web([&](Peer& p) {
        const std::string path = p.path();
        // number parses the digits that follow the prefix, for example 5 from "/hop/5" with from =
        // 5.
        const auto number = [&](std::size_t from) { return std::stoi(path.substr(from)); };
        // /hop/N sends /hop/N-1 until N reaches 0, with 302 for odd N and 307 for even N. /hop/5
        // ends after exactly 5 redirects at /hop/0, which falls through to the payload. /loop/N
        // always points at N+1 and carries a body. /nowhere is a 302 with no Location header.
        if (path.rfind("/hop/", 0) == 0 && number(5) > 0)
            p.send(HostileServer::head(number(5) % 2 ? 302 : 307, "Location: /hop/" + std::to_string(number(5) - 1)));
        else if (path.rfind("/loop/", 0) == 0)
            p.send(HostileServer::answer(301, "moved", "Location: /loop/" + std::to_string(number(6) + 1)));
        else if (path == "/to-ftp")
            p.send(HostileServer::head(302, "Location: " + trapFtp));
        else if (path == "/to-file")
            p.send(HostileServer::head(302, "Location: file:///etc/hostname"));
        else if (path == "/to-secure")
            p.send(HostileServer::head(302, "Location: " + secureUrl));
        else if (path == "/nowhere")
            p.send(HostileServer::answer(302, "a redirect without a target"));
        else
            p.send(HostileServer::answer(200, payload));
    });
    TransferOptions options = roomy();
    // Without the generated certificate here, the https server could not be trusted, and the cases
    // that expect a payload from it could not succeed.
    options.caFile = certificate;
    const struct {
        QString url;
        const char* error; // nullptr: the payload arrives
    } cases[] = {
        {web.url("/hop/5"), nullptr},
        {web.url("/hop/6"), "more than 5 redirects"},
        {web.url("/loop/0"), "more than 5 redirects"},
        {web.url("/to-ftp"), "only http and https are followed"},
        {web.url("/to-file"), "only http and https are followed"},
        {QString::fromStdString(trapFtp), "only http and https addresses are fetched"},
        {web.url("/nowhere"), "the server answered 302"},
        {web.url("/to-secure"), nullptr}, // from http to https is fine
        {secure.url("/to-https"), nullptr},
        {secure.url("/to-http"), "from https to http"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        Target t;
        const TransferResult r = DownloadFile(c.url, t.file, options);
        TransferResult got;
        // The same address goes through both DownloadFile and HttpGet, and both must agree on the
        // outcome and on the error text.
        const auto body = HttpGet(c.url, options, &got);
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << r.error.toStdString();
            EXPECT_EQ(r.httpStatus, 200);
            EXPECT_EQ(read(t.file).toStdString(), payload);
            EXPECT_EQ(body.value_or("(none)").toStdString(), payload);
        } else {
            EXPECT_FALSE(r.ok());
            EXPECT_TRUE(r.error.contains(QLatin1String(c.error))) << r.error.toStdString();
            EXPECT_TRUE(t.untouched());
            EXPECT_FALSE(body);
            EXPECT_TRUE(got.error.contains(QLatin1String(c.error))) << got.error.toStdString();
        }
    }
    // No case may reach the trap. The bound on web that follows sums its requests per case,
    // 6+7+6+1+1+1+1 = 23, and doubles it because each URL is fetched by both DownloadFile and
    // HttpGet.
    EXPECT_EQ(trap.connections(), 0);
    // The endless loop was asked at most six times per transfer.
    EXPECT_LE(web.connections(), 2 * (6 + 7 + 6 + 1 + 1 + 1 + 1));
}

TEST(Transfers, BodiesThatCannotBeTrustedReplaceNothing)
{
    QTemporaryDir dir;
    const std::string zip = archiveBytes(dir.path());
    // Half the archive is a body that can look finished but is not a valid archive.
    const std::string half = zip.substr(0, zip.size() / 2);
    // qCompress output starts with a 4-byte length header before the zlib stream. Dropping it
    // leaves the zlib-wrapped data that a deflate Content-Encoding carries.
    std::string deflated = qCompress(QByteArray::fromStdString(zip)).mid(4).toStdString(); // zlib framing
    // Filled in by the deflate case from the request it receives, and checked after the loop.
    std::string askedEncoding;
    // Bodies without a stated length are refused unless the archive check is on. With the check
    // on, a whole archive is accepted and a half one is refused.
    const struct {
        const char* name;
        HostileServer::Script script;
        bool checked; // with the "archive opens" check
        const char* error; // nullptr: the archive arrives whole
    } cases[] = {
        {"204", [](Peer& p) { p.send(HostileServer::head(204)); }, false, "no data"},
        {"empty 200", [](Peer& p) { p.send(HostileServer::answer(200, "")); }, false, "no data"},
        {"empty chunks", [](Peer& p) { p.send(HostileServer::head(200, "Transfer-Encoding: chunked") + "0\r\n\r\n"); },
            false, "no data"},
        {"cut short, length stated",
            [&](Peer& p) { p.send(HostileServer::head(200, "Content-Length: " + std::to_string(zip.size())) + half); },
            false, "transfer closed"},
        {"cut short in chunks",
            [&](Peer& p) { p.send(HostileServer::head(200, "Transfer-Encoding: chunked") + chunk(half)); }, false,
            "transfer closed"},
        {"cut short, no length", [&](Peer& p) { p.send(HostileServer::head(200) + half); }, false,
            "did not state the length"},
        {"cut short, no length, checked", [&](Peer& p) { p.send(HostileServer::head(200) + half); }, true,
            "the received file was refused"},
        {"whole, no length", [&](Peer& p) { p.send(HostileServer::head(200) + zip); }, false,
            "did not state the length"},
        {"whole, no length, checked", [&](Peer& p) { p.send(HostileServer::head(200) + zip); }, true, nullptr},
        {"whole, in chunks",
            [&](Peer& p) {
                // The archive is split at byte 100 into two chunks and closed with the zero-size
                // chunk, so it arrives whole only through chunked decoding.
                p.send(HostileServer::head(200, "Transfer-Encoding: chunked") + chunk(zip.substr(0, 100))
                    + chunk(zip.substr(100)) + "0\r\n\r\n");
            },
            false, nullptr},
        {"deflated without being asked",
            [&](Peer& p) {
                askedEncoding = p.header("Accept-Encoding");
                // The client asked for identity, yet the body comes deflated, and the case still
                // expects the original archive on disk.
                p.send(HostileServer::answer(200, deflated, "Content-Encoding: deflate"));
            },
            false, nullptr},
        {"an encoding nobody knows",
            [&](Peer& p) { p.send(HostileServer::answer(200, zip, "Content-Encoding: x-squash")); }, false,
            "content encoding"},
        {"gzip that is not",
            [&](Peer& p) { p.send(HostileServer::answer(200, std::string(500, 'g'), "Content-Encoding: gzip")); }, true,
            "rror"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.script);
        Target t;
        TransferOptions options = roomy();
        // The check runs on the received file before it may replace the earlier copy.
        if (c.checked)
            options.accept = archiveOpens;
        const TransferResult r = DownloadFile(server.url("/Script.zip"), t.file, options);
        if (!c.error) {
            EXPECT_TRUE(r.ok()) << r.error.toStdString();
            EXPECT_EQ(read(t.file).toStdString(), zip);
            EXPECT_EQ(r.bytes, qint64(zip.size()));
            // Exactly one file may remain, so no temporary copy is left beside the replaced
            // target.
            EXPECT_EQ(QDir(t.dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        } else {
            EXPECT_EQ(r.status, TransferStatus::Failed);
            // Matching without case lets "rror" match "error" or "Error" in the decoder's message
            // for the false gzip body.
            EXPECT_TRUE(r.error.contains(QLatin1String(c.error), Qt::CaseInsensitive)) << r.error.toStdString();
            EXPECT_TRUE(t.untouched());
        }
    }
    EXPECT_EQ(askedEncoding, "identity");

    // The check itself.
    QString why;
    EXPECT_TRUE(archiveOpens(dir.filePath("payload.zip"), &why));
    write(dir.filePath("half.zip"), QByteArray::fromStdString(half));
    // The half archive written from the same bytes must be refused, with a reason given.
    EXPECT_FALSE(archiveOpens(dir.filePath("half.zip"), &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(Transfers, HttpGetKeepsAtMostItsCap)
{
    const auto endless = [](Peer& p) {
        p.send(HostileServer::head(200, "Transfer-Encoding: chunked"));
        // 64 << 10 is 65536 bytes per chunk, so the cap is passed after a few chunks.
        const std::string piece = chunk(std::string(64 << 10, 'x'));
        // The server keeps sending until send fails, so the client must stop reading on its own.
        while (p.send(piece)) { }
    };
    const auto sized = [](std::size_t size) {
        return [size](Peer& p) { p.send(HostileServer::answer(200, std::string(size, 'v'))); };
    };
    const struct {
        const char* name;
        HostileServer::Script script;
        qint64 maxBytes;
        // A maxBytes of -1 uses the overall cap. Asking for 1 << 40 is still refused, so no
        // request can raise the limit above kMaxReplyBytes.
        qint64 received; // -1: refused
    } cases[] = {
        {"endless", endless, kMaxReplyBytes, -1},
        {"endless, asked for more than the cap", endless, qint64(1) << 40, -1},
        {"states 2 GB",
            [](Peer& p) {
                // The length stated in the headers alone has to be refused, since the server then
                // holds and sends no body.
                p.send(HostileServer::head(200, "Content-Length: 2147483648"));
                p.hold();
            },
            kMaxReplyBytes, -1},
        {"exactly the cap", sized(100), 100, 100},
        {"one past the cap", sized(101), 100, -1},
        {"one past the overall cap", sized(kMaxReplyBytes + 1), -1, -1},
        {"the overall cap", sized(kMaxReplyBytes), -1, kMaxReplyBytes},
        {"a version reply", sized(90), kMaxReplyBytes, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(c.script);
        // requestOptions supplies the defaults; only maxBytes is replaced per case.
        TransferOptions options = requestOptions();
        options.maxBytes = c.maxBytes;
        TransferResult r;
        const auto body = HttpGet(server.url("/MerixService.svc/GetZephraVersion/123456"), options, &r);
        if (c.received < 0) {
            EXPECT_FALSE(body);
            EXPECT_TRUE(r.error.contains("larger than")) << r.error.toStdString();
        } else {
            ASSERT_TRUE(body) << r.error.toStdString();
            EXPECT_EQ(body->size(), c.received);
        }
    }
    // These defaults are fixed here: 30 seconds overall and kMaxReplyBytes as the cap.
    EXPECT_EQ(requestOptions().overallSeconds, 30);
    EXPECT_EQ(requestOptions().maxBytes, kMaxReplyBytes);
}
