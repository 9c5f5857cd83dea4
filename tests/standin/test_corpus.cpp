// The corpus of the product's statements (tests/standin/corpus/*.corpus), each
// file a realistic sequence run through the project's own database client
// (common/db) and the tsqlite ODBC driver against a generated customer
// database: statement -> expected rows / rows affected / error number.
//
// The format (corpus/README.md has it with examples):
//   # comment
//   > SQL                  a statement; "| " lines continue it (joined by CR LF)
//   = ok | affected N | error N | rows N | row a|b|c | scalar V | columns a|b | into VAR
//                          what it must give; "row" lines list the rows in order, NULL for null.
//                          "... when VAR=VALUE" limits an expectation to one iteration of a loop.
//   : connect NAME CONNECTION-STRING     : on NAME      : close NAME       : set VAR VALUE
//   : script FILE          runs a UTF-16 product script batch by batch (lines "GO")
//   : dsn NAME DATABASE SERVER           the client's Sub_createDSN
//   : move FROM TO         renames a file
//   : foreach VAR QUERY ... : end        the block once per row of QUERY, whose result stays open
//   : checkfields LIVE TARGET MASTER [ordered]   the data copy of the install, statement by statement
//   : copyrows SOURCE TABLE              every row of SOURCE's TABLE into the current connection's
//                                        TABLE through one prepared INSERT with arrays of parameters
//   : call PROC name:type:dir:size:value ...     a stored procedure through the client's Command
//   : describe SQL / : tables TYPE / : columns TABLE     ODBC's view of results and the catalogue
#include "common/db/Command.h"
#include "common/db/Connection.h"
#include "common/db/DataSources.h"
#include "common/db/Recordset.h"
#include "common/platform/ComputerName.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace dbmaint::db;

namespace {

// Runs a command line through the shell, passing it in the local 8-bit encoding, and returns
// std::system's status; fresh() counts only 0 as success.
int shell(const QString& command)
{
    return std::system(command.toLocal8Bit().constData());
}

// TSQLITE_ADMIN is set at build time: the admin tool whose init, register, dsn, generate and sql
// commands fresh() runs.
QString admin()
{
    return QStringLiteral(TSQLITE_ADMIN);
}

// PRODUCT_KIT is set at build time: the folder holding the product's scripts and
// admin-password.txt.
QString kit()
{
    return QStringLiteral(PRODUCT_KIT);
}

// One ODBC configuration for the program (unixODBC keeps the folder it first
// read): the local instance (this computer) and the remote mobile server, each
// made anew for every sequence under the same folders.
struct Environment {
    // Owns the temporary folder; since the Environment lives for the whole process, so does the
    // folder.
    QTemporaryDir tmp;
    QString root, odbc, local, remote;
    // Passed to init as the remote sa password and to corpora as REMOTE_PASSWORD; fresh() wraps it
    // in single quotes so the shell leaves its special characters alone.
    const QString remotePassword = QStringLiteral("Mob!le#Pw%");

    // The two variables are set before any connection is made, so the driver manager reads its
    // configuration from the odbc folder and user-odbc.ini under the temporary root.
    Environment()
    {
        root = tmp.path();
        odbc = root + "/odbc";
        local = root + "/local";
        remote = root + "/remote";
        QDir().mkpath(local);
        QDir().mkpath(remote);
        qputenv("ODBCSYSINI", odbc.toUtf8());
        qputenv("ODBCINI", (root + "/user-odbc.ini").toUtf8());
    }

