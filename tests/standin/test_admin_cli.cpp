// tsqlite-admin as users and scripts drive it.
#include "TsqliteFixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// The result of one tsqlite-admin run: its exit code, and standard output and error merged into
// one string.
struct AdminRun {
    int status;
    std::string output;
};

// Runs tsqlite-admin with `args`, its standard input read from `inputFile`.
AdminRun runAdminWithInput(const std::string& args, const std::string& inputFile)
{
    // Runs through the shell. The input file is single-quoted, and 2>&1 puts errors into the same
    // stream, in the order the program writes them.
    FILE* p = popen((std::string(TSQLITE_ADMIN) + " " + args + " < '" + inputFile + "' 2>&1").c_str(), "r");
    AdminRun r{0, {}};
    std::array<char, 4096> buf{};
    // A line longer than the buffer arrives in several pieces, each appended, so the output is
    // kept whole.
    while (std::fgets(buf.data(), int(buf.size()), p))
        r.output += buf.data();
    // pclose gives the wait status, and WEXITSTATUS takes the exit code out of it.
    r.status = WEXITSTATUS(pclose(p));
    return r;
}

// Reads a whole file as bytes; a file that is missing gives an empty string.
std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct CliRun {
    int status;
    std::string out, err;
};

// Runs `program` with `args` (words for the shell), its standard output and error kept apart.
CliRun runCli(const std::string& root, const std::string& program, const std::string& args)
{
    // Fixed file names under root, so each call overwrites the files of the previous call.
    const std::string out = root + "/cli.out", err = root + "/cli.err";
    // Standard input comes from /dev/null, so a program that reads input sees its end at once
    // instead of waiting.
    const int status
        = std::system(("'" + program + "' " + args + " > '" + out + "' 2> '" + err + "' < /dev/null").c_str());
    // The status is -1 when the program did not exit normally, for example when a signal killed
    // it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out), readText(err)};
}

// Writes input to a temporary file, runs tsqlite-admin with it as standard input, then deletes the
// file.
AdminRun runAdmin(const std::string& root, const std::string& args, const std::string& input)
{
    const std::string inputFile = root + "/admin-input.sql";
    {
        FILE* f = std::fopen(inputFile.c_str(), "w");
        std::fputs(input.c_str(), f);
        std::fclose(f);
    }
    AdminRun r = runAdminWithInput(args, inputFile);
    std::remove(inputFile.c_str());
    return r;
}

} // namespace

