// tsqlite-admin: creates stand-in SQL Server instances, starts and stops their
// service, and runs T-SQL against them from standard input.
#include "Instance.h"
#include "Session.h"

#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage:\n"
                 "  tsqlite-admin init DIR [--server NAME] [--machine NAME] [--sa-password PW]\n"
                 "  tsqlite-admin service start|stop|status DIR\n"
                 "  tsqlite-admin sql DIR [--database DB] [--login L --password P]\n"
                 "      reads T-SQL from standard input; batches end at lines that read GO\n";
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

bool isGo(const std::string& line)
{
    std::size_t a = line.find_first_not_of(" \t\r");
    std::size_t b = line.find_last_not_of(" \t\r");
    return a != std::string::npos && b - a == 1 && (line[a] == 'G' || line[a] == 'g')
        && (line[a + 1] == 'O' || line[a + 1] == 'o');
}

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
    std::string batch, line;
    while (std::getline(std::cin, line)) {
        if (isGo(line)) {
            if (!batch.empty() && !runBatch(*session, batch))
                return 1;
            batch.clear();
        } else {
            batch += line;
            batch += '\n';
        }
    }
    if (batch.find_first_not_of(" \t\r\n") != std::string::npos && !runBatch(*session, batch))
        return 1;
    return 0;
}

} // namespace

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
    } catch (const tsqlite::SqlError& e) {
        printError(e);
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tsqlite-admin: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
