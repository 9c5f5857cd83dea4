#pragma once

#include <QString>
#include <QStringList>

namespace dbmaint::app::tools {

// 1-based position of the occurrence-th SearchString in FullText, or 0.
int GetPosition(const QString& FullText, const QString& SearchString, int occurrence, bool CaseSensitive = false);

// Rewrites the table script `script` (UTF-16 with its byte order mark) into
// `output`: inside each CREATE TABLE block, a default constraint "[DF_..."
// on a column's line (or on a line of its own after it) gets the name
// DF_<table>_<column>. The output keeps the
// script's encoding (UTF-16 little endian, BOM, CR LF); each line is preceded
// by CR LF and the last one is followed by one. Returns how many lines were
// renamed. Refuses (Refusal) a script that cannot be read, and a default
// line with fewer than three bracket pairs (naming it); the output file is
// then left as it was. Throws files::FileError when the output cannot be written.
int rewriteDefaultNames(const QString& script, const QString& output);

// The command names of a data environment designer export (text in the
// system's code page): on each line that holds COMMANDNAME (in any case), the
// text from five characters after its first "=" to the end, less the last
// character. Written one per line (CR LF) into `output`, which is replaced
// only when the export could be read (Refusal otherwise). Throws
// files::FileError when the output cannot be written.
QStringList listCommandNames(const QString& exportFile, const QString& output);

} // namespace dbmaint::app::tools
