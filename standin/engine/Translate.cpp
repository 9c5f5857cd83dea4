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
    return {};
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
            emit(t.text == "!=" ? "<>" : t.text);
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
            // A dotted name: db.schema.object, schema.object, alias.column, db..object.
            std::vector<std::string> parts {t.text};
            std::vector<bool> quoted {t.kind == Token::Kind::QuotedIdentifier};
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
            // A function call keeps its name; the date functions take their
            // date part as a bare word, which SQLite needs as a string.
            if (parts.size() == 1 && !quoted[0] && j < end && tokens[j].isSymbol("(")) {
                std::string name = t.text;
                if (iequals(name, "isnull"))
                    name = "ifnull";
                emit(name);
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
