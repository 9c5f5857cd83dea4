// tsqlite-admin: creates stand-in SQL Server instances, starts and stops their
// service, and runs T-SQL against them from standard input.
#include "Functions.h"
#include "Generate.h"
#include "Instance.h"
#include "Session.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Printed on standard output for --help and on standard error after each usage error. Its command
// list matches the commands run dispatches on.
const char* const kUsage
    = "Usage: tsqlite-admin COMMAND ARGUMENTS... [OPTIONS]\n"
      "Makes instances of tsqlite, the SQL Server stand-in, starts and stops their service, runs T-SQL\n"
      "against them and registers their ODBC driver.\n"
      "\n"
      "Commands:\n"
      "  init DIR [--server NAME] [--machine NAME] [--sa-password PW]\n"
      "  service start|stop|status DIR\n"
      "  sql DIR [--database DB] [--login L --password P]\n"
      "      reads T-SQL from standard input; batches end at lines that read GO\n"
      "  generate DIR --tables SCRIPT [--procedures SCRIPT] [--database NAME]\n"
      "      [--rows N] [--seed S] [--companies C] [--years Y] [--years-per-company Y1,Y2,...]\n"
      "      [--password-file F] [--db-version V] [--app-version V]\n"
      "      makes a sample customer database from the product's scripts\n"
      "  register ODBCDIR INSTANCEDIR...\n"
      "      writes ODBCDIR/odbcinst.ini: the driver \"SQL Server\" and where its instances are\n"
      "  dsn ODBCDIR NAME --server S [--database D]\n"
      "      adds a system DSN to ODBCDIR/odbc.ini, listed under [ODBC 32 bit Data Sources]\n"
      "\n"
      "Options:\n"
      "  -h, --help     Displays this help.\n"
      "  -v, --version  Displays the name and version.\n";

// A command line that cannot be run as given: the reason, then the usage, on standard error
// (exit code 2), before anything is done.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit code 2 separates a bad command line from a command that failed, which returns 1.
int usageError(const std::string& why)
{
    std::cerr << "tsqlite-admin: " << why << "\n\n" << kUsage;
    return 2;
}

// The positional argument at i: what the command needs there, not an option.
std::string positional(int argc, char** argv, int i, const char* what)
{
    // Running past argc, or finding an option where a positional argument belongs, is a usage
    // error that names what was expected, e.g. "missing DIR before '--server'".
    if (i >= argc)
        throw UsageError(std::string("missing ") + what);
    if (argv[i][0] == '-')
        throw UsageError(std::string("missing ") + what + " before '" + argv[i] + "'");
    return argv[i];
}

// Options after the positional arguments: --name value, each one the command knows.
std::map<std::string, std::string> options(
    int argc, char** argv, int from, std::initializer_list<std::string_view> known)
{
    std::map<std::string, std::string> out;
    for (int i = from; i < argc; ++i) {
        const std::string arg = argv[i];
        // Everything from `from` on must be --name value pairs, so a bare word there, such as a
        // second DIR, is rejected.
        if (arg.rfind("--", 0) != 0)
            throw UsageError("unexpected argument '" + arg + "'");
        const std::string name = arg.substr(2);
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw UsageError("unknown option '" + arg + "'");
        if (i + 1 >= argc)
            throw UsageError("option '" + arg + "' needs a value");
        // A repeated option keeps its last value. ++i consumes the value so it is not read as the
        // next option.
        out[name] = argv[++i];
    }
    return out;
}

// The whole number an option gives.
long number(const std::map<std::string, std::string>& opts, const std::string& key)
{
    // opts.at throws when the key is absent, so callers check count first.
    const std::string& text = opts.at(key);
    std::size_t used = 0;
    long n = 0;
    try {
        // used reports how many characters std::stol consumed. Catching logic_error covers both
        // invalid_argument and out_of_range, and either leaves used at 0.
        n = std::stol(text, &used);
    } catch (const std::logic_error&) {
        used = 0;
    }
    // Trailing characters are refused: for '12x', used is 2 of 3, so the text is rejected rather
    // than read as 12. Leading whitespace is skipped by std::stol and accepted.
    if (used == 0 || used != text.size())
        throw UsageError("a number was expected for --" + key + ", not '" + text + "'");
    return n;
}

// Same layout as the messages the generate command prints. Line is always reported as 1.
void printError(const tsqlite::SqlError& e)
{
    std::cout << "Msg " << e.number() << ", Level " << e.severity() << ", State " << e.state() << ", Line 1\n"
              << e.message() << "\n";
}

