/*
 * Turns values into text that can stand inside SQL literals and ODBC connection strings by
 * doubling the one character that would close the quoted span. It also checks names and values
 * that are placed unquoted, and throws DbError when they cannot be placed.
 */
#include "common/db/SqlText.h"

#include "common/db/DbError.h"

namespace dbmaint::db {

QString sqlText(const QString& value)
{
    // Doubling, not escaping: O'Brien becomes O''Brien, which the server reads back as one
    // apostrophe inside the literal.
    QString out = value;
    return out.replace(u'\'', QStringLiteral("''"));
}

bool plainIdentifier(const QString& name)
{
    // Short-circuit order matters: an empty name returns before front() would be called on it.
    if (name.isEmpty() || name.size() > 128 || name.front().isDigit())
        return false;
    // QChar judges letters and numbers by Unicode category, so non-ASCII letters pass as well.
    for (QChar c : name)
        if (!c.isLetterOrNumber() && c != u'_' && c != u'@' && c != u'#' && c != u'$')
            return false;
    return true;
}

void requirePlainIdentifier(const QString& name)
{
    if (!plainIdentifier(name))
        throw DbError(QStringLiteral("42000"), 0,
            QStringLiteral("The name \"%1\" is not a plain database or table name (letters, digits and _ "
                           "only); it is not sent to the server.")
                .arg(name));
}

QString odbcValue(const QString& value)
{
    QString inside = value;
    // Only the closing brace needs doubling inside braces: a}b becomes {a}}b}, while ';', '=' and
    // '{' pass as they are.
    return u'{' + inside.replace(u'}', QStringLiteral("}}")) + u'}';
}

QString odbcAttribute(const QString& key, const QString& value)
{
    return key + u'=' + odbcValue(value) + u';';
}

bool odbcIniValue(const QString& value)
{
    if (value.isEmpty())
        return false;
    for (QChar c : value) {
        const char16_t u = c.unicode();
        // Refuses C0 controls, DEL and the C1 range 0x7f–0x9f as well as the listed punctuation;
        // every other character, non-ASCII included, passes.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == u'[' || u == u']' || u == u';' || u == u'=' || u == u'{'
            || u == u'}')
            return false;
    }
    return true;
}

void requireOdbcIniValue(const QString& what, const QString& value)
{
    if (odbcIniValue(value))
        return;
    // The refused value is echoed in the message with its control characters shown as '?', so that
    // a line break in it cannot split the message.
    QString shown = value;
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            c = u'?';
    throw DbError(QStringLiteral("HY024"), 0,
        value.isEmpty() ? QStringLiteral("The %1 of a data source cannot be empty.").arg(what)
                        : QStringLiteral("The %1 \"%2\" cannot be written to a data source: control characters, "
                                         "[ ] ; = { } are not allowed in it.")
                              .arg(what, shown));
}

} // namespace dbmaint::db
