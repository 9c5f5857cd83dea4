#pragma once

#include "Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsqlite {

class Instance;
struct Watch;

struct OpenOptions {
    bool trusted = true; // integrated security: the login is HOST\user
    std::string login; // SQL login when not trusted
    std::string password;
    // The client's host name (sp_who2 HostName): this computer's when unset, none when empty.
    std::optional<std::string> host;
    std::string program; // the client's program name (sp_who2 ProgramName)
    std::string database; // initial database; default master
};

// The types a result column has, as SQL Server would describe it.
enum class ColumnType {
    Int,
    BigInt,
    SmallInt,
    TinyInt,
    Bit,
    Decimal,
    Float,
    Char,
    VarChar,
    NVarChar,
    DateTime,
    Binary
};

struct Column {
    std::string name; // "" for an unnamed expression, as SQL Server returns it
    ColumnType type = ColumnType::NVarChar;
    int size = 0; // characters or bytes; 0 for unbounded
    int precision = 0;
    int scale = 0;
    int nullable = -1; // 1, 0, or -1 when unknown
    bool identity = false; // an identity column (numbers itself)
    std::string baseTable; // the table and column a plain column reference reads
    std::string baseColumn;
};

// The column description SQL Server gives a declared type ("nvarchar(50)", "numeric(18, 2)").
Column describeDeclared(const std::string& name, const std::string& declared);

// How ODBC describes a column: its SQL type code (SQL_INTEGER, SQL_WVARCHAR, ...),
// its size (characters, or digits of precision) and its decimal digits.
int odbcType(const Column& c);
long odbcColumnSize(const Column& c);
int odbcDecimalDigits(const Column& c);

struct Cell {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text; // Text (UTF-8) or Blob bytes; datetimes as "YYYY-MM-DD HH:MM:SS.mmm"

    static Cell null() { return {}; }
    static Cell of(std::int64_t v) { return {Kind::Integer, v, 0, {}}; }
    static Cell of(std::string v) { return {Kind::Text, 0, 0, std::move(v)}; }
    std::string toString() const; // NULL as "NULL"
};

// The results of one batch, read in order. nextResult() runs the next
// statement; a failing statement throws SqlError there and ends the batch.
class Batch {
public:
    enum class Kind { Rows, Count, Message };
    virtual ~Batch() = default;
    virtual bool nextResult() = 0;
    virtual Kind kind() const = 0;
    virtual const std::vector<Column>& columns() const = 0;
    virtual bool fetch(std::vector<Cell>& row) = 0; // false after the last row
    virtual std::int64_t rowCount() const = 0; // rows affected (Count)
    virtual const std::string& message() const = 0; // (Message)
};

// A whole batch read into memory: for tests and the command-line client.
struct ResultSet {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
};
struct Outcome {
    struct Item {
        Batch::Kind kind;
        ResultSet rows;
        std::int64_t count = 0;
        std::string message;
    };
    std::vector<Item> items;
    std::optional<SqlError> error;
    // The first result set (throws the batch's error, if any, first).
    const ResultSet& table(std::size_t index = 0) const;
};

// A batch read once (its text tokenized and split into statements) and kept:
// running it again reuses each statement's translation and SQLite statement
// while the tables it names are unchanged.
class Prepared;

// Catalogue requests of ODBC clients (SQLTables, SQLColumns, ...): a name
// pattern uses % and _ as LIKE does; empty matches everything.
struct CatalogRequest {
    std::string catalog, schema, table, column, types;
    bool unique = false; // SQLStatistics: unique indexes only
};

class Session {
public:
    // Connects to the instance in `instanceDir`. Throws SqlError: 08001 when
    // the service is stopped, 18456 for a wrong login, 4060 for a database
    // that cannot be opened.
    static std::unique_ptr<Session> open(const std::string& instanceDir, const OpenOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // `parameters` (when given) supplies the values of the "?" markers of the
    // text, in order; a procedure's OUTPUT parameters passed as "?" are written
    // back into it when the batch has run.
    std::unique_ptr<Batch> execute(std::string_view sql, std::vector<Cell>* parameters = nullptr);
    Outcome run(std::string_view sql); // execute and read everything

    // Reads a batch once for running it many times (throws SqlError for text no tokenizer takes).
    std::shared_ptr<Prepared> prepare(std::string_view sql);
    std::unique_ptr<Batch> execute(const std::shared_ptr<Prepared>& batch, std::vector<Cell>* parameters = nullptr);
    // Translates the batch's first statement now (when it is a query, INSERT, UPDATE or DELETE),
    // so that its runs find the translation ready; throws the errors its translation finds.
    void translate(const std::shared_ptr<Prepared>& batch);
    // The columns of the batch's first result, before it runs, when its first statement is a
    // query (nullopt otherwise).
    std::optional<std::vector<Column>> describe(const std::shared_ptr<Prepared>& batch);
    // How many "?" markers the batch has.
    static int parameterCount(const Prepared& batch);

    // ODBC's catalogue functions, as result sets in ODBC's column layout.
    ResultSet tables(const CatalogRequest& r);
    ResultSet columns(const CatalogRequest& r);
    ResultSet primaryKeys(const CatalogRequest& r);
    ResultSet statistics(const CatalogRequest& r);
    ResultSet specialColumns(const CatalogRequest& r);

    // From now on the session's statements stop when `w` is due (a time-out or a cancel), failing
    // with HYT00 or HY008; nullptr for no watch. `w` must outlive its use.
    void watch(Watch* w);

    std::int64_t spid() const;
    std::string currentDatabase();
    const Instance& instance() const;

    struct Impl;

private:
    explicit Session(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace tsqlite