// Runs one batch and prints what it returns; false after an error.
bool runBatch(tsqlite::Session& session, const std::string& sql)
{
    // Items print in the order the batch produced them. An error, if there is one, prints after
    // all of them.
    const tsqlite::Outcome out = session.run(sql);
    for (const auto& item : out.items) {
        switch (item.kind) {
        case tsqlite::Batch::Kind::Rows: {
            // A result set prints a tab-separated header of column names, then one tab-separated
            // line per row, then its row count.
            for (std::size_t c = 0; c < item.rows.columns.size(); ++c)
                std::cout << (c ? "\t" : "") << item.rows.columns[c].name;
            std::cout << "\n";
            for (const auto& row : item.rows.rows) {
                for (std::size_t c = 0; c < row.size(); ++c)
                    std::cout << (c ? "\t" : "") << row[c].toString();
                std::cout << "\n";
            }
            std::cout << "(" << item.rows.rows.size() << " rows affected)\n";
            break;
        }
        case tsqlite::Batch::Kind::Count:
            std::cout << "(" << item.count << " rows affected)\n";
            break;
        case tsqlite::Batch::Kind::Message:
            std::cout << item.message << "\n";
            break;
        }
    }
    if (out.error)
        printError(*out.error);
    // Flushed after each batch so a client feeding statements through a pipe sees each batch's
    // output before it sends the next.
    std::cout.flush();
    return !out.error;
}

} // namespace

// Script text as UTF-8: UTF-16 with its byte order mark, little-endian (as the product's scripts
// are written) or big-endian, is converted; a UTF-8 byte order mark is dropped.
std::string scriptText(std::string bytes)
{
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    const bool little = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    const bool big = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
    // Text with no byte order mark is taken as UTF-8 already and returned unchanged.
    if (!little && !big)
        return bytes;
    const auto unit = [&](std::size_t i) {
        const char32_t a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        // Joins two bytes into a 16-bit unit in the mark's byte order: little-endian bytes 41 00
        // give 0x0041.
        return little ? a | (b << 8) : (a << 8) | b;
    };
    std::string out;
    // Starts after the 2-byte mark. A final odd byte, which has no partner, is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // A high surrogate followed by a low one forms one code point. D83D then DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i skips the low unit it used.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A high surrogate with no low partner, or a low one on its own, is replaced by U+FFFD
        // rather than written out as invalid UTF-8.
        if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD; // a lone surrogate
        tsqlite::appendUtf8(out, cp);
    }
    return out;
}

namespace {

// A line that ends a batch: GO, or GO n to run the batch n times. 0 when the line is no GO line;
// -1 for a GO line whose count is no positive number.
long goCount(const std::string& line)
{
    // Leading spaces, tabs and carriage returns are skipped and GO matches in any case, so '  go'
    // counts. Fewer than two characters after the blanks means no GO line.
    const std::size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos || line.size() - a < 2 || (line[a] != 'G' && line[a] != 'g')
        || (line[a + 1] != 'O' && line[a + 1] != 'o'))
        return 0;
    std::size_t i = a + 2;
    if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        return 0; // GOTO: a word, not the separator
    i = line.find_first_not_of(" \t\r", i);
    // A bare GO, with or without trailing blanks, means run once.
    if (i == std::string::npos)
        return 1;
    long n = 0;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        n = n * 10 + (line[i] - '0');
        // A count beyond 2147483647 gives -1 instead of letting n overflow.
        if (n > 2147483647)
            return -1;
    }
    // The digits must be positive and followed only by blanks: 'GO 3' gives 3, while 'GO 0' and
    // 'GO x' give -1.
    return n > 0 && line.find_first_not_of(" \t\r", i) == std::string::npos ? n : -1;
}

// Gathers a script's lines into batches and runs each as its GO line arrives (n times for GO n);
// false once a batch fails.
class ScriptRunner {
public:
    explicit ScriptRunner(tsqlite::Session& session)
        : session_(session)
    {
    }
    // Called once per line, without its newline. GO lines never enter the batch.
    bool line(const std::string& text)
    {
        if (const long n = goCount(text)) {
            if (n < 0) {
                std::cout << "A fatal scripting error occurred.\nIncorrect syntax was encountered while parsing "
                          << text << ".\n";
                return false;
            }
            // The same text runs n times. An empty batch runs nothing, yet its GO still clears the
            // batch and succeeds.
            for (long k = 0; k < n; ++k)
                if (!batch_.empty() && !runBatch(session_, batch_))
                    return false;
            batch_.clear();
            return true;
        }
        batch_ += text;
        batch_ += '\n';
        return true;
    }
    bool finish()
    {
        // A last batch with no GO runs only when it holds more than whitespace, so a trailing
        // newline or blank lines count as success.
        const bool ok = batch_.find_first_not_of(" \t\r\n") == std::string::npos || runBatch(session_, batch_);
        batch_.clear();
        return ok;
    }

private:
    // Held by reference, so the runner must not outlive the session it was given.
    tsqlite::Session& session_;
    std::string batch_;
};

} // namespace

