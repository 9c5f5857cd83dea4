#include "common/db/SqlText.h"

#include "common/db/DbError.h"

namespace dbmaint::db {

QString sqlText(const QString& value)
{
    QString out = value;
    return out.replace(u'\'', QStringLiteral("''"));
}

bool plainIdentifier(const QString& name)
{
    if (name.isEmpty() || name.size() > 128 || name.front().isDigit())
        return false;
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

} // namespace dbmaint::db
