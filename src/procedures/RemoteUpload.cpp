/*
 * Copies every row of the local database's tables into the like-named tables of a remote database,
 * and separately empties a remote database after having it generate a password. The upload lists
 * the remote catalogue's tables. For each table it matches the remote writable columns to local
 * fields by name without case, then streams the local rows through one prepared, column-bound
 * INSERT in batches of kBatchRows. Each table runs in its own remote transaction, which commits
 * only when the remote row count grew by exactly the local count. Small helpers read single-column
 * results, counts and column metadata over the connections passed in.
 */
#include "procedures/RemoteUpload.h"

#include "common/db/Command.h"
#include "common/db/DbError.h"
#include "common/db/Recordset.h"
#include "common/db/SqlText.h"
#include "common/db/Statement.h"
#include "common/db/Transaction.h"

#include <QDateTime>

#include <vector>

namespace dbmaint::procedures {

namespace {

// Rows bound per INSERT round trip; 600 local rows go out as batches of 250, 250 and 100.
constexpr int kBatchRows = 250;

// Reads the first field of every row of a static, read-only result as text; a result with no rows
// gives an empty list.
QStringList firstColumn(db::Connection& c, const QString& sql)
{
    QStringList out;
    db::Recordset rs;
    rs.Open(sql, c, db::adOpenStatic, db::adLockReadOnly);
    for (; !rs.Eof(); rs.MoveNext())
        out << rs.Fields(0).Value.toString();
    return out;
}

qint64 countOf(db::Connection& c, const QString& table)
{
    const QStringList n = firstColumn(c, QStringLiteral("SELECT count(*) FROM ") + table);
    // A count query that yields no row reads as 0.
    return n.isEmpty() ? 0 : n.front().toLongLong();
}

QStringList remoteTables(db::Connection& remote, const QString& database)
{
    QStringList tables;
    // DISTINCT removes exact repeats; the contains check also drops names that differ only in
    // case, keeping the first spelling the server returns.
    for (const QString& t : firstColumn(remote,
             QStringLiteral("SELECT DISTINCT TABLE_NAME From INFORMATION_SCHEMA.Columns Where TABLE_CATALOG='")
                 + db::sqlText(database) + QStringLiteral("'")))
        if (!tables.contains(t, Qt::CaseInsensitive))
            tables << t;
    return tables;
}

// The columns of a remote table that take values: those the server does not
// number itself.
QStringList writableColumns(db::Connection& remote, const QString& table)
{
    db::Statement s(remote);
    // The false condition returns no rows, but the executed statement still describes every column
    // of the table.
    s.execute(QStringLiteral("Select * From ") + table + QStringLiteral(" where 1=0"));
    QStringList out;
    const SQLSMALLINT n = s.columns();
    for (SQLSMALLINT c = 1; c <= n; ++c) {
        SQLCHAR name[512] = {};
        SQLSMALLINT length = 0;
        // Starts as false, so a column counts as writable unless the driver reports an auto-unique
        // value for it.
        SQLLEN identity = SQL_FALSE;
        s.check(SQLColAttribute(s.handle(), SQLUSMALLINT(c), SQL_DESC_NAME, name, sizeof name, &length, nullptr),
            "SQLColAttribute");
        s.check(SQLColAttribute(s.handle(), SQLUSMALLINT(c), SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &identity),
            "SQLColAttribute");
        // Auto-unique (identity) columns are left out, so the server numbers those rows itself.
        if (identity != SQL_TRUE)
            out << QString::fromUtf8(reinterpret_cast<const char*>(name));
    }
    s.closeCursor();
    return out;
}

// A value as the text a server converts from.
QByteArray text(const QVariant& v)
{
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8();
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? "1" : "0";
    return v.toString().toUtf8();
}

// One batch of rows, column by column, bound as the parameters of a
// prepared insert and sent at once.
void sendBatch(db::Statement& insert, const std::vector<std::vector<QVariant>>& rows, int columns)
{
    // n is the parameter-set size: one set per row of the batch.
    const auto n = SQLULEN(rows.size());
    std::vector<std::vector<char>> buffers;
    buffers.resize(std::size_t(columns));
    std::vector<std::vector<SQLLEN>> indicators(std::size_t(columns), std::vector<SQLLEN>(rows.size()));
    // Widths start at 1 so a column whose values are all NULL still gets a buffer that is not
    // empty.
    std::vector<SQLLEN> widths(std::size_t(columns), 1);
    std::vector<std::vector<QByteArray>> texts(std::size_t(columns), std::vector<QByteArray>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < std::size_t(columns); ++c)
            if (!rows[r][c].isNull()) {
                texts[c][r] = text(rows[r][c]);
                // A column's slot width is its longest text plus a terminator; texts "ab" and
                // "abcd" give width 5, so row r starts at byte 5·r.
                widths[c] = std::max(widths[c], SQLLEN(texts[c][r].size() + 1));
            }
    for (std::size_t c = 0; c < std::size_t(columns); ++c) {
        // One zeroed buffer per column, with rows laid end to end at the column's width, so
        // shorter texts stay terminated.
        buffers[c].assign(std::size_t(widths[c]) * rows.size(), '\0');
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows[r][c].isNull()) {
                // A NULL value leaves its slot zeroed and is marked only through its indicator.
                indicators[c][r] = SQL_NULL_DATA;
                continue;
            }
            std::copy(texts[c][r].begin(), texts[c][r].end(), buffers[c].begin() + std::ptrdiff_t(r * std::size_t(widths[c])));
            // The indicator holds the text's length without the terminator.
            indicators[c][r] = SQLLEN(texts[c][r].size());
        }
        // Every value is bound as character text for the server to convert to the column's type;
        // parameter numbers start at 1.
        insert.bindParameter(SQLUSMALLINT(c + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, SQLULEN(widths[c]), 0,
            buffers[c].data(), widths[c], indicators[c].data());
    }
    // Statuses start as unused, so a row the driver never reached cannot pass as a success.
    std::vector<SQLUSMALLINT> status(rows.size(), SQL_PARAM_UNUSED);
    SQLULEN processed = 0;
    // Column-wise binding: each buffer bound above holds one column for all n rows, so all n rows
    // execute in one run.
    insert.setAttribute(SQL_ATTR_PARAM_BIND_TYPE, SQLULEN(SQL_PARAM_BIND_BY_COLUMN));
    insert.setAttribute(SQL_ATTR_PARAMSET_SIZE, n);
    insert.setAttribute(SQL_ATTR_PARAM_STATUS_PTR, static_cast<void*>(status.data()));
    insert.setAttribute(SQL_ATTR_PARAMS_PROCESSED_PTR, static_cast<void*>(&processed));
    insert.run();
    // Any results left by the insert are drained before the processed count and the statuses are
    // read.
    insert.drain();
    // Both checks turn a partial batch into a DbError that ends the upload.
    if (processed != n)
        throw db::DbError(QStringLiteral("HY000"), 0,
            QStringLiteral("The server took %1 of %2 rows of a batch").arg(processed).arg(n));
    for (const SQLUSMALLINT st : status)
        if (st != SQL_PARAM_SUCCESS && st != SQL_PARAM_SUCCESS_WITH_INFO)
            throw db::DbError(QStringLiteral("HY000"), 0, QStringLiteral("A row of a batch was refused by the server"));
}

} // namespace

