// Start-up rules without any window: the settings file, the access codes and
// the elapsed-time arithmetic.
#include "app/Globals.h"
#include "app/Settings.h"
#include "common/platform/Clock.h"
#include "framework/Passwords.h"
#include "framework/Timing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dbmaint;

namespace {

// Writes text to name under dir, making any subfolders and truncating an earlier file of that
// name, and returns the full path; failure to open is not checked.
QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
    return path;
}

} // namespace

TEST(SettingsFile, KeysValuesCommentsAndQuirks)
{
    QTemporaryDir dir;
    // Each case is a whole Settings.txt and the dsnName expected: the key matches in any case, the
    // value is trimmed and unquoted, lines starting with REM are skipped but REMARK is read, the
    // last duplicate wins, and an empty value gives an empty name rather than the default
    // "ZEPHRA".
    const struct {
        const char* text;
        const char* dsn;
    } cases[] = {
        {"DSNNAME=ACC\n", "ACC"},
        {"dsnname=acc\n", "acc"},
        {"DSNNAME=  \"ACC2\"  \n", "ACC2"},
        {"DSNNAME = ACC\n", "ZEPHRA"}, // the key is not trimmed
        {"REM DSNNAME=ACC\n", "ZEPHRA"},
        {"rem DSNNAME=ACC\n", "ZEPHRA"},
        {"REMARK=x\nDSNNAME=ACC\n", "ACC"},
        {"DSNNAME=ONE\nDSNNAME=TWO\n", "TWO"},
        {"DSNNAME=\n", ""},
        {"\n   \nno equals sign here\nDSNNAME=ACC\n", "ACC"}, // a line without "=" is ignored
        {"", "ZEPHRA"},
    };
    // Every case rewrites the same file with Truncate, so nothing from an earlier case remains.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::readSettings(write(dir, "Settings.txt", c.text)).dsnName, QString::fromLatin1(c.dsn));
    }
    // A missing file gives the defaults, the same as an empty one.
    EXPECT_EQ(app::readSettings(dir.filePath("missing.txt")).dsnName, "ZEPHRA");
    const app::Settings hosts
        = app::readSettings(write(dir, "hosts.txt", "VENDORHOST=127.0.0.1:8080\nUPDATESERVER=127.0.0.1:9000\n"));
    EXPECT_EQ(hosts.vendorHost, "127.0.0.1:8080");
    EXPECT_EQ(app::updateServerUrl(hosts.updateServer), "http://127.0.0.1:9000");
    EXPECT_EQ(app::updateServerUrl("update.example"), "http://update.example:84");
}