    // Fresh instances: ZEPHRA generated on the local one, MobileApp from the mobile scripts on the remote one.
    bool fresh()
    {
        // The instance folders and backups are wiped so each sequence starts from nothing; the
        // odbc folder stays and is written again by register and dsn.
        QDir(local).removeRecursively();
        QDir(remote).removeRecursively();
        QDir(root + "/backups").removeRecursively();
        QDir().mkpath(root + "/backups");
        const QString a = admin();
        const QString quiet = " > /dev/null";
        // The && chain stops at the first command with a nonzero status, so no later step runs on
        // a half-made instance, and fresh() returns false.
        return shell(a + " init " + local + " --server LOCALSRV --machine " + dbmaint::platform::computerName() + quiet)
            == 0
            && shell(a + " init " + remote + " --server 'SERVER\\SQLEXPRESS' --machine OTHERMACH --sa-password '"
                   + remotePassword + "'" + quiet)
            == 0
            && shell(a + " register " + odbc + " " + local + " " + remote + quiet) == 0
            && shell(a + " dsn " + odbc + " ZEPHRA --server LOCALSRV --database ZEPHRA" + quiet) == 0
            && shell(a + " generate " + local + " --database ZEPHRA --tables '" + kit() + "/Script(Tables).sql' "
                   + "--procedures '" + kit() + "/Script(Sp).sql' --password-file " + kit()
                   + "/admin-password.txt --rows 300 --seed 1 --years-per-company 3,2,1 --db-version 1 "
                     "--app-version 1"
                   + quiet)
            == 0
            && shell("printf 'CREATE DATABASE MobileApp\\nGO\\n' | " + a + " sql " + remote + quiet) == 0
            && shell(a + " sql " + remote + " --database MobileApp < '" + kit() + "/MobileTables.sql'" + quiet) == 0
            && shell(a + " sql " + remote + " --database MobileApp < '" + kit() + "/MobileSP.sql'" + quiet) == 0;
    }
};

// A function-local static: built on first use and shared by every parameterised test, so the ODBC
// variables are set once for the process.
Environment& environment()
{
    static Environment e;
    return e;
}

// One "=" line: kind is its first word and arg the rest; whenVar and whenValue come from a
// trailing " when VAR=VALUE".
struct Expect {
    int line = 0;
    std::string kind; // ok, affected, error, rows, row, scalar, columns, into, table, copied, param
    std::string arg;
    std::string whenVar, whenValue;
};

// Either a statement from ">" and "|" lines or a directive from a ":" line, with the "=" lines
// that follow it; body holds a foreach's nested items.
struct Item {
    int line = 0;
    bool directive = false;
    std::string text; // the statement (lines joined by CR LF) or the directive line after ":"
    std::vector<Expect> expects;
    std::vector<Item> body; // of a foreach
};

// Strips spaces, tabs and CR from both ends; a line of only those gives an empty string.
std::string trim(const std::string& s)
{
    const auto a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Example: words("a b c d", 3) gives {"a", "b", "c d"}; with fewer words the vector is shorter,
// which is why callers use at() so a missing argument throws.
std::vector<std::string> words(const std::string& s, std::size_t count)
{
    // The first count-1 words split at blanks; the rest of the line is the last one.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (out.size() + 1 < count) {
        i = s.find_first_not_of(' ', i);
        if (i == std::string::npos)
            return out;
        const auto e = s.find(' ', i);
        out.push_back(s.substr(i, e == std::string::npos ? std::string::npos : e - i));
        if (e == std::string::npos)
            return out;
        i = e + 1;
    }
    i = s.find_first_not_of(' ', i);
    if (i != std::string::npos)
        out.push_back(s.substr(i));
    return out;
}

// Parses a corpus file into Items when built, then runs them in order; vars_, connections_ and
// current_ carry over from item to item, so a connect, on or set affects everything after it.
class Corpus {
public:
    explicit Corpus(std::string file)
        : file_(std::move(file))
    {
        std::ifstream in(file_);
        std::string line;
        std::vector<std::pair<int, std::string>> lines;
        for (int n = 1; std::getline(in, line); ++n)
            lines.emplace_back(n, line);
        std::size_t i = 0;
        // The top level parses with inLoop false, so a stray ": end" is reported there.
        items_ = parse(lines, i, false);
    }

    // The given variables replace any earlier ones; connections from an earlier run are kept.
    void run(std::map<std::string, std::string> vars)
    {
        vars_ = std::move(vars);
        runItems(items_);
    }

private:
    // Recursive over the lines: i is shared by reference, so a foreach body parsed in a nested
    // call leaves the caller just past its ": end"; blank and "#" lines are skipped, and any other
    // unknown line is reported and skipped.
    std::vector<Item> parse(const std::vector<std::pair<int, std::string>>& lines, std::size_t& i, bool inLoop)
    {
        std::vector<Item> items;
        while (i < lines.size()) {
            const auto& [n, raw] = lines[i];
            // A trailing CR is dropped so files with CR LF endings read the same as LF ones.
            const std::string line = raw.size() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
            if (trim(line).empty() || line[0] == '#') {
                ++i;
                continue;
            }
            if (line[0] == '>') {
                Item it;
                it.line = n;
                std::vector<std::string> parts;
                // Takes the ">" line and the "|" lines after it; a second ">" starts a new item
                // because parts is no longer empty by then.
                while (i < lines.size() && !lines[i].second.empty()
                    && (lines[i].second[0] == '|' || (lines[i].second[0] == '>' && parts.empty()))) {
                    std::string l = lines[i].second.substr(1);
                    if (!l.empty() && l.back() == '\r')
                        l.pop_back();
                    // One space after the marker is dropped, so "> SELECT" and ">SELECT" read the
                    // same, while "|   x" keeps two spaces of indentation.
                    if (!l.empty() && l[0] == ' ')
                        l = l.substr(1);
                    parts.push_back(l);
                    ++i;
                }
                for (std::size_t k = 0; k < parts.size(); ++k)
                    it.text += (k ? "\r\n" : "") + parts[k];
                readExpects(lines, i, it);
                items.push_back(std::move(it));
                continue;
            }
            if (line[0] == ':') {
                Item it;
                it.line = n;
                it.directive = true;
                it.text = trim(line.substr(1));
                ++i;
                // For a body called with inLoop true, this returns the collected items; i is
                // already past the end line.
                if (it.text == "end") {
                    if (!inLoop)
                        ADD_FAILURE() << file_ << ":" << n << ": end without foreach";
                    return items;
                }
                readExpects(lines, i, it);
                // rfind with position 0 tests for the prefix; "=" lines before the body and after
                // ": end" both attach to the foreach item.
                if (it.text.rfind("foreach ", 0) == 0) {
                    it.body = parse(lines, i, true);
                    readExpects(lines, i, it); // what the loop went over, after its end
                }
                items.push_back(std::move(it));
                continue;
            }
            ADD_FAILURE() << file_ << ":" << n << ": cannot read: " << line;
            ++i;
        }
        if (inLoop)
            ADD_FAILURE() << file_ << ": foreach without end";
        return items;
    }