// Runs a whole script batch by batch; false at the first error.
bool runScript(tsqlite::Session& session, const std::string& text)
{
    ScriptRunner runner(session);
    std::size_t pos = 0;
    // Splits on '\n' only. A Windows line keeps its '\r', which goCount treats as a blank.
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (!runner.line(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos)))
            return false;
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return runner.finish();
}

namespace {

int sql(const std::string& dir, const std::map<std::string, std::string>& opts)
{
    tsqlite::OpenOptions o;
    o.program = "tsqlite-admin";
    if (opts.count("database"))
        o.database = opts.at("database");
    // --login switches the session to a login and password; the password is empty when --password
    // is absent. Without --login, trusted keeps the value OpenOptions starts with.
    if (opts.count("login")) {
        o.trusted = false;
        o.login = opts.at("login");
        o.password = opts.count("password") ? opts.at("password") : "";
    }
    std::unique_ptr<tsqlite::Session> session;
    try {
        // A SqlError from opening prints in Msg form and exits 1. Other exceptions reach main.
        session = tsqlite::Session::open(dir, o);
    } catch (const tsqlite::SqlError& e) {
        printError(e);
        return 1;
    }
    // Batches run as their GO line arrives, so that a client can hold the
    // session open and feed it; a UTF-16 script is read whole first.
    std::string line;
    // Empty input runs nothing and succeeds.
    if (!std::getline(std::cin, line))
        return 0;
    // A UTF-16 mark in the first line means the input cannot be split into lines byte by byte. The
    // newline getline removed is put back and the rest of standard input is appended, then the
    // whole text is converted.
    if (line.size() >= 2 && ((line[0] == '\xFF' && line[1] == '\xFE') || (line[0] == '\xFE' && line[1] == '\xFF'))) {
        std::string bytes = line + "\n";
        bytes.append(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return runScript(*session, scriptText(bytes)) ? 0 : 1;
    }
    // Only a UTF-8 mark at the very start of the input is removed. On a line shorter than three
    // bytes the compare simply does not match.
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line = line.substr(3);
    ScriptRunner runner(*session);
    // A do-while, because the first line was already read for the mark check.
    do {
        if (!runner.line(line))
            return 1;
    } while (std::getline(std::cin, line));
    return runner.finish() ? 0 : 1;
}

} // namespace

// The driver's own library: in the build folder beside this program's (bin/ and lib/), or where
// the install puts it (lib/dbmaint/ beside bin/, as packaging/ installs the two).
std::string driverLibrary()
{
    // /proc/self/exe is the Linux link to this program's own binary, so the search is relative to
    // where the program lives, not to the working directory.
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    // The build tree's sibling lib/ is tried first, then the TSQLITE_INSTALLED_DRIVER_DIR location
    // relative to bin. The first one that exists is used.
    const fs::path candidates[] = {
        bin.parent_path() / "lib" / "libtsqliteodbc.so",
        (bin / TSQLITE_INSTALLED_DRIVER_DIR / "libtsqliteodbc.so").lexically_normal(),
    };
    for (const fs::path& c : candidates)
        if (fs::exists(c))
            return c.string();
    // When neither exists, main reports this as a plain error with exit code 1.
    throw std::runtime_error(
        "the ODBC driver is neither at " + candidates[0].string() + " nor at " + candidates[1].string());
}

// Rewrites one INI file: `section` gets exactly `entries`, other sections stay.
void writeSection(const fs::path& file, const std::string& section,
    const std::vector<std::pair<std::string, std::string>>& entries, bool merge)
{
    // Reads the existing sections in order. Lines before the first header and empty lines are
    // dropped, and a missing file yields no sections.
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // A header's name runs from after '[' to the first ']'.
        if (!line.empty() && line.front() == '[' && line.find(']') != std::string::npos)
            sections.push_back({line.substr(1, line.find(']') - 1), {}});
        else if (!sections.empty() && !line.empty())
            sections.back().second.push_back(line);
    }
    in.close();
    std::vector<std::string> body;
    for (const auto& [k, v] : entries)
        body.push_back(k + "=" + v);
    bool found = false;
    for (auto& [name, lines] : sections) {
        if (name != section)
            continue;
        found = true;
        // Merging replaces only entries with the same key and appends them at the section's end:
        // merging Foo=2 into a section holding Foo=1 and Bar=3 leaves Bar=3, Foo=2.
        if (merge) {
            for (const std::string& b : body) {
                const std::string key = b.substr(0, b.find('='));
                lines.erase(std::remove_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.substr(0, l.find('=')) == key; }),
                    lines.end());
                lines.push_back(b);
            }
        } else {
            // Without merge, the section's old lines are discarded, so it ends up with exactly
            // `entries`.
            lines = body;
        }
    }
    // A new section goes after all existing ones.
    if (!found)
        sections.push_back({section, body});
    fs::create_directories(file.parent_path());
    // The whole file is rewritten from the parsed sections, each followed by a blank line. Text
    // before the first header is not kept.
    std::ofstream out(file, std::ios::trunc);
    for (const auto& [name, lines] : sections) {
        out << "[" << name << "]\n";
        for (const std::string& l : lines)
            out << l << "\n";
        out << "\n";
    }
}

