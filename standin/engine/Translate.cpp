#include "Translate.h"

#include "Error.h"

namespace tsqlite {

std::string quoteName(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string quoteString(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

namespace {

// System views the session defines as temporary views.
std::string systemView(const std::vector<std::string>& parts)
{
    const std::string& object = parts.back();
    const std::string schema = parts.size() >= 2 ? parts[parts.size() - 2] : std::string();
    const std::string database = parts.size() >= 3 ? parts[parts.size() - 3] : std::string();
    if (iequals(schema, "sys") && (iequals(object, "master_files") || iequals(object, "databases")))
        return "sys_" + object;
    if (iequals(object, "sysdatabases") && (database.empty() || iequals(database, "master")))
        return "sys_sysdatabases";
    if (iequals(object, "backupset") && iequals(database, "msdb"))
        return "msdb.backupset";
    if (iequals(schema, "INFORMATION_SCHEMA") && (iequals(object, "TABLES") || iequals(object, "COLUMNS")))
        return "INFORMATION_SCHEMA_" + upper(object);
    return {};
}

// T-SQL functions SQLite lacks or spells otherwise (see the session's functions).
std::string functionName(const std::string& name)
{
    static const char* const renames[][2] = {
        {"ISNULL", "ifnull"},
        {"LEN", "tsql_len"},
        {"LEFT", "tsql_left"},
        {"RIGHT", "tsql_right"},
        {"CHARINDEX", "tsql_charindex"},
        {"SUBSTRING", "substr"},
        {"NEWID", "tsql_newid"},
        {"CONVERT", "tsql_convert"},
        {"YEAR", "tsql_year"},
        {"MONTH", "tsql_month"},
        {"DAY", "tsql_day"},
        {"DATALENGTH", "length"},
        {"SPACE", "tsql_space"},
        {"REPLICATE", "tsql_replicate"},
        {"STR", "tsql_str"},
        {"RAND", "tsql_rand"},
        {"ISNUMERIC", "tsql_isnumeric"},
        {"SQUARE", "tsql_square"},
    };
    for (const auto& r : renames)
        if (iequals(name, r[0]))
            return r[1];
    return name;
}

// The SQLite type a CAST to a T-SQL type means.
std::string castType(const std::string& type)
{
    const std::string t = upper(type);
    if (t.find("INT") != std::string::npos || t == "BIT")
        return "INTEGER";
    if (t == "FLOAT" || t == "REAL")
        return "REAL";
    if (t == "NUMERIC" || t == "DECIMAL" || t == "MONEY" || t == "SMALLMONEY")
        return "NUMERIC";
    if (t.find("BINARY") != std::string::npos || t == "IMAGE")
        return "BLOB";
    return "TEXT";
}

// The index just past the ")" that closes the "(" at `open`.
std::size_t matching(const std::vector<Token>& t, std::size_t open, std::size_t end)
{
    int depth = 0;
    for (std::size_t i = open; i < end; ++i) {
        if (t[i].isSymbol("("))
            ++depth;
        else if (t[i].isSymbol(")") && --depth == 0)
            return i;
    }
    throw errors::syntax(t[end > open ? end - 1 : open].text);
}

bool endsOperand(const Token& t)
{
    if (t.kind == Token::Kind::Symbol)
        return t.text == "," || t.text == "=" || t.text == "<" || t.text == ">" || t.text == "<>" || t.text == "<="
            || t.text == ">=" || t.text == "!=" || t.text == ";";
    static const char* const words[] = {"SELECT", "FROM", "WHERE", "AND", "OR", "ON", "SET", "WHEN", "THEN", "ELSE",
        "END", "AS", "VALUES", "INTO", "IN", "LIKE", "BETWEEN", "NOT", "IS", "ORDER", "GROUP", "BY", "HAVING", "UNION",
        "JOIN", "CASE", "DISTINCT", "TOP"};
    if (t.kind != Token::Kind::Identifier)
        return false;
    for (const char* w : words)
        if (t.is(w))
            return true;
    return false;
}

// Functions whose result is text: "+" next to them joins strings.
bool textFunction(const Token& t)
{
    static const char* const names[] = {"UPPER", "LOWER", "LTRIM", "RTRIM", "LEFT", "RIGHT", "SUBSTRING", "REPLACE",
        "CHAR", "NCHAR", "SPACE", "REPLICATE", "STR", "NEWID", "DB_NAME", "REVERSE"};
    for (const char* n : names)
        if (t.is(n))
            return true;
    return false;
}

// T-SQL's "+" joins strings: in an operand that holds a string literal, every
// "+" at its level is SQLite's "||".
std::vector<bool> concatenations(const std::vector<Token>& t, std::size_t begin, std::size_t end)
{
    std::vector<bool> out(end - begin, false);
    struct Chain {
        std::vector<std::size_t> pluses;
        bool text = false;
    };
    std::vector<Chain> chains(1);
    const auto close = [&](Chain& c) {
        if (c.text)
            for (std::size_t p : c.pluses)
                out[p - begin] = true;
        c = Chain();
    };
    for (std::size_t i = begin; i < end; ++i) {
        const Token& tok = t[i];
        if (tok.isSymbol("(")) {
            chains.emplace_back();
            continue;
        }
        if (tok.isSymbol(")")) {
            close(chains.back());
            if (chains.size() > 1)
                chains.pop_back();
            continue;
        }
        if (endsOperand(tok)) {
            close(chains.back());
            continue;
        }
        if (tok.kind == Token::Kind::Identifier && i + 1 < end && t[i + 1].isSymbol("(") && textFunction(tok))
            chains.back().text = true;
        if (tok.isSymbol("+"))
            chains.back().pluses.push_back(i);
        else if (tok.kind == Token::Kind::String)
            chains.back().text = true;
    }
    for (Chain& c : chains)
        close(c);
    return out;
}

bool dateFunction(const Token& t)
{
    return t.is("DATEADD") || t.is("DATEDIFF") || t.is("DATEPART") || t.is("DATENAME");
}

} // namespace

std::string translate(const std::vector<Token>& tokens, std::size_t begin, std::size_t end, TranslateContext& context)
{
    std::string out;
    std::string limit;
    const std::vector<bool> concat = concatenations(tokens, begin, end);
    const auto emit = [&out](const std::string& s) {
        if (!out.empty())
            out += ' ';
        out += s;
    };
    for (std::size_t i = begin; i < end; ++i) {
        const Token& t = tokens[i];
        switch (t.kind) {
        case Token::Kind::String:
            emit(quoteString(t.text));
            break;
        case Token::Kind::Number:
            emit(t.text);
            break;
        case Token::Kind::Symbol:
            if (t.parameter > 0) // a client's parameter marker, numbered across the batch
                emit("?" + std::to_string(t.parameter));
            else
                emit(t.text == "!=" ? "<>" : (t.text == "+" && concat[i - begin]) ? "||" : t.text);
            break;
        case Token::Kind::End:
            break;
        case Token::Kind::Identifier:
        case Token::Kind::QuotedIdentifier: {
            // SELECT [DISTINCT] TOP n ...: SQLite says LIMIT n at the end.
            if (t.is("TOP") && i > begin && i + 1 < end && tokens[i + 1].kind == Token::Kind::Number
                && (tokens[i - 1].is("SELECT") || tokens[i - 1].is("DISTINCT"))) {
                limit = tokens[i + 1].text;
                ++i;
                break;
            }
            // @variables are SQLite's named parameters; @@globals are functions.
            if (t.kind == Token::Kind::Identifier && t.text.starts_with("@@")) {
                const std::string g = upper(t.text);
                emit(g == "@@IDENTITY" || g == "@@SCOPE_IDENTITY" ? "last_insert_rowid()"
                        : g == "@@ROWCOUNT"                       ? "changes()"
                        : g == "@@SERVERNAME"                     ? "serverproperty('servername')"
                        : g == "@@VERSION"                        ? "'Microsoft SQL Server stand-in (tsqlite)'"
                        : g == "@@ERROR"                          ? "0"
                        : g == "@@TRANCOUNT"                      ? "0"
                                                                  : throw errors::syntax(t.text));
                break;
            }
            if (t.kind == Token::Kind::Identifier && t.text.starts_with("@")) {
                emit(t.text);
                break;
            }
            // A dotted name: db.schema.object, schema.object, alias.column, db..object.
            std::vector<std::string> parts{t.text};
            std::vector<bool> quoted{t.kind == Token::Kind::QuotedIdentifier};
            std::size_t j = i + 1;
            while (j + 1 < end && tokens[j].isSymbol(".")) {
                if (tokens[j + 1].isSymbol(".")) {
                    parts.emplace_back();
                    quoted.push_back(false);
                    ++j;
                    continue;
                }
                if (!tokens[j + 1].isName() && !tokens[j + 1].isSymbol("*"))
                    break;
                parts.push_back(tokens[j + 1].text);
                quoted.push_back(tokens[j + 1].kind == Token::Kind::QuotedIdentifier);
                j += 2;
            }
            i = j - 1;
            if (const std::string view = systemView(parts); !view.empty()) {
                emit(view);
                break;
            }
            // Global temporary tables live in tempdb; tempdb..X names them too.
            if (parts.back().starts_with("##")
                || (parts.size() == 3 && iequals(parts[0], "tempdb") && !parts.back().starts_with("#"))) {
                context.attachments.insert("tempdb");
                emit("\"tempdb\"." + quoteName(parts.back()));
                break;
            }
            if (parts.size() == 3 && iequals(parts[0], "tempdb")) {
                emit(quoteName(parts.back())); // tempdb..#X: the session's own temporary table
                break;
            }

            // A function call keeps its name; the date functions take their
            // date part as a bare word, which SQLite needs as a string.
            if (parts.size() == 1 && !quoted[0] && j < end && tokens[j].isSymbol("(") && t.is("CAST")) {
                // CAST(expr AS type[(n)]) with SQLite's type.
                const std::size_t close = matching(tokens, j, end);
                std::size_t as = j + 1;
                for (int depth = 0; as < close; ++as) {
                    if (tokens[as].isSymbol("("))
                        ++depth;
                    else if (tokens[as].isSymbol(")"))
                        --depth;
                    else if (depth == 0 && tokens[as].is("AS"))
                        break;
                }
                if (as + 1 >= close)
                    throw errors::syntax(tokens[as < end ? as : end - 1].text);
                emit("CAST(" + translate(tokens, j + 1, as, context) + " AS " + castType(tokens[as + 1].text) + ")");
                i = close;
                break;
            }
            if (parts.size() == 1 && !quoted[0] && j < end && tokens[j].isSymbol("(") && t.is("CONVERT") && j + 1 < end
                && tokens[j + 1].kind == Token::Kind::Identifier) {
                // CONVERT(type[(n)], expr[, style]) -> tsql_convert('type', expr, style)
                std::size_t k = j + 2;
                if (k < end && tokens[k].isSymbol("(")) {
                    while (k < end && !tokens[k].isSymbol(")"))
                        ++k;
                    ++k;
                }
                emit("tsql_convert");
                emit("(");
                emit(quoteString(tokens[j + 1].text));
                i = k - 1;
                break;
            }
            if (parts.size() == 1 && !quoted[0] && j < end && tokens[j].isSymbol("(")) {
                emit(functionName(t.text));
                if (dateFunction(t) && j + 2 < end && tokens[j + 1].kind == Token::Kind::Identifier) {
                    emit("(");
                    emit(quoteString(tokens[j + 1].text));
                    i = j + 1;
                }
                break;
            }
            if (parts.size() == 3) {
                const std::string database = parts[0];
                parts.erase(parts.begin(), parts.begin() + 2);
                quoted.erase(quoted.begin(), quoted.begin() + 2);
                if (!iequals(database, context.currentDatabase)) {
                    context.attachments.insert(database);
                    emit(quoteName(database) + "." + quoteName(parts[0]));
                    break;
                }
            } else if (parts.size() == 2 && iequals(parts[0], "dbo")) {
                parts.erase(parts.begin());
                quoted.erase(quoted.begin());
            }
            std::string name;
            for (std::size_t k = 0; k < parts.size(); ++k) {
                if (k)
                    name += '.';
                const bool plain = !quoted[k] && !parts[k].empty() && parts[k] != "*"
                    && parts[k].find_first_of("#@$") == std::string::npos;
                name += parts[k] == "*" ? std::string("*") : (plain ? parts[k] : quoteName(parts[k]));
            }
            emit(name);
            break;
        }
        }
    }
    if (!limit.empty())
        emit("LIMIT " + limit);
    return out;
}

} // namespace tsqlite