    // Reads every "=" line in a row; e.g. "= row 1|a when N=3" gives kind row, arg "1|a", whenVar
    // N and whenValue 3.
    void readExpects(const std::vector<std::pair<int, std::string>>& lines, std::size_t& i, Item& it)
    {
        while (i < lines.size() && !lines[i].second.empty() && lines[i].second[0] == '=') {
            std::string l = trim(lines[i].second.substr(1));
            Expect e;
            e.line = lines[i].first;
            // rfind splits at the last " when ", so an argument that itself contains " when "
            // stays whole as long as a condition follows it.
            const auto when = l.rfind(" when ");
            if (when != std::string::npos) {
                const std::string cond = l.substr(when + 6);
                l = l.substr(0, when);
                const auto eq = cond.find('=');
                e.whenVar = cond.substr(0, eq);
                e.whenValue = eq == std::string::npos ? std::string() : cond.substr(eq + 1);
            }
            const auto sp = l.find(' ');
            e.kind = l.substr(0, sp);
            // A bare kind such as "= ok" leaves arg empty.
            e.arg = sp == std::string::npos ? std::string() : l.substr(sp + 1);
            it.expects.push_back(e);
            ++i;
        }
    }

    // Replaces each ${NAME} with the variable's value, e.g. with ROOT=/tmp/x, "${ROOT}/a" becomes
    // "/tmp/x/a"; an unknown name is reported and left out of the result.
    std::string subst(const std::string& s) const
    {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
                const auto close = s.find('}', i);
                const std::string name = s.substr(i + 2, close - i - 2);
                const auto it = vars_.find(name);
                if (it == vars_.end())
                    ADD_FAILURE() << file_ << ": no variable " << name;
                else
                    out += it->second;
                // i lands on the closing brace and the loop's increment moves past it.
                i = close;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    // Keeps expectations without a condition plus those whose variable currently equals the
    // substituted value; if the variable is unset, the expectation is dropped.
    std::vector<Expect> applicable(const Item& it) const
    {
        std::vector<Expect> out;
        for (const Expect& e : it.expects) {
            if (!e.whenVar.empty()) {
                const auto v = vars_.find(e.whenVar);
                if (v == vars_.end() || v->second != subst(e.whenValue)) {
                    continue;
                }
            }
            out.push_back(e);
        }
        return out;
    }

    // Throws runtime_error, not DbError, so the handlers that catch DbError don't catch it and the
    // whole run ends after the failure is recorded.
    Connection& current(int line)
    {
        const auto it = connections_.find(current_);
        if (it == connections_.end()) {
            ADD_FAILURE() << file_ << ":" << line << ": no connection " << current_;
            throw std::runtime_error("no connection");
        }
        return *it->second;
    }

    // The text form compared with "row" lines and also sent as parameter values by copyRows: NULL,
    // date-times with milliseconds, doubles to 15 significant digits (0.1 prints as "0.1"), and
    // otherwise QVariant's own text.
    static std::string cellText(const QVariant& v)
    {
        if (v.isNull())
            return "NULL";
        if (v.metaType().id() == QMetaType::QDateTime)
            return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
        if (v.metaType().id() == QMetaType::Double)
            return QString::number(v.toDouble(), 'g', 15).toStdString();
        return v.toString().toStdString();
    }

    // Joins with "|", matching the row syntax; {"a", "", "c"} gives "a||c".
    static std::string joined(const std::vector<std::string>& cells)
    {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i)
            out += (i ? "|" : "") + cells[i];
        return out;
    }

    // What a run gave, checked against the expectations that apply.
    struct Result {
        bool failed = false;
        int error = 0;
        std::string message;
        long affected = -1;
        std::vector<std::string> columns;
        std::vector<std::string> rows;
    };

    // Compares every applicable expectation; "row" lines are gathered and compared as one ordered
    // list, so a missing, extra or reordered row fails, and a failure is reported unless some
    // "error" expectation applied.
    void check(const Item& it, const std::string& what, const Result& r)
    {
        const std::vector<Expect> expects = applicable(it);
        const auto where = [&](int line) { return file_ + ":" + std::to_string(line) + ": " + what; };
        bool errorExpected = false;
        std::vector<std::string> wantedRows;
        int rowLine = 0;
        for (const Expect& e : expects) {
            const std::string arg = subst(e.arg);
            if (e.kind == "error") {
                errorExpected = true;
                EXPECT_TRUE(r.failed) << where(e.line) << "\n  expected error " << arg;
                if (r.failed) {
                    EXPECT_EQ(std::to_string(r.error), arg) << where(e.line) << "\n  -> " << r.message;
                }
            } else if (e.kind == "affected") {
                EXPECT_EQ(std::to_string(r.affected), arg) << where(e.line);
            } else if (e.kind == "rows") {
                EXPECT_EQ(std::to_string(r.rows.size()), arg) << where(e.line);
            } else if (e.kind == "row") {
                wantedRows.push_back(arg);
                // A mismatch in the row list is reported at the first "row" line.
                rowLine = rowLine ? rowLine : e.line;
            } else if (e.kind == "scalar") {
                // The scalar is the first row's text up to its first "|", i.e. its first cell;
                // "<no row>" stands for an empty result.
                const std::string got = r.rows.empty() ? "<no row>" : r.rows[0].substr(0, r.rows[0].find('|'));
                EXPECT_EQ(got, arg) << where(e.line);
            } else if (e.kind == "columns") {
                EXPECT_EQ(joined(r.columns), arg) << where(e.line);
            } else if (e.kind == "into") {
                // into stores the first cell in a variable for later ${...} use, or an empty
                // string when no rows came back.
                vars_[arg] = r.rows.empty() ? std::string() : r.rows[0].substr(0, r.rows[0].find('|'));
            } else if (e.kind != "ok") {
                ADD_FAILURE() << where(e.line) << ": unknown expectation " << e.kind;
            }
        }
        if (!wantedRows.empty()) {
            EXPECT_EQ(r.rows, wantedRows) << where(rowLine);
        }
        if (r.failed && !errorExpected)
            ADD_FAILURE() << where(it.line) << "\n  -> " << r.error << " " << r.message;
    }