int registerDriver(const std::string& odbcDir, const std::string& instances)
{
    const std::string lib = driverLibrary();
    // Replaces the whole SQL Server section, so registering again overwrites an earlier instance
    // list rather than adding to it. Driver and Setup both point at the one library.
    writeSection(fs::path(odbcDir) / "odbcinst.ini", "SQL Server",
        {{"Description", "tsqlite, the SQL Server stand-in"}, {"Driver", lib}, {"Setup", lib},
            {"TsqliteInstances", instances}, {"UsageCount", "1"},
            // The driver locks its own handles: the driver manager need not serialise calls, and
            // SQLCancel from another thread then reaches a statement while it runs.
            {"Threading", "0"}},
        false);
    std::cout << "driver \"SQL Server\" registered in " << odbcDir << "/odbcinst.ini\n";
    return 0;
}

int addDsn(const std::string& odbcDir, const std::string& name, const std::string& server, const std::string& database)
{
    const fs::path file = fs::path(odbcDir) / "odbc.ini";
    // Merged so the other data sources listed in that section stay. The DSN's own section is then
    // replaced whole.
    writeSection(file, "ODBC 32 bit Data Sources", {{name, "SQL Server (32 bit)"}}, true);
    std::vector<std::pair<std::string, std::string>> entries
        = {{"Driver", "SQL Server"}, {"Description", name}, {"Server", server}, {"Trusted_Connection", "Yes"}};
    if (!database.empty())
        entries.emplace_back("Database", database);
    writeSection(file, name, entries, false);
    std::cout << "DSN " << name << " added to " << file.string() << "\n";
    return 0;
}