// Drives the sql command the way a script would, then service stop/start and a repeated init.
TEST_F(TsqliteTest, SqlCommandPrintsResultsAndErrorsLikeSqlServersClient)
{
    // A lowercase "go" also ends a batch. CREATE DATABASE and USE print nothing, the INSERT prints
    // its count, and the SELECT prints tab-separated headers, then its row with NULL spelled out,
    // then a count.
    const AdminRun good = runAdmin(root, "sql " + dir,
        "CREATE DATABASE ACC\ngo\nUSE ACC\nCREATE TABLE T(a int, b nvarchar(5))\n"
        "INSERT INTO T VALUES(1,NULL)\nGO\nSELECT a, b FROM T\nGO\n");
    EXPECT_EQ(good.status, 0) << good.output;
    EXPECT_EQ(good.output, "(1 rows affected)\na\tb\n1\tNULL\n(1 rows affected)\n");

    // The first error ends the run with status 1, so "SELECT 1" never runs and only the error
    // message is printed.
    const AdminRun bad = runAdmin(root, "sql " + dir, "SELECT * FROM missing\nGO\nSELECT 1\nGO\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.output, "Msg 208, Level 16, State 1, Line 1\nInvalid object name 'missing'.\n");

    // Signing in as sa with a wrong password fails with message 18456.
    const AdminRun login = runAdmin(root, "sql " + dir + " --login sa --password wrong", "");
    EXPECT_EQ(login.status, 1);
    EXPECT_NE(login.output.find("Msg 18456"), std::string::npos);

    EXPECT_EQ(runAdmin(root, "service stop " + dir, "").output, "stopped\n");
    EXPECT_EQ(runAdmin(root, "service status " + dir, "").output, "stopped\n");
    // While the service is stopped, sql fails with status 1.
    EXPECT_EQ(runAdmin(root, "sql " + dir, "SELECT 1\nGO\n").status, 1);
    EXPECT_EQ(runAdmin(root, "service start " + dir, "").output, "running\n");
    // Running init on an existing instance fails with status 1.
    EXPECT_EQ(runAdmin(root, "init " + dir, "").status, 1); // already an instance
}

// Runs each kit script through the admin client, then checks the schema differences between
// versions 1 and 2 and a mobile procedure.
TEST_F(TsqliteTest, ProductKitScriptsBuildTheirSchemasThroughTheClient)
{
    const std::string kit = PRODUCT_KIT;
    auto s = open();
    ok(*s, "CREATE DATABASE V1\nCREATE DATABASE V2\nCREATE DATABASE MobileApp");
    const struct {
        const char* database;
        std::string script;
    } runs[] = {
        {"V1", kit + "/Script(Tables).sql"},
        {"V1", kit + "/Script(Sp).sql"},
        {"V2", kit + "/v2/Script(Tables).sql"},
        {"V2", kit + "/v2/Script(Sp).sql"},
        {"MobileApp", kit + "/MobileTables.sql"},
        {"MobileApp", kit + "/MobileSP.sql"},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.script);
        // The script file itself becomes standard input, so the client does its own batch
        // splitting.
        const AdminRun run = runAdminWithInput("sql " + dir + " --database " + r.database, r.script);
        EXPECT_EQ(run.status, 0) << run.output;
    }
    auto v1 = open("V1");
    auto v2 = open("V2");
    const std::string tables = "SELECT count(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE'";
    EXPECT_EQ(scalar(*v1, tables), scalar(*v2, tables));
    EXPECT_EQ(scalar(*v1,
                  "SELECT count(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='PartyMaster' AND "
                  "COLUMN_NAME='Email'"),
        "0");
    EXPECT_EQ(scalar(*v2,
                  "SELECT count(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='PartyMaster' AND "
                  "COLUMN_NAME='Email'"),
        "1");
    EXPECT_EQ(scalar(*v2,
                  "SELECT count(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='ItemMaster' AND "
                  "COLUMN_NAME='OldCode'"),
        "0");
    // Version 2 adds a table and drops one, and shares only RecordNo and ID of BarcodeMap with version 1.
    const std::string hasTable = "SELECT count(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME=";
    // The two counts are joined as strings: "10" means the table is in V1 and not in V2, and "01"
    // in the check below means the reverse.
    EXPECT_EQ(scalar(*v1, hasTable + "'ReminderLog'") + scalar(*v2, hasTable + "'ReminderLog'"), "10");
    EXPECT_EQ(scalar(*v1, hasTable + "'PartyContacts'") + scalar(*v2, hasTable + "'PartyContacts'"), "01");
    // Names are uppercased, so the set comparison ignores case.
    const auto columns = [](tsqlite::Session& s) {
        const tsqlite::Outcome out
            = ok(s, "SELECT upper(COLUMN_NAME) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='BarcodeMap'");
        std::set<std::string> names;
        for (const auto& row : out.table().rows)
            names.insert(row[0].text);
        return names;
    };
    std::set<std::string> shared;
    const auto a = columns(*v1), b = columns(*v2);
    // set_intersection needs sorted ranges, which std::set already gives.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(shared, shared.end()));
    EXPECT_EQ(shared, (std::set<std::string>{"ID", "RECORDNO"}));
    EXPECT_EQ(scalar(*v1, "SELECT ForceDBUpdate FROM GlobalSetting"), "N");
    auto mobile = open("MobileApp");
    // The procedure returns its text through an OUTPUT parameter, and its length has to equal the
    // 6 passed in.
    EXPECT_EQ(scalar(*mobile,
                  "DECLARE @o varchar(50), @e varchar(200)\nEXEC sp_GeneratePassword 6, @o OUTPUT, @e "
                  "OUTPUT\nSELECT len(@o)"),
        "6");
}

