#pragma once

#include "common/db/Connection.h"

#include <QString>

#include <functional>

namespace dbmaint::procedures {

// What a script run did.
struct ScriptRun {
    int batches = 0; // batches sent to the server
    qint64 lines = 0; // lines read
};

// Runs a product script on the connection: the file is read as UTF-16 text
// (its byte order mark decides the byte order), line by line; a line that is
// "GO" in any case, with nothing around it, ends a batch, and a batch that is
// not empty is sent. Text after the last "GO" line is not sent. Every 500th
// line calls `onLines` (the progress dots). There is no bound on the number
// of lines. Throws files::FileError when the file cannot be read, and
// db::DbError when a batch fails (its last record names the script and the
// line where the batch ended).
ScriptRun runScript(db::Connection& connection, const QString& file, const std::function<void()>& onLines = {});

// Reads a product script as runScript does and hands each batch that is not
// empty to `onBatch` with the line where it ends, without sending anything.
// Throws files::FileError when the file cannot be read.
ScriptRun forEachBatch(const QString& file, const std::function<void(const QString& batch, qint64 endLine)>& onBatch,
    const std::function<void()>& onLines = {});

} // namespace dbmaint::procedures