namespace {

// argv[1] selects the command. Each branch checks its arguments before acting and throws
// UsageError, which main reports with exit code 2.
int run(int argc, char** argv)
{
    const std::string command = positional(argc, argv, 1, "COMMAND");
    if (command == "init") {
        const std::string dir = positional(argc, argv, 2, "DIR");
        const auto opts = options(argc, argv, 3, {"server", "machine", "sa-password"});
        tsqlite::InitOptions init;
        if (opts.count("server"))
            init.serverName = opts.at("server");
        if (opts.count("machine"))
            init.machineName = opts.at("machine");
        if (opts.count("sa-password"))
            init.saPassword = opts.at("sa-password");
        tsqlite::Instance::init(dir, init);
        tsqlite::Instance instance(dir);
        std::cout << "instance " << instance.serverName() << " created in " << dir << "\n";
        return 0;
    }
    if (command == "service") {
        const std::string action = positional(argc, argv, 2, "start, stop or status");
        if (action != "start" && action != "stop" && action != "status")
            throw UsageError("unknown service action '" + action + "'");
        const std::string dir = positional(argc, argv, 3, "DIR");
        // service takes exactly an action and a DIR, with no options.
        if (argc > 4)
            throw UsageError(std::string("unexpected argument '") + argv[4] + "'");
        tsqlite::Instance instance(dir);
        // status only reads. start and stop change the state, and the state read back is printed
        // in every case.
        if (action != "status")
            instance.setRunning(action == "start");
        std::cout << (instance.running() ? "running" : "stopped") << "\n";
        return 0;
    }
    if (command == "sql") {
        const std::string dir = positional(argc, argv, 2, "DIR");
        return sql(dir, options(argc, argv, 3, {"database", "login", "password"}));
    }
    if (command == "register") {
        const std::string odbcDir = positional(argc, argv, 2, "ODBCDIR");
        // At least one instance folder is required, and any further ones follow it with no options
        // allowed.
        std::vector<std::string> dirs{positional(argc, argv, 3, "INSTANCEDIR")};
        for (int i = 4; i < argc; ++i)
            dirs.push_back(positional(argc, argv, i, "INSTANCEDIR"));
        std::string instances;
        for (const std::string& d : dirs) {
            tsqlite::Instance instance(d); // refuse a folder that holds no instance
            // Paths are stored absolute and normalised and joined by ';', so they do not depend on
            // the working directory of whoever reads the file.
            instances += (instances.empty() ? "" : ";") + fs::absolute(d).lexically_normal().string();
        }
        return registerDriver(odbcDir, instances);
    }
    if (command == "dsn") {
        const std::string odbcDir = positional(argc, argv, 2, "ODBCDIR");
        const std::string name = positional(argc, argv, 3, "NAME");
        const auto opts = options(argc, argv, 4, {"server", "database"});
        if (!opts.count("server"))
            throw UsageError("dsn needs --server");
        return addDsn(odbcDir, name, opts.at("server"), opts.count("database") ? opts.at("database") : "");
    }
    if (command == "generate") {
        const std::string dir = positional(argc, argv, 2, "DIR");
        const auto opts = options(argc, argv, 3,
            {"database", "tables", "procedures", "rows", "seed", "companies", "years", "years-per-company",
                "password-file", "db-version", "app-version"});
        GenerateOptions g;
        const auto get = [&](const char* key, std::string& into) {
            if (opts.count(key))
                into = opts.at(key);
        };
        get("database", g.database);
        get("tables", g.tablesScript);
        get("procedures", g.proceduresScript);
        get("db-version", g.dbVersion);
        get("app-version", g.appVersion);
        if (opts.count("rows"))
            g.rows = number(opts, "rows");
        if (opts.count("seed"))
            g.seed = number(opts, "seed");
        // Clamped before narrowing to int so a huge count cannot wrap. The range check below still
        // rejects it: 5000000000 becomes 100000 and fails the limit of 1000.
        if (opts.count("companies"))
            g.companies = int(std::clamp(number(opts, "companies"), 0L, 100000L));
        if (opts.count("years"))
            g.years = int(std::clamp(number(opts, "years"), 0L, 100000L));
        if (opts.count("years-per-company")) {
            std::stringstream list(opts.at("years-per-company"));
            std::string item;
            while (std::getline(list, item, ',')) {
                // Each comma-separated item is parsed on its own through a one-entry map, so
                // '3,,2' fails on its empty item and '3,x' fails on 'x'.
                const long y = number({{"years-per-company", item}}, "years-per-company");
                if (y < 1 || y > 50)
                    throw UsageError("--years-per-company takes counts from 1 to 50");
                g.yearsPerCompany.push_back(int(y));
            }
        }
        if (opts.count("password-file")) {
            std::ifstream f(opts.at("password-file"));
            // Only the first line of the file is used. A file that cannot be read leaves the
            // password empty.
            std::getline(f, g.adminPassword);
        }
        if (g.tablesScript.empty())
            throw UsageError("generate needs --tables");
        // --companies and --years are range-checked even when --years-per-company replaces them.
        if (g.rows < 1 || g.companies < 1 || g.companies > 1000 || g.years < 1 || g.years > 50)
            throw UsageError("--rows takes at least 1, --companies 1 to 1000, --years 1 to 50");
        return generateDatabase(dir, g);
    }
    throw UsageError("unknown command '" + command + "'");
}

} // namespace

int main(int argc, char** argv)
{
    const auto is = [&](const char* a, const char* b) {
        return argc >= 2 && (std::strcmp(argv[1], a) == 0 || std::strcmp(argv[1], b) == 0);
    };
    // Help and version are recognised only as the sole argument.
    if (is("--help", "-h") || is("--version", "-v")) {
        if (argc > 2)
            return usageError(std::string("unexpected argument '") + argv[2] + "'");
        if (is("--help", "-h"))
            std::cout << kUsage;
        else
            std::cout << "tsqlite-admin " << TSQLITE_ADMIN_VERSION << "\n";
        return 0;
    }
    // Any other leading dash is reported as an unknown option, not taken as a command.
    if (argc >= 2 && argv[1][0] == '-')
        return usageError(std::string("unknown option '") + argv[1] + "'");
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        return usageError(e.what());
    } catch (const tsqlite::SqlError& e) {
        printError(e);
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tsqlite-admin: " << e.what() << "\n";
        return 1;
    }
}