// Generates two databases with the same seed and options, checks that they match cell by cell, and
// then checks the data's inner consistency and an uneven spread of work years.
TEST_F(TsqliteTest, GeneratedDatabasesAreConsistentAndRepeatable)
{
    const std::string kit = PRODUCT_KIT;
    const auto generate = [&](const std::string& name) {
        // The same --seed 7 is used both times, so the two databases have to come out equal apart
        // from server-stamped times.
        return runAdmin(root,
            "generate " + dir + " --database " + name + " --tables '" + kit + "/Script(Tables).sql' --procedures '"
                + kit
                + "/Script(Sp).sql' --rows 300 --seed 7 "
                  "--companies 3 --years 2 --password-file "
                + kit + "/admin-password.txt",
            "");
    };
    ASSERT_EQ(generate("ONE").status, 0);
    ASSERT_EQ(generate("TWO").status, 0);
    auto one = open("ONE");
    auto two = open("TWO");
    // Each table has to hold rows, and the same rows in both databases.
    for (const char* table : {"Settings", "PartyMaster", "SaleMast", "Collection", "ChequeReturn", "ItemMaster",
             "PurDetails", "Einvoice", "MobileRegistration", "userdetails", "GlobalSetting"}) {
        SCOPED_TRACE(table);
        const auto a = ok(*one, std::string("SELECT * FROM ") + table).table();
        const auto b = ok(*two, std::string("SELECT * FROM ") + table).table();
        ASSERT_EQ(a.rows.size(), b.rows.size());
        EXPECT_FALSE(a.rows.empty());
        for (std::size_t r = 0; r < a.rows.size(); ++r)
            for (std::size_t c = 0; c < a.rows[r].size(); ++c) {
                // Times the server stamps (getdate() defaults) differ between runs.
                if (a.columns[c].type != tsqlite::ColumnType::DateTime || std::string(table) == "Settings") {
                    ASSERT_EQ(a.rows[r][c].toString(), b.rows[r][c].toString()) << a.columns[c].name;
                }
            }
    }
    EXPECT_EQ(scalar(*one, "SELECT count(*) FROM SaleMast"), "300");
    EXPECT_EQ(scalar(*one, "SELECT count(DISTINCT COID) FROM Settings"), "3");
    // 3 companies times 2 years gives 6 Settings rows.
    EXPECT_EQ(scalar(*one, "SELECT count(*) FROM Settings"), "6");
    EXPECT_EQ(scalar(*one, "SELECT len(UserPass) FROM userdetails WHERE UserName='Admin'"), "64");
    // Every work year of the data is one that Settings lists for its company.
    EXPECT_EQ(scalar(*one,
                  "SELECT count(*) FROM SaleMast s WHERE NOT EXISTS (SELECT 1 FROM Settings t WHERE "
                  "t.COID = s.CoID AND t.WorkYear = s.WorkYear)"),
        "0");
    // The triggers of the script ran while the data went in.
    EXPECT_EQ(scalar(*one, "SELECT count(*) FROM Outbox WHERE TableName='MobileRegistration'"), "3");
    // Every purchase line's item is one of its own company and year; some still lack their rate basis.
    EXPECT_EQ(scalar(*one,
                  "SELECT count(*) FROM PurDetails p WHERE NOT EXISTS (SELECT 1 FROM ItemMaster i WHERE "
                  "i.CoID = p.CoID AND i.WorkYear = p.WorkYear AND i.ItemCode = p.ItemCode)"),
        "0");
    // Both kinds of purchase lines with ItemRatePer 0 are expected to exist: ones with an IDNumber
    // and ones with an empty one.
    EXPECT_NE(scalar(*one, "SELECT count(*) FROM PurDetails WHERE ItemRatePer=0 and IDNumber<>''"), "0");
    EXPECT_NE(scalar(*one, "SELECT count(*) FROM PurDetails WHERE ItemRatePer=0 and IDNumber=''"), "0");

    // Work years per company: a year only the first company has, and a company with one year.
    const AdminRun uneven = runAdmin(root,
        "generate " + dir + " --database UNEVEN --tables '" + kit + "/Script(Tables).sql' --rows 120 "
            + "--years-per-company 3,2,1",
        "");
    ASSERT_EQ(uneven.status, 0) << uneven.output;
    auto u = open("UNEVEN");
    // Only one company has 2022-2023, the checks below show it is C1, and C3 has one year.
    EXPECT_EQ(scalar(*u, "SELECT count(*) FROM Settings WHERE WorkYear='2022-2023'"), "1");
    EXPECT_EQ(scalar(*u, "SELECT min(COID) FROM Settings WHERE WorkYear='2022-2023'"), "C1");
    EXPECT_EQ(scalar(*u, "SELECT count(*) FROM Settings WHERE COID='C3'"), "1");
    EXPECT_EQ(scalar(*u,
                  "SELECT count(*) FROM SaleMast s WHERE NOT EXISTS (SELECT 1 FROM Settings t WHERE "
                  "t.COID = s.CoID AND t.WorkYear = s.WorkYear)"),
        "0");
    EXPECT_NE(scalar(*u, "SELECT count(*) FROM SaleMast WHERE WorkYear='2022-2023'"), "0");
}

