/*
 * Tracks the tables and columns a T-SQL table script defines by tokenizing each batch and scanning
 * it for CREATE TABLE, ALTER TABLE ADD or DROP COLUMN, and DROP TABLE. Tables live in a hash under
 * case-folded names, with a separate list keeping their creation order; create and drop change
 * both together. Batches must be read in script order, since ALTER acts only on tables already
 * recorded. The lookups answer the TargetSchema questions without a server.
 */
#include "procedures/ScriptSchema.h"

#include <QSet>

namespace dbmaint::procedures {

namespace {

struct Token {
    // Text tokens carry no text; only their place in the token list matters.
    enum Kind { Word, Name, Symbol, Text } kind;
    QString text; // a name without its brackets or quotes
    bool is(const char* word) const
    {
        return kind == Word && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    // True only for a one-character symbol equal to c.
    bool isSymbol(char c) const { return kind == Symbol && text.size() == 1 && text[0] == QLatin1Char(c); }
    // Bare words and bracketed or quoted names both count as names.
    bool isName() const { return kind == Word || kind == Name; }
};

// T-SQL's tokens as far as table definitions need them: words, [names] and
// "names", strings (skipped whole), comments (dropped, /* */ nested) and
// single-character symbols.
QList<Token> tokenize(const QString& sql)
{
    QList<Token> out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Past the end, at returns a null character, so look-ahead never reads out of range.
    const auto at = [&](qsizetype k) { return k < n ? sql[k] : QChar(); };
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'-' && at(i + 1) == u'-') {
            // A -- comment runs up to the newline, which the space branch then skips.
            while (i < n && sql[i] != u'\n')
                ++i;
        } else if (c == u'/' && at(i + 1) == u'*') {
            int depth = 0;
            do {
                if (sql[i] == u'/' && at(i + 1) == u'*')
                    ++depth, i += 2;
                else if (sql[i] == u'*' && at(i + 1) == u'/')
                    --depth, i += 2;
                else
                    ++i;
            } while (i < n && depth > 0);
        } else if (c == u'[' || c == u'"') {
            const QChar close = c == u'[' ? QChar(u']') : QChar(u'"');
            QString name;
            for (++i; i < n; ++i) {
                if (sql[i] == close) {
                    // ]] inside [..] (or "" inside "..") stands for one closer; a single closer
                    // ends the name.
                    if (at(i + 1) != close)
                        break;
                    ++i; // a doubled closer stands for itself
                }
                name += sql[i];
            }
            // Steps past the closer; an unclosed name takes the rest of the text.
            ++i;
            out.append(Token{Token::Name, name});
        } else if (c == u'\'' || ((c == u'N' || c == u'n') && at(i + 1) == u'\'')) {
            if (c != u'\'')
                ++i;
            for (++i; i < n; ++i)
                if (sql[i] == u'\'') {
                    if (at(i + 1) != u'\'')
                        break;
                    ++i;
                }
            ++i;
            // A string becomes one Text token, so words inside it are never read as keywords.
            out.append(Token{Token::Text, QString()});
        } else if (c.isLetterOrNumber() || c == u'_' || c == u'#' || c == u'@') {
            const qsizetype start = i;
            while (i < n
                && (sql[i].isLetterOrNumber() || sql[i] == u'_' || sql[i] == u'#' || sql[i] == u'@' || sql[i] == u'$'))
                ++i;
            out.append(Token{Token::Word, sql.mid(start, i - start)});
        } else {
            out.append(Token{Token::Symbol, QString(c)});
            ++i;
        }
    }
    return out;
}

// The last part of a dotted name starting at `i` (moved past it).
QString objectName(const QList<Token>& t, qsizetype& i)
{
    QString name;
    while (i < t.size() && t[i].isName()) {
        // Each part overwrites the one before, so dbo.[Orders] yields Orders, with i left just
        // past it.
        name = t[i].text;
        ++i;
        if (i < t.size() && t[i].isSymbol('.'))
            ++i;
        else
            break;
    }
    return name;
}

// The elements of a list at `i` up to the closing parenthesis at depth 0 (or
// the end, or a word in `stop` at depth 0): each element's first token.
QList<Token> elementHeads(const QList<Token>& t, qsizetype& i, bool parenthesized)
{
    // For (Id int, Name nvarchar(20), CONSTRAINT pk PRIMARY KEY (Id)) the heads are Id, Name and
    // CONSTRAINT; commas in nested parentheses do not split.
    QList<Token> heads;
    int depth = 0;
    bool start = true;
    for (; i < t.size(); ++i) {
        const Token& k = t[i];
        if (k.isSymbol('(')) {
            ++depth;
        } else if (k.isSymbol(')')) {
            // In a parenthesized list, i stops on the closing parenthesis.
            if (depth == 0 && parenthesized)
                break;
            --depth;
        } else if (depth == 0 && k.isSymbol(',')) {
            start = true;
            continue;
        } else if (depth == 0 && !parenthesized
            && (k.isSymbol(';') || k.is("GO") || k.is("ALTER") || k.is("CREATE") || k.is("INSERT") || k.is("IF")
                || k.is("EXEC"))) {
            // i is left on the stopping token for the caller.
            break;
        }
        if (start && depth == 0) {
            heads.append(k);
            start = false;
        }
    }
    return heads;
}

// Heads that open a table constraint rather than a column.
bool isConstraintWord(const Token& k)
{
    return k.is("CONSTRAINT") || k.is("PRIMARY") || k.is("UNIQUE") || k.is("FOREIGN") || k.is("CHECK") || k.is("INDEX")
        || k.is("PERIOD");
}

} // namespace