TEST(SettingsFile, TransferLimits)
{
    QTemporaryDir dir;
    // A default-constructed Settings holds the limits used when the file omits a key or gives a
    // value that is refused.
    const app::Settings defaults;
    EXPECT_EQ(defaults.connectTimeout, 30);
    EXPECT_EQ(defaults.lowSpeedLimit, 512);
    EXPECT_EQ(defaults.lowSpeedTime, 60);
    EXPECT_EQ(defaults.downloadTimeout, 3600);
    EXPECT_EQ(defaults.requestTimeout, 30);
    const struct {
        const char* line;
        // A pointer to member lets one table check different int fields of the same Settings.
        int app::Settings::*field;
        int expected;
    } cases[] = {
        {"CONNECTTIMEOUT=5", &app::Settings::connectTimeout, 5},
        {"lowspeedlimit = 100", &app::Settings::lowSpeedLimit, 512}, // the key is not trimmed
        {"lowspeedlimit= 100 ", &app::Settings::lowSpeedLimit, 100},
        {"LOWSPEEDTIME=\"20\"", &app::Settings::lowSpeedTime, 20},
        {"DOWNLOADTIMEOUT=7200", &app::Settings::downloadTimeout, 7200},
        {"REQUESTTIMEOUT=10", &app::Settings::requestTimeout, 10},
        // A limit of 0 would wait for ever; nonsense keeps the default.
        {"DOWNLOADTIMEOUT=0", &app::Settings::downloadTimeout, 3600},
        {"DOWNLOADTIMEOUT=-5", &app::Settings::downloadTimeout, 3600},
        {"DOWNLOADTIMEOUT=ten", &app::Settings::downloadTimeout, 3600},
        {"DOWNLOADTIMEOUT=99999999999", &app::Settings::downloadTimeout, 3600},
        {"LOWSPEEDTIME=", &app::Settings::lowSpeedTime, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const app::Settings s = app::readSettings(write(dir, "Settings.txt", QByteArray(c.line) + "\n"));
        // Each case's file holds only its one line, so every other field keeps its default.
        EXPECT_EQ(s.*c.field, c.expected);
    }

    // The options passed to the transfers.
    const app::Settings s = app::readSettings(write(dir, "Settings.txt",
        "CONNECTTIMEOUT=4\nLOWSPEEDLIMIT=50\nLOWSPEEDTIME=6\nDOWNLOADTIMEOUT=70\nREQUESTTIMEOUT=8\n"));
    // Both option sets share the connect timeout; downloads use DOWNLOADTIMEOUT overall with no
    // size limit (-1), while requests use REQUESTTIMEOUT and cap the reply at kMaxReplyBytes.
    const files::TransferOptions download = app::downloadOptions(s);
    EXPECT_EQ(download.connectSeconds, 4);
    EXPECT_EQ(download.lowSpeedBytesPerSecond, 50);
    EXPECT_EQ(download.lowSpeedSeconds, 6);
    EXPECT_EQ(download.overallSeconds, 70);
    EXPECT_EQ(download.maxBytes, -1);
    const files::TransferOptions request = app::requestOptions(s);
    EXPECT_EQ(request.connectSeconds, 4);
    EXPECT_EQ(request.overallSeconds, 8);
    EXPECT_EQ(request.maxBytes, files::kMaxReplyBytes);
    EXPECT_EQ(app::requestOptions(defaults).overallSeconds, 30);
    EXPECT_EQ(app::downloadOptions(defaults).overallSeconds, 3600);
}

TEST(SettingsFile, TheFixedFileComesBeforeTheProductFolders)
{
    QTemporaryDir dir;
    // The fixed file lives at etc/dbmaint/Settings.txt under DBMAINT_ROOT; the product file is
    // Settings.txt in the parent of DBMAINT_TOOL_DIR.
    qputenv("DBMAINT_ROOT", dir.filePath("root").toUtf8());
    qputenv("DBMAINT_TOOL_DIR", dir.filePath("product/DBMAINT").toUtf8());
    // With neither file present the path is empty.
    EXPECT_EQ(app::settingsFilePath(), QString());
    const QString product = write(dir, "product/Settings.txt", "DSNNAME=PRODUCT\n");
    EXPECT_EQ(app::settingsFilePath(), product);
    const QString fixed = write(dir, "root/etc/dbmaint/Settings.txt", "DSNNAME=FIXED\n");
    // Once both exist, the fixed file is chosen over the product file.
    EXPECT_EQ(app::settingsFilePath(), fixed);
    EXPECT_EQ(app::readSettings(app::settingsFilePath()).dsnName, "FIXED");
    // Environment variables are process-wide, so they are cleared to keep other tests from seeing
    // these folders.
    qunsetenv("DBMAINT_ROOT");
    qunsetenv("DBMAINT_TOOL_DIR");
}

TEST(AccessCodes, DailyCodeChangesEveryHourAndPasswordsAreExact)
{
    // Two instants one second apart on either side of an hour boundary.
    const QDateTime at1059(QDate(2026, 12, 5), QTime(10, 59, 59));
    const QDateTime at1100(QDate(2026, 12, 5), QTime(11, 0, 0));
    EXPECT_NE(framework::dailyCode(at1059), framework::dailyCode(at1100));
    EXPECT_EQ(framework::dailyCode(at1059), framework::dailyCode(QDateTime(QDate(2026, 12, 5), QTime(10, 0, 0))));
    // The code is (year + month) * (day * 4729) + hour * 4729; minutes and seconds do not enter
    // it, so anything within one hour gives the same code.
    EXPECT_EQ(framework::dailyCode(at1059), QString::number((2026 + 12) * (5 * 4729) + 10 * 4729));

    QDateTime now = at1059;
    // The lambda captures now by reference, so assigning now later moves the clock that
    // passwordAccepted reads.
    platform::setClockForTests([&] { return now; });
    const QString code = framework::dailyCode(at1059);
    using framework::PasswordKind;
    // Each kind has its own fixed word, compared exactly: a trailing blank is refused, and the
    // other kind's word is refused.
    EXPECT_TRUE(framework::passwordAccepted(PasswordKind::First, "7254kord"));
    EXPECT_FALSE(framework::passwordAccepted(PasswordKind::First, "7254kord "));
    EXPECT_FALSE(framework::passwordAccepted(PasswordKind::First, "kkvv"));
    EXPECT_TRUE(framework::passwordAccepted(PasswordKind::Second, "kkvv"));
    EXPECT_FALSE(framework::passwordAccepted(PasswordKind::Second, "7254kord"));
    // The hourly code is accepted for both kinds.
    EXPECT_TRUE(framework::passwordAccepted(PasswordKind::First, code));
    EXPECT_TRUE(framework::passwordAccepted(PasswordKind::Second, code));
    now = at1100; // the code is worked out again at every check
    EXPECT_FALSE(framework::passwordAccepted(PasswordKind::First, code));
    // The check also stores the code it worked out in the globals.
    EXPECT_EQ(app::globals().gDailyCode, framework::dailyCode(at1100));
    // An empty function puts the platform clock back for later tests.
    platform::setClockForTests({});
}

TEST(ElapsedTime, HoursMinutesSecondsWithoutDays)
{
    // Start stamps use a four-digit year and end stamps a two-digit one, both day/month/year; the
    // result is hours, minutes and seconds with whole days dropped, so 25 hours shows as "01 : 00
    // : 00".
    const struct {
        const char* start;
        const char* end;
        const char* expected;
    } cases[] = {
        {"05/12/2026 23:59:50", "06/12/26 00:00:10", "00 : 00 : 20"}, // over midnight
        {"05/12/2026 10:00:00", "05/12/26 10:00:00", ""}, // equal stamps
        {"05/12/2026 10:00:00", "05/12/26 09:59:59", ""}, // end before start
        {"05/12/2026 10:00:00", "06/12/26 11:00:00", "01 : 00 : 00"}, // 25 hours
        {"05/12/2026 10:00:00", "05/12/26 12:34:56", "02 : 34 : 56"},
        {"garbage", "05/12/26 12:34:56", ""},
    };
    // A zero or negative span, or a start that cannot be read, gives empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(framework::ElapsedTime(c.start, c.end), QString::fromLatin1(c.expected));
    }
    // PadLeft pads up to the width but never shortens a longer value.
    EXPECT_EQ(framework::PadLeft("7", 2, "0"), "07");
    EXPECT_EQ(framework::PadLeft("123", 2, "0"), "123");
    EXPECT_EQ(framework::PadRight("ab", 5, "*"), "ab***");
    // The clock text is day-month-year, three blanks, the time, three blanks and the short weekday
    // name.
    EXPECT_EQ(framework::clockText(QDateTime(QDate(2026, 12, 5), QTime(18, 24, 2))), "05-Dec-2026   18:24:02   Sat");
}