    // Decides between opening a Recordset and calling Execute; it looks at all expectations,
    // "when" ones included, and "affected" is only filled on the Execute path.
    static bool wantsRows(const std::vector<Expect>& expects)
    {
        for (const Expect& e : expects)
            if (e.kind == "rows" || e.kind == "row" || e.kind == "scalar" || e.kind == "columns" || e.kind == "into")
                return true;
        return false;
    }

    void statement(const Item& it)
    {
        const std::string sql = subst(it.text);
        Result r;
        try {
            Connection& c = current(it.line);
            if (wantsRows(it.expects)) {
                Recordset rs;
                rs.Open(QString::fromStdString(sql), c);
                // Names are read only when there is a first row, so a "columns" expectation on an
                // empty result sees no columns.
                for (int k = 0; !rs.Eof() && k < rs.FieldCount(); ++k)
                    r.columns.push_back(rs.Fields(k).Name.toStdString());
                for (; !rs.Eof(); rs.MoveNext()) {
                    std::vector<std::string> cells;
                    for (int k = 0; k < rs.FieldCount(); ++k)
                        cells.push_back(cellText(rs.Fields(k).Value));
                    r.rows.push_back(joined(cells));
                }
            } else {
                r.affected = c.Execute(QString::fromStdString(sql));
            }
        } catch (const DbError& e) {
            r.failed = true;
            r.error = e.nativeError();
            r.message = e.message().toStdString();
        }
        check(it, sql, r);
    }

    void runItems(const std::vector<Item>& items)
    {
        for (const Item& it : items) {
            if (it.directive)
                directive(it);
            else
                statement(it);
        }
    }

    // verb is the first word of the substituted text; args(n) splits what follows, with the last
    // argument keeping its spaces, as a connection string needs.
    void directive(const Item& it)
    {
        const std::string text = subst(it.text);
        const std::string verb = text.substr(0, text.find(' '));
        const auto args = [&](std::size_t n) { return words(text.substr(verb.size()), n); };
        const auto fail = [&](const std::string& why) { ADD_FAILURE() << file_ << ":" << it.line << ": " << why; };
        // On success the connection is stored under NAME, replacing any with that name, and
        // becomes current; a failure goes to check so "= error N" can expect it.
        if (verb == "connect") {
            const auto a = args(2);
            auto c = std::make_unique<Connection>();
            c->ConnectionString = QString::fromStdString(a.at(1));
            c->CommandTimeout = 0;
            c->ConnectionTimeout = 0;
            Result r;
            try {
                c->Open();
                connections_[a[0]] = std::move(c);
                current_ = a[0];
            } catch (const DbError& e) {
                r.failed = true;
                r.error = e.nativeError();
                r.message = e.message().toStdString();
            }
            check(it, text, r);
        } else if (verb == "on") {
            // The name isn't checked here; current() reports it when a statement next needs it.
            current_ = args(1).at(0);
        } else if (verb == "close") {
            // Erasing the unique_ptr destroys the Connection; if it was current, later statements
            // fail in current().
            connections_.erase(args(1).at(0));
        } else if (verb == "set") {
            const auto a = args(2);
            vars_[a.at(0)] = a.size() > 1 ? a[1] : std::string();
        } else if (verb == "script") {
            script(it, args(1).at(0));
        } else if (verb == "dsn") {
            const auto a = args(3);
            try {
                Sub_createDSN(
                    QString::fromStdString(a.at(2)), QString::fromStdString(a.at(0)), QString::fromStdString(a.at(1)));
            } catch (const DbError& e) {
                fail("Sub_createDSN: " + e.message().toStdString());
            }
        } else if (verb == "include") {
            // Runs another corpus file with this one's variables, connections and current name;
            // the connections are moved in and back because unique_ptr can't be copied.
            Corpus other(std::string(CORPUS_DIR) + "/" + args(1).at(0));
            other.vars_ = vars_;
            other.connections_ = std::move(connections_);
            other.current_ = current_;
            other.runItems(other.items_);
            vars_ = other.vars_;
            connections_ = std::move(other.connections_);
            current_ = other.current_;
        } else if (verb == "mkdir") {
            if (!QDir().mkpath(QString::fromStdString(args(1).at(0))))
                fail("cannot make " + args(1).at(0));
        } else if (verb == "move") {
            const auto a = args(2);
            if (!QFile::rename(QString::fromStdString(a.at(0)), QString::fromStdString(a.at(1))))
                fail("cannot move " + a[0] + " to " + a[1]);
        } else if (verb == "foreach") {
            foreach_(it, args(2));
        } else if (verb == "checkfields") {
            checkFields(it, args(4));
        } else if (verb == "copyrows") {
            copyRows(it, args(2));
        } else if (verb == "call") {
            // Up to 100 words: the procedure name, then one word per parameter.
            call(it, args(100));
        } else if (verb == "describe") {
            describe(it, args(1).at(0));
        } else if (verb == "tables" || verb == "columns") {
            // Without an argument an empty pattern is passed to the catalogue call.
            catalog(it, verb, args(1).empty() ? std::string() : args(1).at(0));
        } else {
            fail("unknown directive " + verb);
        }
    }