QString remoteConnectionString(
    const QString& driver, const QString& server, const QString& database, const QString& login, const QString& password)
{
    // Each key=value pair ends in a semicolon, e.g. Provider=P;SERVER=S;Database=D;User
    // Id=L;Password=W;, with the values placed as given.
    return QStringLiteral("Provider=") + driver + QStringLiteral(";") + QStringLiteral("SERVER=") + server
        + QStringLiteral(";") + QStringLiteral("Database=") + database + QStringLiteral(";") + QStringLiteral("User Id=")
        + login + QStringLiteral(";") + QStringLiteral("Password=") + password + QStringLiteral(";");
}

Upload uploadToRemote(db::Connection& remote, db::Connection& local, const QString& database, Reporter& r)
{
    Upload out;
    // Only base tables of the local database count, so a local view does not satisfy the lookup
    // below.
    const QStringList localTables = firstColumn(local,
        QStringLiteral("SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE = 'BASE TABLE'"));
    // Tables go in the remote catalogue's order; each earlier table is already committed when a
    // later one fails.
    for (const QString& t : remoteTables(remote, database)) {
        r.step(t);
        r.letEventsRun();
        // The name is checked before it is spliced into SQL text below.
        db::requirePlainIdentifier(t);
        if (!localTables.contains(t, Qt::CaseInsensitive))
            throw Error(QStringLiteral("The upload stopped at the table %1: the local MobileApp has no such table. The "
                                       "tables before it were uploaded.")
                            .arg(t));
        // The local count is taken before the rows are read, and it is the figure the remote
        // growth must match.
        const qint64 rows = countOf(local, t);
        db::Command details;
        details.ActiveConnection = &remote;
        details.CommandText = QStringLiteral("sp_GetMobAccdetails");
        details.Execute();

        // Identity columns are excluded here, so the remote server numbers the uploaded rows.
        const QStringList columns = writableColumns(remote, t);
        db::Recordset source;
        source.Open(QStringLiteral("Select * from ") + t, local, db::adOpenStatic, db::adLockReadOnly);
        // The local field of each remote column (-1: the local table has none, so NULL).
        std::vector<int> from;
        // from and sent stay parallel: a remote column with no like-named local field is in
        // neither, so the INSERT leaves that column to the server.
        QStringList sent;
        for (const QString& c : columns)
            for (int i = 0; i < source.FieldCount(); ++i)
                if (source.FieldName(i).compare(c, Qt::CaseInsensitive) == 0) {
                    from.push_back(i);
                    sent << c;
                }
        // Everything from the before-count to the after-count runs inside this table's
        // transaction.
        db::Transaction transaction(remote);
        const qint64 before = countOf(remote, t);
        qint64 done = 0;
        // With no shared column, or no local rows, nothing is sent; a table with rows but no
        // shared column then fails the count check below.
        if (!sent.isEmpty() && rows > 0) {
            db::Statement insert(remote);
            insert.prepare(QStringLiteral("INSERT INTO ") + t + QStringLiteral(" (") + sent.join(u',')
                + QStringLiteral(") VALUES (") + QStringList(sent.size(), QStringLiteral("?")).join(u',')
                + QStringLiteral(")"));
            std::vector<std::vector<QVariant>> batch;
            // Sends the gathered rows, advances done and reports progress; an empty batch returns
            // at once, so the closing call adds nothing when the row count is a multiple of 250.
            const auto flush = [&] {
                if (batch.empty())
                    return;
                sendBatch(insert, batch, int(from.size()));
                done += qint64(batch.size());
                batch.clear();
                r.step(QStringLiteral("Table %1: %2 of %3 rows").arg(t).arg(done).arg(rows));
                r.progress(done, rows);
            };
            for (; !source.Eof(); source.MoveNext()) {
                std::vector<QVariant> row;
                for (int i : from)
                    row.push_back(source.Fields(i).Value);
                batch.push_back(std::move(row));
                if (int(batch.size()) == kBatchRows)
                    flush();
            }
            // Sends the last, partial batch.
            flush();
        }
        source.Close();
        const qint64 after = countOf(remote, t);
        // A remote table holding 10 rows that ends with 15 commits 5 local rows; ending with 14
        // rolls the table back and throws.
        if (after - before != rows) {
            transaction.Rollback();
            throw Error(QStringLiteral("The upload stopped at the table %1: it has %2 rows here, and the remote table "
                                       "took %3. That table was left as it was before; the tables before it were "
                                       "uploaded.")
                            .arg(t)
                            .arg(rows)
                            .arg(after - before));
        }
        transaction.Commit();
        // Records the local count, which equals the remote growth at this point.
        out.tables.append({t, rows});
    }
    return out;
}

