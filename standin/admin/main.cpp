// tsqlite-admin: creates stand-in SQL Server instances, starts and stops their
// service, and runs T-SQL against them from standard input.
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
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int usage()
{
    std::cerr << "usage:\n"
                 "  tsqlite-admin init DIR [--server NAME] [--machine NAME] [--sa-password PW]\n"
                 "  tsqlite-admin service start|stop|status DIR\n"
                 "  tsqlite-admin sql DIR [--database DB] [--login L --password P]\n"
                 "      reads T-SQL from standard input; batches end at lines that read GO\n"
                 "  tsqlite-admin generate DIR --tables SCRIPT [--procedures SCRIPT] [--database NAME]\n"
                 "      [--rows N] [--seed S] [--companies C] [--years Y] [--years-per-company Y1,Y2,...]\n"
                 "      [--password-file F] [--db-version V] [--app-version V]\n"
                 "      makes a sample customer database from the product's scripts\n"
                 "  tsqlite-admin register ODBCDIR INSTANCEDIR...\n"
                 "      writes ODBCDIR/odbcinst.ini: the driver \"SQL Server\" and where its instances are\n"
                 "  tsqlite-admin dsn ODBCDIR NAME --server S [--database D]\n"
                 "      adds a system DSN to ODBCDIR/odbc.ini, listed under [ODBC 32 bit Data Sources]\n";
    return 2;
}

// Options after the positional arguments: --name value.
std::map<std::string, std::string> options(int argc, char** argv, int from)
{
    std::map<std::string, std::string> out;
    for (int i = from; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc)
            throw std::invalid_argument(std::string("unexpected argument: ") + argv[i]);
        out[argv[i] + 2] = argv[i + 1];
        ++i;
    }
    return out;
}

void printError(const tsqlite::SqlError& e)
{
    std::cout << "Msg " << e.number() << ", Level " << e.severity() << ", State " << e.state() << ", Line 1\n"
              << e.message() << "\n";
}

// Runs one batch and prints what it returns; false after an error.
bool runBatch(tsqlite::Session& session, const std::string& sql)
{
    const tsqlite::Outcome out = session.run(sql);
    for (const auto& item : out.items) {
        switch (item.kind) {
        case tsqlite::Batch::Kind::Rows: {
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
    if (!little && !big)
        return bytes;
    const auto unit = [&](std::size_t i) {
        const char32_t a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return little ? a | (b << 8) : (a << 8) | b;
    };
    std::string out;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD; // a lone surrogate
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3f));
            out += char(0x80 | ((cp >> 6) & 0x3f));
            out += char(0x80 | (cp & 0x3f));
        }
    }
    return out;
}

namespace {

// A line that ends a batch: GO, or GO n to run the batch n times. 0 when the line is no GO line;
// -1 for a GO line whose count is no positive number.
long goCount(const std::string& line)
{
    const std::size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos || line.size() - a < 2 || (line[a] != 'G' && line[a] != 'g')
        || (line[a + 1] != 'O' && line[a + 1] != 'o'))
        return 0;
    std::size_t i = a + 2;
    if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        return 0; // GOTO: a word, not the separator
    i = line.find_first_not_of(" \t\r", i);
    if (i == std::string::npos)
        return 1;
    long n = 0;
    for (; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        n = n * 10 + (line[i] - '0');
        if (n > 2147483647)
            return -1;
    }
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
    bool line(const std::string& text)
    {
        if (const long n = goCount(text)) {
            if (n < 0) {
                std::cout << "A fatal scripting error occurred.\nIncorrect syntax was encountered while parsing "
                          << text << ".\n";
                return false;
            }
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
        const bool ok = batch_.find_first_not_of(" \t\r\n") == std::string::npos || runBatch(session_, batch_);
        batch_.clear();
        return ok;
    }

private:
    tsqlite::Session& session_;
    std::string batch_;
};

} // namespace

// Runs a whole script batch by batch; false at the first error.
bool runScript(tsqlite::Session& session, const std::string& text)
{
    ScriptRunner runner(session);
    std::size_t pos = 0;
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
    if (opts.count("login")) {
        o.trusted = false;
        o.login = opts.at("login");
        o.password = opts.count("password") ? opts.at("password") : "";
    }
    std::unique_ptr<tsqlite::Session> session;
    try {
        session = tsqlite::Session::open(dir, o);
    } catch (const tsqlite::SqlError& e) {
        printError(e);
        return 1;
    }
    // Batches run as their GO line arrives, so that a client can hold the
    // session open and feed it; a UTF-16 script is read whole first.
    std::string line;
    if (!std::getline(std::cin, line))
        return 0;
    if (line.size() >= 2 && ((line[0] == '\xFF' && line[1] == '\xFE') || (line[0] == '\xFE' && line[1] == '\xFF'))) {
        std::string bytes = line + "\n";
        bytes.append(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return runScript(*session, scriptText(bytes)) ? 0 : 1;
    }
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        line = line.substr(3);
    ScriptRunner runner(*session);
    do {
        if (!runner.line(line))
            return 1;
    } while (std::getline(std::cin, line));
    return runner.finish() ? 0 : 1;
}

} // namespace