    // The install's script runner: UTF-16 lines; a line that reads GO (upper-cased) ends a batch.
    void script(const Item& it, const std::string& path)
    {
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << file_ << ":" << it.line << ": cannot read " << path;
            return;
        }
        // The whole file is decoded as UTF-16 before being split at LF.
        const QString text = QStringDecoder(QStringDecoder::Utf16)(f.readAll());
        QString batch;
        int batches = 0;
        Result r;
        for (const QString& raw : text.split(u'\n')) {
            const QString line = raw.endsWith(u'\r') ? raw.chopped(1) : raw;
            if (line.toUpper() == QLatin1String("GO")) {
                if (!batch.isEmpty() && !r.failed) {
                    try {
                        current(it.line).Execute(batch);
                        ++batches;
                    } catch (const DbError& e) {
                        r.failed = true;
                        r.error = e.nativeError();
                        r.message = e.message().toStdString() + "\n  in batch: " + batch.toStdString();
                    }
                }
                batch.clear();
            } else {
                batch += QStringLiteral("\r\n") + line;
            }
        }
        // affected carries the number of batches run, so "= affected N" checks the batch count.
        r.affected = batches;
        check(it, "script " + path, r);
    }

    // Opens the query once and, for each row, puts its first column into VAR and runs the body;
    // the values seen become the result rows, so "= rows N" after ": end" checks how many times it
    // looped.
    void foreach_(const Item& it, const std::vector<std::string>& a)
    {
        const std::string var = a.at(0);
        Recordset rs;
        try {
            rs.Open(QString::fromStdString(a.at(1)), current(it.line));
        } catch (const DbError& e) {
            // If the query fails, the body never runs and no expectations are checked.
            ADD_FAILURE() << file_ << ":" << it.line << ": " << a[1] << "\n  -> " << e.message().toStdString();
            return;
        }
        // The result stays open while the block runs, as the forms keep theirs.
        std::vector<std::string> seen;
        for (; !rs.Eof(); rs.MoveNext()) {
            vars_[var] = cellText(rs.Fields(0).Value);
            seen.push_back(vars_[var]);
            runItems(it.body);
        }
        Result r;
        r.rows = seen;
        check(it, "foreach " + a[1], r);
    }

    // The install's data copy (sub_checkFields), statement for statement: the table list stays open
    // on the main connection while each table is copied on it.
    void checkFields(const Item& it, const std::vector<std::string>& a)
    {
        // Arguments: live database, target database, the name of the master connection, and
        // optionally "ordered"; tables are listed and their columns read on the current
        // connection, and checked against the master connection's catalogue.
        const QString live = QString::fromStdString(a.at(0)), target = QString::fromStdString(a.at(1));
        Connection& main = current(it.line);
        Connection& master = *connections_.at(a.at(2));
        const bool ordered = a.size() > 3 && a[3] == "ordered";
        // Each table ends up copied, skipped (dtproperties, or absent from master), or "error N"
        // from a DbError raised while it was handled.
        std::map<std::string, std::string> outcome; // table -> "copied", "skipped", "error N"
        Recordset tables;
        tables.Open(
            "SELECT Table_name FROM information_schema.Tables WHERE Table_Type='BASE TABLE'  and TABLE_CATALOG='" + live
                + "'" + (ordered ? QStringLiteral(" Order By Table_name") : QString()),
            main);
        for (; !tables.Eof(); tables.MoveNext()) {
            const QString t = tables.Fields(0).Value.toString();
            try {
                Recordset cols;
                cols.Open("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS  WHERE TABLE_NAME = '" + t
                        + "' ORDER BY ORDINAL_POSITION",
                    main);
                QString list, order;
                for (; !cols.Eof(); cols.MoveNext()) {
                    const QString c = cols.Fields(0).Value.toString();
                    Recordset m;
                    m.Open("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='" + t
                            + "' and COLUMN_NAME='" + c + "'",
                        master);
                    if (m.Eof())
                        continue;
                    // Example: live columns RecordNo, Name, ID, Amount, all found in master, give
                    // list "Name,Amount" and order " Order by RecordNo".
                    if (c.toUpper() != QLatin1String("RECORDNO") && c.toUpper() != QLatin1String("ID"))
                        list += c + ",";
                    if (c.toUpper() == QLatin1String("RECORDNO"))
                        order = QStringLiteral(" Order by RecordNo");
                }
                cols.Close();
                if (!list.isEmpty())
                    list.chop(1);
                if (t == QLatin1String("dtproperties")) {
                    outcome[t.toStdString()] = "skipped";
                    continue;
                }
                const QString select = "Select " + list + " From " + live + ".dbo." + t;
                const QString insert = "INSERT INTO " + target + ".dbo." + t + "(" + list + ")" + select + order;
                Recordset exists;
                exists.Open("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='" + t + "'", master);
                if (exists.Eof()) {
                    outcome[t.toStdString()] = "skipped";
                    continue;
                }
                exists.Close();
                // The target table is emptied before the INSERT ... SELECT fills it, both on the
                // main connection.
                main.Execute("Delete FROM " + target + ".dbo." + t);
                main.Execute(insert);
                outcome[t.toStdString()] = "copied";
            } catch (const DbError& e) {
                outcome[t.toStdString()] = "error " + std::to_string(e.nativeError());
                // Numbered server errors are outcomes that "= table" lines can expect; a zero
                // number or an SQLSTATE of class 08, a connection error, is always reported as a
                // failure.
                if (e.nativeError() == 0 || e.sqlState().startsWith(QLatin1String("08")))
                    ADD_FAILURE() << file_ << ":" << it.line << ": " << t.toStdString() << " -> "
                                  << e.message().toStdString();
            }
        }
        // "= table T copied|skipped|error N" for single tables; "= others skipped|copied" for the rest
        // (copied unless said).
        std::map<std::string, std::string> wanted;
        std::string others = "copied";
        for (const Expect& e : applicable(it)) {
            if (e.kind == "table") {
                const auto sp = e.arg.find(' ');
                // "= table Party skipped" sets wanted["Party"] to "skipped"; tables not named must
                // match others.
                wanted[e.arg.substr(0, sp)] = e.arg.substr(sp + 1);
            } else if (e.kind == "others") {
                others = e.arg;
            }
        }
        // Every table seen must match its expectation, and every table named in an expectation
        // must have been seen.
        for (const auto& [table, got] : outcome) {
            const auto w = wanted.find(table);
            EXPECT_EQ(got, w == wanted.end() ? others : w->second) << file_ << ":" << it.line << ": table " << table;
        }
        for (const auto& [table, want] : wanted)
            EXPECT_TRUE(outcome.count(table)) << file_ << ":" << it.line << ": no table " << table;
    }