RemoteTruncate truncateRemote(db::Connection& remote, const QString& database, Reporter& r)
{
    RemoteTruncate out;
    // The in-out parameters bring back the generated password and its encoded form, read right
    // after Execute.
    db::Command generate;
    generate.ActiveConnection = &remote;
    generate.CommandText = QStringLiteral("sp_GeneratePassword");
    generate.Append(generate.CreateParameter(QStringLiteral("len"), db::adInteger, db::adParamInput, 8, 8));
    generate.Append(generate.CreateParameter(QStringLiteral("output"), db::adVarChar, db::adParamInputOutput, 50, QString()));
    generate.Append(generate.CreateParameter(QStringLiteral("enoutput"), db::adVarChar, db::adParamInputOutput, 200, QString()));
    generate.Execute();
    out.password = generate.Parameters(QStringLiteral("Output")).Value.toString();
    out.encoded = generate.Parameters(QStringLiteral("enoutput")).Value.toString();
    // The table list is read whole before the transaction opens.
    const QStringList tables = remoteTables(remote, database);
    db::Transaction transaction(remote);
    for (const QString& t : tables) {
        db::requirePlainIdentifier(t);
        r.step(t);
        // Each table is named as a step before its delete; a negative affected-row count is
        // recorded as 0.
        out.emptied.append({t, std::max(0L, remote.Execute(QStringLiteral("DELETE FROM ") + t))});
    }
    // A failing DELETE throws before this point, so Commit runs only after every table was
    // emptied.
    transaction.Commit();
    return out;
}

} // namespace dbmaint::procedures