// Runs one script saved in four encodings and expects the same output each time, then tests GO
// with a count.
TEST_F(TsqliteTest, ScriptsInEveryUnicodeFormAndGoWithACount)
{
    // The same script as UTF-8, UTF-8 with its mark, and UTF-16 both ways round with theirs.
    const std::u16string script = u"IF DB_ID('ACC') IS NULL CREATE DATABASE ACC\nGO\nUSE ACC\n"
                                  u"IF OBJECT_ID('T') IS NULL CREATE TABLE T(n nvarchar(10))\nGO\n"
                                  u"INSERT INTO T VALUES(N'\u00e9\U0001F600')\nGO 3\nSELECT count(*), min(n) FROM T\ngo\n"
                                  u"DELETE FROM T\nGO\n";
    // Converts the UTF-16 script to UTF-8 by hand. A high surrogate joins the next unit into one
    // code point, and each code point becomes 1 to 4 bytes.
    std::string utf8;
    for (std::size_t i = 0; i < script.size(); ++i) {
        char32_t c = script[i];
        if (c >= 0xD800 && c < 0xDC00)
            c = 0x10000 + ((c - 0xD800) << 10) + (script[++i] - 0xDC00);
        // Worked example: U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3 and
        // 0x80|(0xE9&0x3F) = 0xA9.
        if (c < 0x80)
            utf8 += char(c);
        else if (c < 0x800)
            utf8 += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            utf8 += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            utf8 += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                char(0x80 | (c & 0x3F))};
    }
    // Writes the matching byte-order mark, then each 16-bit unit (surrogates included) as two
    // bytes, low byte first when little is true.
    const auto utf16 = [&](bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t u : script) {
            const char hi = char(u >> 8), lo = char(u & 0xFF);
            out += little ? std::string{lo, hi} : std::string{hi, lo};
        }
        return out;
    };
    // "GO 3" gives three inserts, each reporting one row. The two unnamed columns print an empty
    // header ("\t"), then the row with count 3, then its count. DELETE reports 3 rows. The IF
    // guards and the final DELETE make every run start from the same state.
    const std::string expected = "(1 rows affected)\n(1 rows affected)\n(1 rows affected)\n\t\n3\t\xC3\xA9\xF0\x9F\x98\x80\n"
                                 "(1 rows affected)\n(3 rows affected)\n";
    const struct {
        const char* form;
        std::string bytes;
    } forms[] = {{"UTF-8", utf8}, {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8}, {"UTF-16LE", utf16(true)},
        {"UTF-16BE", utf16(false)}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        // One file path is reused and overwritten for each encoding.
        const std::string file = root + "/script.sql";
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
        std::fclose(out);
        const AdminRun r = runAdminWithInput("sql " + dir, file);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, expected);
    }
    // GO with a count runs the batch that many times, however spaced; a count that is no positive
    // number stops the script there.
    const AdminRun r = runAdmin(root, "sql " + dir,
        "USE ACC\nGO\nINSERT INTO T VALUES('b')\n  go  2  \nSELECT count(*) FROM T\nGO\nSELECT 1\nGO 0\nSELECT 2\nGO\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
        "(1 rows affected)\n(1 rows affected)\n\n2\n(1 rows affected)\nA fatal scripting error occurred.\n"
        "Incorrect syntax was encountered while parsing GO 0.\n");
}