// The driver's own library, beside this program: ../lib/libtsqliteodbc.so.
std::string driverLibrary()
{
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "lib" / "libtsqliteodbc.so").string();
}

// Rewrites one INI file: `section` gets exactly `entries`, other sections stay.
void writeSection(const fs::path& file, const std::string& section,
    const std::vector<std::pair<std::string, std::string>>& entries, bool merge)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> sections;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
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
        if (merge) {
            for (const std::string& b : body) {
                const std::string key = b.substr(0, b.find('='));
                lines.erase(std::remove_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.substr(0, l.find('=')) == key; }),
                    lines.end());
                lines.push_back(b);
            }
        } else {
            lines = body;
        }
    }
    if (!found)
        sections.push_back({section, body});
    fs::create_directories(file.parent_path());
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
    writeSection(file, "ODBC 32 bit Data Sources", {{name, "SQL Server (32 bit)"}}, true);
    std::vector<std::pair<std::string, std::string>> entries
        = {{"Driver", "SQL Server"}, {"Description", name}, {"Server", server}, {"Trusted_Connection", "Yes"}};
    if (!database.empty())
        entries.emplace_back("Database", database);
    writeSection(file, name, entries, false);
    std::cout << "DSN " << name << " added to " << file.string() << "\n";
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    try {
        if (command == "init") {
            const auto opts = options(argc, argv, 3);
            tsqlite::InitOptions init;
            if (opts.count("server"))
                init.serverName = opts.at("server");
            if (opts.count("machine"))
                init.machineName = opts.at("machine");
            if (opts.count("sa-password"))
                init.saPassword = opts.at("sa-password");
            tsqlite::Instance::init(argv[2], init);
            tsqlite::Instance instance(argv[2]);
            std::cout << "instance " << instance.serverName() << " created in " << argv[2] << "\n";
            return 0;
        }
        if (command == "service") {
            if (argc != 4)
                return usage();
            const std::string action = argv[2];
            tsqlite::Instance instance(argv[3]);
            if (action == "start" || action == "stop") {
                instance.setRunning(action == "start");
            } else if (action != "status") {
                return usage();
            }
            std::cout << (instance.running() ? "running" : "stopped") << "\n";
            return 0;
        }
        if (command == "sql")
            return sql(argv[2], options(argc, argv, 3));
        if (command == "register") {
            if (argc < 4)
                return usage();
            std::string instances;
            for (int i = 3; i < argc; ++i) {
                tsqlite::Instance instance(argv[i]); // refuse a folder that holds no instance
                instances += (instances.empty() ? "" : ";") + fs::absolute(argv[i]).lexically_normal().string();
            }
            return registerDriver(argv[2], instances);
        }
        if (command == "dsn") {
            if (argc < 4)
                return usage();
            const auto opts = options(argc, argv, 4);
            if (!opts.count("server"))
                return usage();
            return addDsn(argv[2], argv[3], opts.at("server"), opts.count("database") ? opts.at("database") : "");
        }
        if (command == "generate") {
            const auto opts = options(argc, argv, 3);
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
                g.rows = std::stol(opts.at("rows"));
            if (opts.count("seed"))
                g.seed = std::stol(opts.at("seed"));
            if (opts.count("companies"))
                g.companies = std::stoi(opts.at("companies"));
            if (opts.count("years"))
                g.years = std::stoi(opts.at("years"));
            if (opts.count("years-per-company")) {
                std::stringstream list(opts.at("years-per-company"));
                std::string item;
                while (std::getline(list, item, ','))
                    g.yearsPerCompany.push_back(std::stoi(item));
                for (int y : g.yearsPerCompany)
                    if (y < 1 || y > 50)
                        return usage();
            }
            if (opts.count("password-file")) {
                std::ifstream f(opts.at("password-file"));
                std::getline(f, g.adminPassword);
            }
            if (g.tablesScript.empty() || g.rows < 1 || g.companies < 1 || g.years < 1 || g.years > 50
                || g.companies > 1000)
                return usage();
            return generateDatabase(argv[2], g);
        }
    } catch (const tsqlite::SqlError& e) {
        printError(e);
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tsqlite-admin: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
