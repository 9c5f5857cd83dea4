/*
 * Splits a script file into GO-separated batches and either hands each batch to a callback or
 * executes it on a connection.
 */
#include "procedures/ScriptRunner.h"

#include "common/db/DbError.h"
#include "common/files/FileError.h"

#include <QFile>
#include <QTextStream>

namespace dbmaint::procedures {

ScriptRun forEachBatch(const QString& file, const std::function<void(const QString& batch, qint64 endLine)>& onBatch,
    const std::function<void()>& onLines)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw files::FileError(QStringLiteral("Cannot read the script %1: %2").arg(file, in.errorString()));
    QTextStream text(&in);
    // UTF-16 is the fallback; with auto-detection, a byte order mark can also select another
    // Unicode encoding.
    text.setEncoding(QStringConverter::Utf16);
    text.setAutoDetectUnicode(true);
    ScriptRun run;
    QString batch, line;
    while (text.readLineInto(&line)) {
        ++run.lines;
        if (run.lines % 500 == 0 && onLines)
            onLines();
        // Only the whole line is compared, so " GO" or "GO;" stays inside the batch.
        if (line.toUpper() == QLatin1String("GO")) {
            if (!batch.isEmpty()) {
                onBatch(batch, run.lines);
                ++run.batches;
            }
            batch.clear();
        } else {
            // Each line is prefixed with CR LF, so a batch starts with a line break and keeps the
            // script's lines.
            batch += QStringLiteral("\r\n") + line;
        }
    }
    if (text.status() != QTextStream::Ok)
        throw files::FileError(QStringLiteral("Cannot read the script %1 to its end").arg(file));
    return run;
}

ScriptRun runScript(db::Connection& connection, const QString& file, const std::function<void()>& onLines)
{
    return forEachBatch(
        file,
        [&](const QString& batch, qint64 endLine) {
            try {
                connection.Execute(batch);
            } catch (const db::DbError& e) {
                // The server's records are kept, and one more is added naming the file and the
                // line where the batch ended; all of them are rethrown as a new DbError.
                auto records = e.records();
                records.append({QStringLiteral("HY000"), 0,
                    QStringLiteral("(in the script %1, the batch that ends at line %2)").arg(file).arg(endLine)});
                throw db::DbError(records);
            }
        },
        onLines);
}

} // namespace dbmaint::procedures