// Creates instances from relative paths and then checks that they record full paths, that a
// relative database file is refused, and that a bare backup name goes to the backup folder.
TEST_F(TsqliteTest, InstancesAndFilesNamedRelativelyWorkFromAnyFolder)
{
    const fs::path before = fs::current_path();
    // Restores the starting working folder when the test ends, even when an ASSERT leaves it
    // early.
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{before};
    fs::current_path(root);
    tsqlite::InitOptions options;
    options.serverName = "RELSRV";
    options.saPassword = "Secret-1";
    // One instance is created in-process and one through the CLI, both named relative to root.
    tsqlite::Instance::init("relative/instance", options);
    EXPECT_EQ(runAdmin(root, "init other/instance --server OTHER", "").status, 0);
    const AdminRun reg = runAdmin(root, "register odbc relative/instance other/instance", "");
    ASSERT_EQ(reg.status, 0) << reg.output;
    // After this change, the relative names used above would no longer resolve.
    fs::current_path("/");
    // Opened from elsewhere, by its full name: its catalogue names its files in full.
    for (const std::string& instance : {root + "/relative/instance", root + "/other/instance"}) {
        SCOPED_TRACE(instance);
        tsqlite::OpenOptions o;
        auto s = tsqlite::Session::open(instance, o);
        ok(*s, "CREATE DATABASE ACC");
        const tsqlite::Outcome files = ok(*s, "SELECT physical_name FROM sys.master_files");
        for (const auto& row : files.table().rows)
            EXPECT_EQ(row[0].text.rfind(root + "/", 0), 0u) << row[0].text;
    }
    std::ifstream ini(root + "/odbc/odbcinst.ini");
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    // Both instances are listed by full path, separated by ';'.
    EXPECT_NE(text.find("TsqliteInstances=" + root + "/relative/instance;" + root + "/other/instance"),
        std::string::npos)
        << text;
    // A database file named relatively is refused; a backup named without a folder goes to the
    // instance's backup folder.
    fs::current_path(root);
    auto s = tsqlite::Session::open(root + "/relative/instance", {});
    // A database file named relatively is refused with error 5105, and nothing is created in the
    // working folder.
    EXPECT_EQ(fails(*s, "CREATE DATABASE Rel ON (NAME = Rel, FILENAME = 'Rel.mdf') LOG ON (NAME = Rel_log, "
                        "FILENAME = 'Rel_log.ldf')"),
        5105);
    EXPECT_FALSE(fs::exists(root + "/Rel.mdf"));
    ok(*s, "BACKUP DATABASE ACC TO DISK = 'acc.bak'");
    EXPECT_TRUE(fs::exists(root + "/relative/instance/Backup/acc.bak"));
    // The verify runs from "/", which shows the bare name is found in the instance's backup folder
    // and not looked up in the working folder.
    fs::current_path("/");
    ok(*s, "RESTORE VERIFYONLY FROM DISK = 'acc.bak'");
}