void ScriptSchema::read(const QString& batch)
{
    const QList<Token> t = tokenize(batch);
    // The two-word forms need two tokens after i; DROP TABLE reads t[i+2] under the same bound.
    for (qsizetype i = 0; i + 2 < t.size(); ++i) {
        if (t[i].is("CREATE") && t[i + 1].is("TABLE")) {
            qsizetype k = i + 2;
            const QString name = objectName(t, k);
            // Temporary tables, unnamed forms and a CREATE TABLE without a column list are
            // skipped.
            if (name.isEmpty() || name.startsWith(u'#') || k >= t.size() || !t[k].isSymbol('('))
                continue;
            ++k;
            Table table{name, {}};
            for (const Token& head : elementHeads(t, k, true))
                if (head.isName() && !isConstraintWord(head))
                    table.columns << head.text;
            const QString key = name.toCaseFolded();
            // A re-created table replaces its columns but keeps its first place in the order.
            if (!tables_.contains(key))
                order_ << key;
            tables_.insert(key, table);
            // Resumes at the closing parenthesis, past the column list.
            i = k;
        } else if (t[i].is("ALTER") && t[i + 1].is("TABLE")) {
            qsizetype k = i + 2;
            const QString key = objectName(t, k).toCaseFolded();
            const auto found = tables_.find(key);
            // An ALTER of a table not yet recorded is ignored.
            if (found == tables_.end() || k >= t.size())
                continue;
            // ADD heads also skip DEFAULT, so ADD DEFAULT 0 FOR col, like ADD CONSTRAINT, adds no
            // column.
            if (t[k].is("ADD")) {
                ++k;
                for (const Token& head : elementHeads(t, k, false))
                    if (head.isName() && !isConstraintWord(head) && !head.is("DEFAULT"))
                        found->columns << head.text;
            } else if (t[k].is("DROP") && k + 1 < t.size() && t[k + 1].is("COLUMN")) {
                // Each listed name is removed wherever it matches without case; c-- revisits the
                // index the removal shifted.
                k += 2;
                for (const Token& head : elementHeads(t, k, false))
                    for (qsizetype c = 0; c < found->columns.size(); ++c)
                        if (found->columns[c].compare(head.text, Qt::CaseInsensitive) == 0)
                            found->columns.removeAt(c--);
            }
            // i lands one before the stopping token, which the loop's ++i then examines.
            i = k - 1;
        } else if (t[i].is("DROP") && t[i + 1].is("TABLE")) {
            qsizetype k = i + 2;
            // IF EXISTS is skipped, so both DROP forms reach the table name.
            if (t[k].is("IF") && k + 1 < t.size() && t[k + 1].is("EXISTS"))
                k += 2;
            const QString key = objectName(t, k).toCaseFolded();
            // remove returns how many entries it removed, so the order list changes only for a
            // recorded table.
            if (tables_.remove(key))
                order_.removeAll(key);
        }
    }
}

bool ScriptSchema::hasTable(const QString& table) const
{
    // Lookups fold case as read does.
    return tables_.contains(table.toCaseFolded());
}

bool ScriptSchema::hasColumn(const QString& table, const QString& column) const
{
    const auto found = tables_.constFind(table.toCaseFolded());
    return found != tables_.constEnd() && found->columns.contains(column, Qt::CaseInsensitive);
}

QStringList ScriptSchema::tables() const
{
    QStringList out;
    for (const QString& key : order_)
        out << tables_.value(key).name;
    return out;
}

QStringList ScriptSchema::columns(const QString& table) const
{
    // An unknown table yields an empty list.
    return tables_.value(table.toCaseFolded()).columns;
}

} // namespace dbmaint::procedures
