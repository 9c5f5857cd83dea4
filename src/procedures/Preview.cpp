/*
 * Runs an update dry, without writing to the server's tables or the data folder. It collects
 * everything the update would read into an indented CR LF text report and a Preview of counts and
 * obstacles. previewUpdate walks the stages in order: users, application archive, database files
 * and space, scripts, copy plan, swap names. Each reason the update would stop goes through one
 * lambda into both the report and the obstacle list. Scripts reach the server only on a separate
 * connection in parse-only mode, and only after a probe shows the server honours it.
 */
#include "procedures/Preview.h"

#include "common/Error.h"
#include "common/db/DbError.h"
#include "common/db/SqlText.h"
#include "common/files/Files.h"
#include "procedures/Install.h"
#include "procedures/MasterDatabase.h"
#include "procedures/ScriptRunner.h"
#include "procedures/ScriptSchema.h"

#include <QFileInfo>

namespace dbmaint::procedures {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
constexpr int kErrorsShown = 20; // per script
constexpr int kParseTimeout = 120; // seconds for the server to read one batch

// Negative sizes, such as SpaceNeed's -1 for a disk that cannot be asked, show as "unknown";
// otherwise the value is in binary megabytes, so 1572864 gives "1.5 MB".
QString size(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 MB").arg(double(bytes) / (1 << 20), 0, 'f', 1);
}

// The report's lines: headings at the margin, the rest indented.
class Report {
public:
    // A blank line goes before each heading.
    void heading(const QString& text) { lines_ << QString() << text; }
    // Four spaces per indent level; level 0 puts the line at the margin.
    void line(const QString& text, int indent = 1) { lines_ << QString(indent * 4, u' ') + text; }
    // Every line ends with CR LF, the last one included.
    QString text() const { return lines_.join(kCrLf) + kCrLf; }

private:
    QStringList lines_;
};

// Whether the server only reads the batches it is given under SET PARSEONLY
// ON. The probe names a column that cannot exist: run, it fails; only read,
// it passes. A server that ignores the option is never given the scripts.
bool honoursParseOnly(db::Connection& c)
{
    // Parse-only mode stays on for this connection afterwards, which is why the caller gives it a
    // connection of its own; a DbError from this statement goes to the caller.
    c.Execute(QStringLiteral("SET PARSEONLY ON"));
    try {
        c.Execute(QStringLiteral("SELECT missing.nothing FROM (SELECT 1 AS one) AS missing"));
        // A pass means the SELECT was only parsed, since running it would fail on the unknown
        // column.
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

struct ScriptCheck {
    // batches counts every batch read, checked those the server parsed, and errors those it
    // rejected; errorLines keeps the messages of the first rejections only.
    int batches = 0, checked = 0, errors = 0;
    qint64 lines = 0;
    QStringList errorLines;
};

// Reads a script's batches; gives each to `parser` (null: not sent) and to `schema` (may be null).
ScriptCheck checkScript(const QString& file, db::Connection* parser, ScriptSchema* schema, Reporter& r)
{
    ScriptCheck check;
    const ScriptRun run = forEachBatch(
        file,
        [&](const QString& batch, qint64 endLine) {
            // Every batch is counted and given to the schema even when no parser is given.
            ++check.batches;
            if (schema)
                schema->read(batch);
            if (!parser)
                return;
            try {
                parser->Execute(batch);
                ++check.checked;
            } catch (const db::DbError& e) {
                // Every rejection is counted, but only the first kErrorsShown are kept, each with
                // the line the batch ends on.
                ++check.errors;
                if (check.errorLines.size() < kErrorsShown)
                    check.errorLines << QStringLiteral("the batch ending at line %1: %2").arg(endLine).arg(e.what());
            }
        },
        [&] { r.letEventsRun(); });
    check.lines = run.lines;
    return check;
}

} // namespace

// Gives the verdict line, then each obstacle, then a blank line and the copy and script counts.
QString Preview::summary() const
{
    QStringList lines;
    lines << (obstacles.isEmpty() ? QStringLiteral("The update would run.")
                                  : QStringLiteral("The update would not run:"));
    lines << obstacles;
    lines << QString()
          << QStringLiteral("Tables copied: %1 (%2 rows); skipped: %3")
                 .arg(tablesCopied)
                 .arg(rowsCopied)
                 .arg(tablesSkipped)
          << QStringLiteral("Script batches: %1, read by the server without running: %2, not readable: %3")
                 .arg(batchesRead)
                 .arg(batchesChecked)
                 .arg(batchErrors);
    return lines.join(kCrLf);
}

Preview previewUpdate(db::Connection& main, const PreviewRequest& q, Reporter& r)
{
    Preview result;
    Report report;
    // Each obstacle goes both into the result and, as a line, into the report, so the two lists
    // match.
    const auto stop = [&](const QString& why) {
        result.obstacles << why;
        report.line(QStringLiteral("Would stop the update: ") + why);
    };
    const QString live = q.live.trimmed();
    // The name is spliced into the catalogue queries; one that is not a plain identifier throws
    // before anything is read.
    db::requirePlainIdentifier(live);
    report.line(QStringLiteral("Preview of the update of %1 at %2 (nothing is changed)").arg(live, logStamp(q.at)), 0);
    for (const QString& line : q.heading)
        report.line(line);
    // The caller's own refusals come first among the obstacles.
    for (const QString& why : q.refusals)
        stop(why);

    r.status(QStringLiteral("Preview: users"));
    r.letEventsRun();
    report.heading(QStringLiteral("Users of ") + live);
    const QList<DatabaseUser> users = databaseUsers(main, live);
    // Any user of the live database is an obstacle; the users' text is split into lines so that
    // each one is indented.
    if (users.isEmpty()) {
        report.line(QStringLiteral("No User Found Using Database ..."));
    } else {
        for (const QString& line : usersText(users).split(kCrLf, Qt::SkipEmptyParts))
            report.line(line);
        stop(QStringLiteral("Users Found Using Database Can not Install Updates"));
    }

    if (!q.productFolder.isEmpty()) {
        report.heading(QStringLiteral("Application"));
        // The archive's path is a plain concatenation, so the product folder must end with a
        // separator.
        const QString archive = q.productFolder + QStringLiteral("ZEPHRA09.ZIP");
        if (!QFileInfo::exists(archive)) {
            stop(QStringLiteral("ZIP File Not Found,Retry (%1)").arg(archive));
        } else {
            try {
                const QList<files::ArchiveFile> inside = files::archiveFiles(archive);
                qint64 total = 0;
                bool program = false;
                for (const files::ArchiveFile& f : inside) {
                    total += f.size;
                    // Only an entry whose whole path is ZEPHRA09.EXE, in any case, counts; one
                    // inside a subfolder does not.
                    program = program || f.path.compare(QLatin1String("ZEPHRA09.EXE"), Qt::CaseInsensitive) == 0;
                }
                report.line(QStringLiteral("%1 holds %2 files (%3), unpacked into %4")
                                .arg(archive)
                                .arg(inside.size())
                                .arg(size(total), q.productFolder));
                for (const files::ArchiveFile& f : inside)
                    report.line(QStringLiteral("%1 (%2 bytes)").arg(f.path).arg(f.size), 2);
                if (!program)
                    stop(QStringLiteral("the archive holds no ZEPHRA09.EXE"));
                else if (QFileInfo::exists(q.productFolder + QStringLiteral("ZEPHRA09.EXE")))
                    report.line(QStringLiteral("The present ZEPHRA09.EXE would be kept as OLDEXE/ZEPHRA09%1.EXE")
                                    .arg(q.at.toString(QStringLiteral("ddMMyyHHmm"))));
            } catch (const Error& e) {
                // An archive that cannot be listed becomes an obstacle instead of ending the
                // preview.
                stop(e.what());
            }
        }
    }

    if (q.database) {
        r.status(QStringLiteral("Preview: database"));
        r.letEventsRun();
        report.heading(QStringLiteral("Database ") + live);
        // planUpdate gets a Reporter of its own, so its messages do not reach r; a missing
        // database is recorded here as an obstacle instead.
        Reporter quiet;
        const auto plan = planUpdate(main, live, q.at, quiet, UpdateStyle::Install);
        if (!plan) {
            stop(QStringLiteral("Original Database") + live + QStringLiteral(" Not Found.."));
        } else {
            report.line(QStringLiteral("Data file: %1 (%2), logical name %3")
                            .arg(plan->dataPath, size(QFileInfo(plan->dataPath).size()), plan->dataLogical));
            report.line(QStringLiteral("Log file: %1 (%2), logical name %3")
                            .arg(plan->logPath, size(QFileInfo(plan->logPath).size()), plan->logLogical));
            report.line(q.backupFolder.isEmpty() ? QStringLiteral("Backup: skipped")
                                                 : QStringLiteral("Backup: into ") + q.backupFolder);
            // The space is reported whatever its value; whether it is enough is judged by
            // checkUpdatePossible below.
            const SpaceNeed space = spaceNeeded(*plan, q.backupFolder);
            report.line(QStringLiteral("Space: %1 free on the disk of %2; the update needs %3 there (%4)")
                            .arg(size(space.available), plan->dataFolder, size(space.needed),
                                space.backupHere ? QStringLiteral("the rebuilt database and the backup")
                                                 : QStringLiteral("the rebuilt database")));
            try {
                checkUpdatePossible(main, *plan, q.backupFolder);
                report.line(QStringLiteral("Checks before the update: passed"));
            } catch (const Refusal& e) {
                stop(e.what());
            }
        }

        // The scripts, read here and by the server without running them.
        r.status(QStringLiteral("Preview: scripts"));
        r.letEventsRun();
        report.heading(QStringLiteral("Scripts"));
        // A connection of its own, so that the main one never stays in parse-only mode.
        db::Connection parser;
        // Same server and login as main, but each batch gets kParseTimeout seconds.
        parser.ConnectionString = main.ConnectionString;
        parser.ConnectionTimeout = main.ConnectionTimeout;
        parser.CommandTimeout = kParseTimeout;
        // This is the reason shown when the probe finds that the server runs batches; it is
        // replaced when the connection does not open.
        QString notGiven = QStringLiteral("; not given to the server, which runs batches even under SET PARSEONLY");
        bool parsing = false;
        try {
            parser.Open();
            // parsing stays false both when the probe fails and when the connection does not open,
            // and then no batch is sent to the server.
            parsing = honoursParseOnly(parser);
        } catch (const db::DbError& e) {
            notGiven = QStringLiteral("; not given to the server (a second connection did not open: %1)").arg(e.what());
        }
        ScriptSchema schema;
        bool scriptsRead = true;
        for (const QString& file : {q.tablesScript, q.proceduresScript}) {
            const QString name = QFileInfo(file).fileName();
            try {
                const ScriptCheck check
                    = checkScript(file, parsing ? &parser : nullptr, file == q.tablesScript ? &schema : nullptr, r);
                result.batchesRead += check.batches;
                result.batchesChecked += check.checked;
                result.batchErrors += check.errors;
                QString line
                    = QStringLiteral("%1: %2 batches in %3 lines").arg(name).arg(check.batches).arg(check.lines);
                if (!parsing)
                    line += notGiven;
                else if (check.errors == 0)
                    line += QStringLiteral("; the server read every batch without running it");
                else
                    line += QStringLiteral("; the server cannot read %1 of them").arg(check.errors);
                report.line(line);
                for (const QString& error : check.errorLines)
                    report.line(error, 2);
                // errorLines stops at kErrorsShown and the rest is given as a count, so 27 errors
                // give 20 lines and "and 7 more".
                if (check.errors > kErrorsShown)
                    report.line(QStringLiteral("and %1 more").arg(check.errors - kErrorsShown), 2);
                if (check.errors > 0)
                    stop(QStringLiteral("%1 has batches the server cannot read").arg(name));
            } catch (const Error& e) {
                // A script that cannot be read leaves the schema incomplete, so the copy plan
                // below is skipped.
                scriptsRead = false;
                stop(e.what());
            }
        }
        // Closed only when open, since the Open call may have failed.
        if (parser.State() == db::adStateOpen)
            parser.Close();

        // The copy, table by table, into the schema the table script makes.
        r.status(QStringLiteral("Preview: copy plan"));
        r.letEventsRun();
        if (scriptsRead) {
            report.heading(QStringLiteral("New schema: %1 tables from %2")
                               .arg(schema.tables().size())
                               .arg(QFileInfo(q.tablesScript).fileName()));
            const QStringList tables = liveTables(main, live, q.variant.tablesByName);
            report.heading(QStringLiteral("Copy plan: %1 tables of %2").arg(tables.size()).arg(live));
            qint64 rows = 0, left = 0;
            r.progress(0, tables.size());
            for (qsizetype i = 0; i < tables.size(); ++i) {
                const QString& t = tables[i];
                // Rows of skipped tables add to `left`, the rows that would stay only in the kept
                // database.
                const qint64 n = liveRows(main, live, t);
                const TablePlan plan = planTable(main, t, schema);
                if (plan.copied()) {
                    rows += n;
                    ++result.tablesCopied;
                    report.line(
                        QStringLiteral("%1: %2 rows copied; columns %3").arg(t).arg(n).arg(plan.shared.join(u',')));
                    if (!plan.numbered.isEmpty())
                        report.line(QStringLiteral("numbered by the new table: ") + plan.numbered.join(u','), 2);
                    if (!plan.dropped.isEmpty())
                        report.line(QStringLiteral("not in the new table, left in the kept database: ")
                                + plan.dropped.join(u','),
                            2);
                } else {
                    left += n;
                    ++result.tablesSkipped;
                    report.line(QStringLiteral("%1: %2 rows, skipped: %3").arg(t).arg(n).arg(plan.skipped));
                }
                r.progress(i + 1, tables.size());
                r.letEventsRun();
            }
            QStringList added;
            // Tables the new schema makes but the live database lacks, compared regardless of
            // case, start empty after the copy.
            for (const QString& t : schema.tables())
                if (!tables.contains(t, Qt::CaseInsensitive))
                    added << t;
            if (!added.isEmpty())
                report.line(QStringLiteral("New tables, empty after the copy: ") + added.join(u','));
            report.line(
                QStringLiteral("%1 rows would be copied; %2 rows stay only in the kept database").arg(rows).arg(left));
            result.rowsCopied = rows;
        }

        // The swap names need the plan, so they are left out when the live database was not found.
        if (plan) {
            report.heading(QStringLiteral("Swap"));
            report.line(QStringLiteral("%1 is renamed %2 and detached; its files are kept as %3 and %4")
                            .arg(live, plan->kept(), plan->keptDataFile, plan->keptLogFile));
            report.line(
                QStringLiteral("%1 is built in %2 and %3, its files moved to %4 and %5, and attached as %6")
                    .arg(plan->target.name, plan->newDataFile, plan->newLogFile, plan->dataPath, plan->logPath, live));
        }
    }

    // The verdict is repeated at the end, with its obstacles, after every stage's lines.
    report.heading(result.obstacles.isEmpty() ? QStringLiteral("The update would run.")
                                              : QStringLiteral("The update would not run:"));
    for (const QString& why : result.obstacles)
        report.line(why);
    result.text = report.text();
    // Clears the status line; the report goes back in the result's text.
    r.status(QString());
    return result;
}

} // namespace dbmaint::procedures