// Checks help, version and every refused command line, comparing standard output and standard
// error exactly.
TEST_F(TsqliteTest, CommandLineHelpVersionAndMistakes)
{
    const CliRun help = runCli(root, TSQLITE_ADMIN, "--help");
    ASSERT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tsqlite-admin ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("  -v, --version"), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
    const std::string fresh = root + "/fresh";
    const struct {
        std::string args;
        int status;
        std::string out; // the whole standard output
        std::string why; // the reason given before the usage on standard error; "" for no error
    } cases[] = {
        {"-h", 0, help.out, ""},
        {"--version", 0, std::string("tsqlite-admin ") + TSQLITE_ADMIN_VERSION + "\n", ""},
        {"-v", 0, std::string("tsqlite-admin ") + TSQLITE_ADMIN_VERSION + "\n", ""},
        {"", 2, "", "missing COMMAND"},
        {"--colour", 2, "", "unknown option '--colour'"},
        {"--help more", 2, "", "unexpected argument 'more'"},
        {"frobnicate " + fresh, 2, "", "unknown command 'frobnicate'"},
        {"init " + fresh + " --server S --colour red", 2, "", "unknown option '--colour'"},
        {"init --server S", 2, "", "missing DIR before '--server'"},
        {"sql " + dir + " --database", 2, "", "option '--database' needs a value"},
        {"sql " + dir + " ACC", 2, "", "unexpected argument 'ACC'"},
        {"service restart " + dir, 2, "", "unknown service action 'restart'"},
        {"generate " + dir + " --tables t.sql --rows many", 2, "", "a number was expected for --rows, not 'many'"},
        {"dsn " + root + "/odbc NAME", 2, "", "dsn needs --server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = runCli(root, TSQLITE_ADMIN, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        // A refused command prints "tsqlite-admin: <reason>", a blank line and the full help on
        // standard error, and exits with 2.
        EXPECT_EQ(r.err, c.why.empty() ? "" : "tsqlite-admin: " + c.why + "\n\n" + help.out);
    }
    // A command line refused is refused before anything is done.
    EXPECT_FALSE(fs::exists(fresh));
    // "dsn" without --server must not create the odbc folder.
    EXPECT_FALSE(fs::exists(root + "/odbc"));
}

// Registers ODBC from copies of the admin program placed in a build layout, an installed layout
// and a layout with no driver.
TEST_F(TsqliteTest, RegisterFindsTheDriverBesideTheProgramBuiltOrInstalled)
{
    // Copies of the program and the driver in each layout: the build folder's (bin/, lib/) and
    // the install's (bin/, lib/dbmaint/, as packaging/ installs them and the package holds them).
    const std::string base = fs::canonical(root).string();
    const struct {
        const char* layout;
        std::string driver; // where the copy of the driver goes, relative to the layout; "" for none
    } layouts[] = {
        {"build", "lib/libtsqliteodbc.so"},
        {"installed", "lib/dbmaint/libtsqliteodbc.so"},
        {"driverless", ""},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.layout);
        const fs::path top = fs::path(base) / l.layout;
        fs::create_directories(top / "bin");
        fs::copy_file(TSQLITE_ADMIN, top / "bin" / "tsqlite-admin");
        if (!l.driver.empty()) {
            fs::create_directories((top / l.driver).parent_path());
            fs::copy_file(TSQLITE_ODBC_DRIVER, top / l.driver);
        }
        const CliRun r
            = runCli(root, (top / "bin" / "tsqlite-admin").string(), "register " + (top / "odbc").string() + " " + dir);
        if (l.driver.empty()) {
            EXPECT_EQ(r.status, 1);
            // With no driver, the error names the build layout's path first, and no odbcinst.ini
            // is written.
            EXPECT_NE(r.err.find("the ODBC driver is neither at " + (top / "lib/libtsqliteodbc.so").string()),
                std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(top / "odbc" / "odbcinst.ini"));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string ini = readText((top / "odbc" / "odbcinst.ini").string());
        // Driver= and Setup= each sit on their own line and both name the copied driver.
        EXPECT_NE(ini.find("\nDriver=" + (top / l.driver).string() + "\n"), std::string::npos) << ini;
        EXPECT_NE(ini.find("\nSetup=" + (top / l.driver).string() + "\n"), std::string::npos) << ini;
    }
}