    // Diagnostics of an ODBC handle as one line.
    static std::string diag(SQLSMALLINT type, SQLHANDLE h, int* native = nullptr)
    {
        SQLCHAR state[6] = {}, message[1024] = {};
        SQLINTEGER n = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(type, h, 1, state, &n, message, sizeof message, &length);
        if (native)
            *native = int(n);
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    }

    // The remote upload of one table: the source's rows read whole, then written in one transaction
    // by one prepared INSERT with an array of values per column (an identity column keeps its
    // values: IDENTITY_INSERT is on while they go in). A generic ODBC client's batch update.
    void copyRows(const Item& it, const std::vector<std::string>& a)
    {
        // The source is read whole into memory first through a static read-only Recordset; the
        // target is then written through raw ODBC on the current connection's native handle.
        Connection& source = *connections_.at(a.at(0));
        const QString table = QString::fromStdString(a.at(1));
        Connection& target = current(it.line);
        Result r;
        std::vector<std::vector<QVariant>> rows;
        QStringList names;
        try {
            Recordset rs;
            rs.Open("Select * from " + table, source, adOpenStatic, adLockReadOnly);
            for (int k = 0; !rs.Eof() && k < rs.FieldCount(); ++k)
                names << rs.Fields(k).Name;
            for (; !rs.Eof(); rs.MoveNext()) {
                rows.emplace_back();
                for (int k = 0; k < rs.FieldCount(); ++k)
                    rows.back().push_back(rs.Fields(k).Value);
            }
        } catch (const DbError& e) {
            r.failed = true;
            r.error = e.nativeError();
            r.message = e.message().toStdString();
            check(it, "copyrows " + a[1], r);
            return;
        }
        auto* dbc = static_cast<SQLHDBC>(target.nativeHandle());
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        // Marks the run failed and records the diagnostics of the call that just failed; exec
        // skips its statement once r.failed is set.
        const auto sqlError = [&](SQLSMALLINT type, SQLHANDLE h) {
            r.failed = true;
            r.message = diag(type, h, &r.error);
        };
        // Which target columns the server numbers itself, from the description of an empty result.
        const QByteArray probe = ("Select * From " + table + " where 1=0").toUtf8();
        std::vector<bool> identity;
        if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)probe.constData(), SQL_NTS)))
            sqlError(SQL_HANDLE_STMT, st);
        SQLSMALLINT count = 0;
        SQLNumResultCols(st, &count);
        QStringList targetNames;
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c) {
            SQLLEN auto_ = 0;
            SQLCHAR name[256] = {};
            SQLSMALLINT length = 0;
            SQLColAttribute(st, c, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &auto_);
            SQLColAttribute(st, c, SQL_DESC_NAME, name, sizeof name, &length, nullptr);
            identity.push_back(auto_ == SQL_TRUE);
            targetNames << QString::fromUtf8(reinterpret_cast<char*>(name));
        }
        SQLFreeStmt(st, SQL_CLOSE);
        // IDENTITY_INSERT is turned on if any target column is an identity.
        const bool keepIdentity = std::find(identity.begin(), identity.end(), true) != identity.end();
        const auto exec = [&](const QString& sql) {
            const QByteArray b = sql.toUtf8();
            if (!r.failed && !SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)b.constData(), SQL_NTS)))
                sqlError(SQL_HANDLE_STMT, st);
            SQLFreeStmt(st, SQL_CLOSE);
        };
        if (keepIdentity)
            exec("SET IDENTITY_INSERT " + table + " ON");
        // Columns both sides have, in the source's order; every value goes as text.
        QStringList columns;
        std::vector<int> from;
        // Matching ignores case: source A, B, C against target a, C gives columns A, C and from
        // {0, 2}.
        for (int k = 0; k < names.size(); ++k)
            if (targetNames.contains(names[k], Qt::CaseInsensitive)) {
                columns << names[k];
                from.push_back(k);
            }
        const SQLULEN n = rows.size();
        const SQLLEN width = 256;
        // Column-wise buffers: each column has n slots of 256 bytes and a length per slot, so row
        // 3's text starts at byte 768 of that column's buffer.
        std::vector<std::vector<char>> values(std::size_t(columns.size()), std::vector<char>(n * width + 1));
        std::vector<std::vector<SQLLEN>> lengths(std::size_t(columns.size()), std::vector<SQLLEN>(n + 1));
        for (std::size_t c = 0; c < std::size_t(columns.size()); ++c)
            for (SQLULEN row = 0; row < n; ++row) {
                const QVariant& v = rows[row][std::size_t(from[c])];
                if (v.isNull()) {
                    lengths[c][row] = SQL_NULL_DATA;
                    continue;
                }
                const std::string text = cellText(v);
                // Longer text is cut to 255 bytes to fit a slot, and the length sent says how many
                // bytes count.
                const std::size_t len = std::min<std::size_t>(text.size(), width - 1);
                std::memcpy(&values[c][row * width], text.data(), len);
                lengths[c][row] = SQLLEN(len);
            }
        // Status starts at 99, which is no SQL_PARAM_ value, so a set the driver never marked
        // fails the later check.
        std::vector<SQLUSMALLINT> status(n + 1, 99);
        SQLULEN processed = 0;
        if (!r.failed && n > 0) {
            // With autocommit off, all n rows form one transaction, committed on success and
            // rolled back on any failure, before autocommit is turned on again.
            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
            // With three columns the statement ends "VALUES(?,?,?)".
            const QByteArray insert = ("INSERT INTO " + table + "(" + columns.join(u',') + ") VALUES("
                + QString("?,").repeated(int(columns.size())).chopped(1) + ")")
                                          .toUtf8();
            // Binding by column with a paramset size of n lets one SQLExecute send every row; the
            // driver fills status per set and processed with the count.
            SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
            SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0);
            SQLSetStmtAttr(st, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
            SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
            if (!SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)insert.constData(), SQL_NTS)))
                sqlError(SQL_HANDLE_STMT, st);
            for (std::size_t c = 0; c < std::size_t(columns.size()) && !r.failed; ++c)
                SQLBindParameter(st, SQLUSMALLINT(c + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, width - 1, 0,
                    values[c].data(), width, lengths[c].data());
            if (!r.failed && !SQL_SUCCEEDED(SQLExecute(st)))
                sqlError(SQL_HANDLE_STMT, st);
            SQLLEN affected = 0;
            SQLRowCount(st, &affected);
            // The count the driver reports after the array insert is what "= affected" compares.
            r.affected = long(affected);
            SQLEndTran(SQL_HANDLE_DBC, dbc, r.failed ? SQL_ROLLBACK : SQL_COMMIT);
            SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
            SQLFreeStmt(st, SQL_CLOSE);
            // The statement handle is reset to single parameter sets because exec reuses it for
            // IDENTITY_INSERT OFF.
            SQLFreeStmt(st, SQL_RESET_PARAMS);
            SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
            // Per-set status is checked only when the array ran without error.
            if (!r.failed) {
                EXPECT_EQ(processed, n) << file_ << ":" << it.line << ": parameter sets processed";
                for (SQLULEN row = 0; row < n; ++row)
                    EXPECT_EQ(status[row], SQL_PARAM_SUCCESS) << file_ << ":" << it.line << ": set " << row;
            }
        } else if (!r.failed) {
            // With no source rows nothing is prepared and affected is 0.
            r.affected = 0;
        }
        if (keepIdentity) {
            // OFF must be sent even after a failure, so r.failed is cleared to let exec run, then
            // the earlier failure is restored.
            const bool failed = r.failed;
            r.failed = false;
            exec("SET IDENTITY_INSERT " + table + " OFF");
            r.failed = r.failed || failed;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        check(it, "copyrows " + a[1], r);
    }

    // A stored procedure through the client's Command: parameters name:type:dir:size:value
    // (type int or varchar, dir in/inout/out); "= param NAME ~regex" checks an output value.
    void call(const Item& it, const std::vector<std::string>& a)
    {
        Command cmd;
        cmd.ActiveConnection = &current(it.line);
        cmd.CommandText = QString::fromStdString(a.at(0));
        cmd.Type = adCmdStoredProc;
        for (std::size_t k = 1; k < a.size(); ++k) {
            // Example: "@Msg:varchar:out:50:" gives name @Msg, varchar, output, size 50 and an
            // empty value; values may contain ":" since the parts after the fourth are joined
            // again.
            const QStringList p = QString::fromStdString(a[k]).split(u':');
            if (p.size() < 4) {
                ADD_FAILURE() << file_ << ":" << it.line << ": bad parameter " << a[k];
                return;
            }
            // Any type other than "int" becomes adVarChar, and any direction other than inout or
            // out is input; an int value that doesn't parse becomes 0.
            const DataType type = p[1] == QLatin1String("int") ? adInteger : adVarChar;
            const ParameterDirection dir = p[2] == QLatin1String("inout") ? adParamInputOutput
                : p[2] == QLatin1String("out")                            ? adParamOutput
                                                                          : adParamInput;
            const QString value = p.size() > 4 ? p.mid(4).join(u':') : QString();
            cmd.Append(cmd.CreateParameter(
                p[0], type, dir, p[3].toInt(), type == adInteger ? QVariant(value.toLongLong()) : QVariant(value)));
        }
        Result r;
        try {
            cmd.Execute();
        } catch (const DbError& e) {
            r.failed = true;
            r.error = e.nativeError();
            r.message = e.message().toStdString();
        }
        // param expectations are handled here and the rest go on to check, which would report
        // "param" as unknown.
        Item rest = it;
        rest.expects.clear();
        for (const Expect& e : applicable(it)) {
            if (e.kind != "param") {
                rest.expects.push_back(e);
                continue;
            }
            const auto sp = e.arg.find(' ');
            const QString name = QString::fromStdString(e.arg.substr(0, sp));
            // substr(sp + 2) skips the space and the "~" before the pattern, so "= param @Msg
            // ~^OK" matches "^OK" anywhere in the value as a regular expression.
            const QString pattern = QString::fromStdString(e.arg.substr(sp + 2));
            const QString value = cmd.Parameters(name).Value.toString();
            EXPECT_TRUE(QRegularExpression(pattern).match(value).hasMatch())
                << file_ << ":" << e.line << ": " << name.toStdString() << " = " << value.toStdString();
        }
        check(rest, "call " + a[0], r);
    }

    // A prepared statement's columns before it runs: name|SQL type|nullable|identity|base table.column.
    void describe(const Item& it, const std::string& sql)
    {
        auto* dbc = static_cast<SQLHDBC>(current(it.line).nativeHandle());
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        Result r;
        if (!SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
            r.failed = true;
            r.message = diag(SQL_HANDLE_STMT, st, &r.error);
        }
        SQLSMALLINT count = 0;
        if (!r.failed && !SQL_SUCCEEDED(SQLNumResultCols(st, &count))) {
            r.failed = true;
            r.message = diag(SQL_HANDLE_STMT, st, &r.error);
        }
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(count); ++c) {
            SQLCHAR name[256] = {}, table[256] = {}, column[256] = {};
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            SQLLEN identity = 0;
            SQLDescribeCol(st, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
            SQLColAttribute(st, c, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &identity);
            SQLColAttribute(st, c, SQL_DESC_BASE_TABLE_NAME, table, sizeof table, &length, nullptr);
            SQLColAttribute(st, c, SQL_DESC_BASE_COLUMN_NAME, column, sizeof column, &length, nullptr);
            r.rows.push_back(std::string(reinterpret_cast<char*>(name)) + "|" + std::to_string(type) + "|"
                + (nullable == SQL_NULLABLE        ? "null"
                        : nullable == SQL_NO_NULLS ? "not null"
                                                   : "unknown")
                + "|" + (identity == SQL_TRUE ? "identity" : "-") + "|" + reinterpret_cast<char*>(table) + "."
                + reinterpret_cast<char*>(column));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        check(it, "describe " + sql, r);
    }

    // SQLTables (TABLE_NAME|TABLE_TYPE) and SQLColumns (COLUMN_NAME|TYPE_NAME|COLUMN_SIZE|NULLABLE).
    void catalog(const Item& it, const std::string& verb, const std::string& arg)
    {
        // SQLTables is given the argument as its table-type filter and SQLColumns as its
        // table-name pattern; the column numbers follow ODBC's fixed layout of those result sets.
        auto* dbc = static_cast<SQLHDBC>(current(it.line).nativeHandle());
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        SQLRETURN rc;
        std::vector<SQLUSMALLINT> wanted;
        if (verb == "tables") {
            rc = SQLTables(st, nullptr, 0, nullptr, 0, nullptr, 0, (SQLCHAR*)arg.c_str(), SQL_NTS);
            wanted = {3, 4};
        } else {
            rc = SQLColumns(st, nullptr, 0, nullptr, 0, (SQLCHAR*)arg.c_str(), SQL_NTS, nullptr, 0);
            wanted = {4, 6, 7, 11};
        }
        Result r;
        if (!SQL_SUCCEEDED(rc)) {
            r.failed = true;
            r.message = diag(SQL_HANDLE_STMT, st, &r.error);
        }
        while (!r.failed && SQL_SUCCEEDED(SQLFetch(st))) {
            std::vector<std::string> cells;
            for (SQLUSMALLINT c : wanted) {
                char buf[512] = {};
                SQLLEN ind = 0;
                // Each cell is read as text of at most 511 bytes, with null shown as "NULL" to
                // match the row syntax.
                SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                cells.push_back(ind == SQL_NULL_DATA ? "NULL" : buf);
            }
            r.rows.push_back(joined(cells));
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        check(it, verb + " " + arg, r);
    }

    std::string file_;
    std::vector<Item> items_;
    std::map<std::string, std::string> vars_;
    // Connections are keyed by the corpus's NAME; current_ names the one statements and most
    // directives use.
    std::map<std::string, std::unique_ptr<Connection>> connections_;
    std::string current_;
};

class CorpusTest : public ::testing::TestWithParam<std::string> { };

// Each corpus gets freshly made instances, then runs with variables for paths, passwords and the
// login that corpus lines refer to as ${NAME}.
TEST_P(CorpusTest, SequenceGivesTheServersAnswers)
{
    Environment& env = environment();
    ASSERT_TRUE(env.fresh());
    // LOGIN is COMPUTER\USER, falling back to "user" when USER is unset or empty.
    const char* user = std::getenv("USER");
    Corpus corpus(std::string(CORPUS_DIR) + "/" + GetParam() + ".corpus");
    std::string adminPassword;
    // Only the first whitespace-separated word of the file is read as the password.
    std::ifstream(kit().toStdString() + "/admin-password.txt") >> adminPassword;
    corpus.run({
        {"ADMIN_PASSWORD", adminPassword},
        {"KIT", kit().toStdString()},
        {"ROOT", env.root.toStdString()},
        {"DATA", (env.local + "/DATA").toStdString()},
        {"BACKUPS", (env.root + "/backups").toStdString()},
        {"COMPUTER", dbmaint::platform::computerName().toStdString()},
        {"LOGIN", dbmaint::platform::computerName().toStdString() + "\\" + (user && *user ? user : "user")},
        {"REMOTE_PASSWORD", env.remotePassword.toStdString()},
    });
}

// Test names may only hold letters and digits, so the generator drops everything else:
// "remove-year" becomes "removeyear".
INSTANTIATE_TEST_SUITE_P(Product, CorpusTest,
    ::testing::Values("install", "move", "blank", "remove-year", "mobile-build", "mobile-upload", "data-fixes"),
    [](const ::testing::TestParamInfo<std::string>& info) {
        std::string name;
        for (char c : info.param)
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name;
    });

} // namespace
