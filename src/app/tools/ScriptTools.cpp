/*
 * Script helpers for the main form. GetPosition finds the 1-based position of the n-th match of
 * one string in another, and bracket lookups build on it. rewriteDefaultNames reads a table
 * script, tracks the table that each CREATE TABLE starts, renames each default constraint to
 * DF_<table>_<column> and writes the whole result as UTF-16LE with a BOM; listCommandNames pulls
 * names out of COMMANDNAME lines. Unreadable input throws Refusal and a failed write throws
 * FileError. Output is written only after all input is read, so a Refusal during reading writes
 * nothing.
 */
#include "app/tools/ScriptTools.h"

#include "common/Error.h"
#include "common/files/FileError.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextStream>

#include <optional>

namespace dbmaint::app::tools {

// Splitting on the search string gives one more piece than there are matches; the position is the
// length of the pieces before the match, plus the lengths of the earlier matches, plus 1. For
// "a[b][c", searching "[" with occurrence 2: the pieces are "a", "b]" and "c", so 1 + 2 + 1 + 1 =
// 5. An empty search or an occurrence outside 1..matches gives 0.
int GetPosition(const QString& FullText, const QString& SearchString, int occurrence, bool CaseSensitive)
{
    const QString text = CaseSensitive ? FullText : FullText.toLower();
    const QString search = CaseSensitive ? SearchString : SearchString.toLower();
    if (search.isEmpty())
        return 0;
    const QStringList pieces = text.split(search);
    if (occurrence < 1 || occurrence > pieces.size() - 1)
        return 0;
    int position = 0;
    for (int i = 0; i < occurrence; ++i)
        position += int(pieces[i].size());
    return position + int(search.size()) * (occurrence - 1) + 1;
}

namespace {

// The text inside the n-th bracket pair of a line; nothing when it has none.
std::optional<QString> bracketed(const QString& line, int n)
{
    // The n-th '[' is paired with the n-th ']' and each is counted on its own, so a ']' found
    // before its '[' gives nothing. For "[dbo].[Tbl]" with n = 2, open is 7 and close is 11;
    // because open is 1-based, mid(7, 3) starts just after the '[' and returns "Tbl".
    const int open = GetPosition(line, QStringLiteral("["), n), close = GetPosition(line, QStringLiteral("]"), n);
    if (open == 0 || close == 0 || close < open)
        return std::nullopt;
    return line.mid(open, close - open - 1);
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so if any step
    // fails the existing file is left as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw files::FileError(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
}

} // namespace

int rewriteDefaultNames(const QString& script, const QString& output)
{
    QFile in(script);
    if (!in.open(QIODevice::ReadOnly))
        throw Refusal(QStringLiteral("The table script %1 cannot be read (%2): download the scripts first.")
                                   .arg(script, in.errorString()));
    QTextStream text(&in);
    // The input is read as UTF-16 unless a byte order mark names another Unicode encoding.
    text.setEncoding(QStringConverter::Utf16);
    text.setAutoDetectUnicode(true);
    QString table, out, line, previous;
    int renamed = 0, number = 0;
    while (text.readLineInto(&line)) {
        ++number;
        // Takes the table name from the second bracket pair, so "CREATE TABLE [dbo].[Items]("
        // gives "Items"; with fewer pairs the name is empty and no renaming happens until the next
        // table.
        if (line.contains(QLatin1String("CREATE TABLE [dbo].")))
            table = bracketed(line, 2).value_or(QString());
        if (line.contains(QLatin1String(") ON [PRIMARY]")))
            table.clear();
        if (!table.isEmpty() && line.contains(QLatin1String("[DF_"))) {
            // For "[Qty] [int] NULL CONSTRAINT [DF_Old] DEFAULT (0)", column is "Qty" and old is
            // "DF_Old".
            auto column = bracketed(line, 1), old = bracketed(line, 3);
            // A constraint on a line of its own names the column of the line before.
            if (!old && !bracketed(line, 2) && line.trimmed().startsWith(QLatin1String("CONSTRAINT"))
                && previous.trimmed().startsWith(u'[')) {
                old = column;
                column = bracketed(previous, 1);
            }
            if (!column || !old)
                throw Refusal(QStringLiteral("Line %1 of %2 names a default but has fewer than three bracket pairs; "
                                             "nothing was written.")
                                  .arg(number)
                                  .arg(script));
            // Table Items with column Qty gives DF_Items_Qty; a name that already matches is
            // neither changed nor counted.
            const QString name = QStringLiteral("DF_") + table + QStringLiteral("_") + *column;
            if (*old != name) {
                // Every occurrence of the old name on the line is replaced, but the line counts as
                // one rename.
                line.replace(*old, name, Qt::CaseSensitive);
                ++renamed;
            }
        }
        // Each line is preceded by a CRLF, so lines A and B become "\r\nA\r\nB\r\n", with a
        // leading CRLF.
        out += QStringLiteral("\r\n") + line;
        previous = line;
    }
    out += QStringLiteral("\r\n");
    QStringEncoder encode(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    writeAll(output, encode(out));
    return renamed;
}

QStringList listCommandNames(const QString& exportFile, const QString& output)
{
    QFile in(exportFile);
    if (!in.open(QIODevice::ReadOnly))
        throw Refusal(QStringLiteral("The designer export %1 cannot be read: %2").arg(exportFile, in.errorString()));
    QStringList names;
    QByteArray written;
    while (!in.atEnd()) {
        QString line = QString::fromLocal8Bit(in.readLine());
        while (line.endsWith(u'\n') || line.endsWith(u'\r'))
            line.chop(1);
        if (!line.toUpper().contains(QLatin1String("COMMANDNAME")))
            continue;
        // For "X=abcdEFG;", '=' is at index 1, so p is 2, mid(6) is "EFG;" and chop leaves "EFG";
        // a line with no '=' yields an empty name, and that name is still listed.
        const qsizetype p = line.indexOf(u'=') + 1; // 1-based, as the export's format is described
        QString name = p > 0 ? line.mid(p + 4) : QString();
        name.chop(1);
        names << name;
        // Names are written in the local 8-bit encoding, each followed by CRLF; when no line
        // matches, the output file is written empty.
        written += name.toLocal8Bit() + "\r\n";
    }
    writeAll(output, written);
    return names;
}

} // namespace dbmaint::app::tools
