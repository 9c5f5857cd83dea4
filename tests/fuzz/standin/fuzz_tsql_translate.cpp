// libFuzzer target: the stand-in's T-SQL translator. The input is a statement as a client could
// send it. It must be tokenized and translated or refused with a SqlError; what it translates to
// must be one SQLite statement (nothing smuggled after it), and running that statement against a
// small database with the T-SQL functions must end, with a row or an error, without fault.
#include "Error.h"
#include "Functions.h"
#include "Translate.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace tsqlite;

sqlite3* database()
{
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        static FunctionSettings settings;
        registerTsqlFunctions(d, &settings);
        // Values bounded: a statement cannot grow one past a megabyte or run long.
        sqlite3_limit(d, SQLITE_LIMIT_LENGTH, 1 << 20);
        sqlite3_exec(d,
            "CREATE TABLE \"T\"(\"a\" int, \"d\" datetime, \"s\" nvarchar(10), \"id\" INTEGER PRIMARY KEY);"
            "CREATE TABLE \"U\"(\"b\" nvarchar(5), \"c\" int);"
            "INSERT INTO \"T\" VALUES(1, '2025-03-31 10:00:00.000', 'abc', 1), (NULL, NULL, NULL, 2);"
            "INSERT INTO \"U\" VALUES('x', 1), ('y', NULL);",
            nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

std::optional<TableInfo> lookup(const std::string&, const std::string& name)
{
    TableInfo t;
    t.name = name;
    if (name == "T" || name == "t")
        t.columns = {{"a", "int"}, {"d", "datetime"}, {"s", "nvarchar(10)"}, {"id", "int", true, false}};
    else if (name == "U" || name == "u")
        t.columns = {{"b", "nvarchar(5)"}, {"c", "int"}};
    else
        return std::nullopt;
    return t;
}

int steps = 0;

// Statements stop after a bounded amount of work (a recursive CTE with no limit, say).
int progress(void*)
{
    return ++steps > 20000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string sql;
    TranslateContext context;
    try {
        const std::vector<Token> tokens = tokenize(text);
        if (tokens.size() < 2)
            return 0;
        context.currentDatabase = "ACC";
        context.lookup = lookup;
        context.variableType = [](const std::string&) { return std::string("int"); };
        sql = translate(tokens, 0, tokens.size() - 1, context);
    } catch (const SqlError&) {
        return 0; // refused as the server would refuse it
    }
    sqlite3* db = database();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, &tail) != SQLITE_OK || !stmt)
        return 0; // SQLite refuses it: the session reports that as an error
    const std::string_view rest(tail);
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        std::fprintf(stderr, "translation holds a second statement:\n  %.*s\n  -> %s\n", int(size), text.data(),
            sql.c_str());
        std::abort();
    }
    // Only reads run: a write would change the small database for the inputs after it.
    if (sqlite3_stmt_readonly(stmt)) {
        steps = 0;
        sqlite3_progress_handler(db, 100, progress, nullptr);
        for (int row = 0; row < 100 && sqlite3_step(stmt) == SQLITE_ROW; ++row) { }
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
    }
    sqlite3_finalize(stmt);
    return 0;
}
