/*
 * Carries out the database swap as an ordered list of steps, each pairing an action with an
 * optional undo and the commands a person would type for both. swapDatabases builds all fifteen
 * steps, then runs them in order on the two given connections. The index of a failing step decides
 * what happens next: either the finished steps are undone in reverse on a fresh connection, or the
 * rest is left to finish by hand. describe reports which databases and files exist afterwards, and
 * the result leaves in a SwapFailed. MoveFileTo serves the file steps, and a static test hook can
 * interrupt any step.
 */
#include "procedures/Swap.h"

#include "common/db/Recordset.h"
#include "common/db/SqlText.h"
#include "common/files/FileError.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <vector>

namespace dbmaint::procedures {

namespace {

// A function-local static shared by setSwapFaultForTests and the step loop; it stays empty unless
// a test sets it.
std::function<void(int)>& swapFault()
{
    static std::function<void(int)> fault;
    return fault;
}

QString quoted(const QString& path)
{
    return QStringLiteral("'") + db::sqlText(path) + QStringLiteral("'");
}

// One step of the swap: what it does, and what puts it back.
struct Step {
    // Status and log text are used only under UpdateStyle::Install and only when status is not
    // empty; the steps that leave it empty run unannounced.
    QString status; // the install's status line ("" for none)
    QString logText; // the install's log line
    // Quoted when the swap stops at this step, and listed when the rest is left to run by hand.
    QString manual; // the step as a command a person can run
    std::function<void()> run;
    QString undoManual; // "" when the step needs no undoing
    // Given the fresh recovery connection, not the one run used, so the undo lambdas copy their
    // values instead of capturing by reference.
    std::function<void(db::Connection&)> undo;
};

// Lists each of the live, kept and rebuilt names found in sys.databases with its state, user
// access and files in file_id order, e.g. "database X: ONLINE, SINGLE_USER, on a.mdf and a.ldf",
// then which of the six planned paths exist on disk. A null connection or a failed query leaves a
// note in place of the database lines, and the file lines still follow.
QString describe(db::Connection* c, const UpdatePlan& p)
{
    QStringList lines;
    if (c) {
        try {
            db::Recordset rs;
            rs.Open(QStringLiteral("SELECT name, state_desc, user_access_desc FROM sys.databases WHERE name IN ('")
                    + db::sqlText(p.live) + QStringLiteral("','") + db::sqlText(p.kept())
                    + QStringLiteral("','ZephraMaster')"),
                *c);
            for (; !rs.Eof(); rs.MoveNext()) {
                const QString name = rs.Fields(0).Value.toString();
                QStringList files;
                db::Recordset f;
                f.Open(QStringLiteral("SELECT physical_name FROM sys.master_files WHERE database_id = DB_ID(N'")
                        + db::sqlText(name) + QStringLiteral("') ORDER BY file_id"),
                    *c);
                for (; !f.Eof(); f.MoveNext())
                    files << f.Fields(0).Value.toString();
                lines << QStringLiteral("database %1: %2, %3, on %4")
                             .arg(name, rs.Fields(1).Value.toString(), rs.Fields(2).Value.toString(),
                                 files.join(QStringLiteral(" and ")));
            }
        } catch (const Error& e) {
            lines << QStringLiteral("(the server could not be asked: %1)").arg(e.description());
        }
    } else {
        lines << QStringLiteral("(the server could not be reached to ask which databases it has)");
    }
    QStringList present, absent;
    for (const QString& f : {p.dataPath, p.logPath, p.keptDataFile, p.keptLogFile, p.newDataFile, p.newLogFile})
        (QFileInfo::exists(f) ? present : absent) << f;
    lines << QStringLiteral("files present: ") + (present.isEmpty() ? QStringLiteral("none") : present.join(QStringLiteral(", ")));
    if (!absent.isEmpty())
        lines << QStringLiteral("files absent: ") + absent.join(QStringLiteral(", "));
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace

// An empty function switches the hook off, since the loop calls it only when it is set.
void setSwapFaultForTests(std::function<void(int step)> fault)
{
    swapFault() = std::move(fault);
}

namespace {

// A move across disks: the file copied in large blocks under the new name,
// which must not exist yet, flushed to the disk and closed; only then the source removed. A
// failure removes what was written and keeps the source. (QFile::rename's
// own fallback copies in small blocks and removes the source before the
// copy's last block is written.)
void copyThenRemove(const QString& source, const QString& target)
{
    const auto fail = [&](const QString& why) {
        return files::FileError(QStringLiteral("Cannot move %1 to %2: %3").arg(source, target, why));
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw fail(in.errorString());
    QFile out(target);
    // NewOnly fails the open if the target already exists, so the cleanup below only ever removes
    // a file this call created.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw fail(out.errorString());
    QString error;
    // One reused 1 MiB buffer (1 << 20 = 1,048,576 bytes).
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        // read gives 0 at the end of the file and -1 on error; both end the loop, but only -1
        // records an error.
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0)
            error = in.errorString();
        if (n <= 0)
            break;
        // A short write, as on a full disk, stops the copy before the source is touched.
        if (out.write(block.constData(), n) != n) {
            error = out.errorString();
            break;
        }
    }
    // The copy reaches the disk before the only other copy is removed: a
    // power cut right after the move must not cost the database.
    if (error.isEmpty() && ::fsync(out.handle()) != 0)
        error = QStringLiteral("the copy cannot be written to the disk: ") + QString::fromLocal8Bit(std::strerror(errno));
    out.close();
    if (error.isEmpty() && out.error() != QFileDevice::NoError)
        error = out.errorString();
    in.close();
    if (error.isEmpty()) {
        out.setPermissions(in.permissions());
        // If the source cannot be removed, the copy is removed as well, so one file remains, at
        // the source path.
        if (!in.remove())
            error = QStringLiteral("the source cannot be removed: ") + in.errorString();
    }
    if (!error.isEmpty()) {
        out.remove();
        throw fail(error);
    }
}

} // namespace

void MoveFileTo(const QString& source, const QString& target)
{
    // QFileInfo::exists follows links, so a link to a missing file would look absent; isSymLink
    // refuses that case too.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        throw files::FileError(QStringLiteral("Cannot move %1 to %2: the target exists").arg(source, target));
    // The file is copied only when both parent folders' storage is known and the devices differ.
    // Otherwise QFile::rename moves it, which does not overwrite an existing file.
    const QStorageInfo from(QFileInfo(source).absolutePath()), to(QFileInfo(target).absolutePath());
    if (from.isValid() && to.isValid() && from.device() != to.device()) {
        copyThenRemove(source, target);
        return;
    }
    QFile file(source);
    if (!file.rename(target))
        throw files::FileError(QStringLiteral("Cannot move %1 to %2: %3").arg(source, target, file.errorString()));
}

void swapDatabases(db::Connection& main, db::Connection& master, const UpdatePlan& p, Reporter& r,
    UpdateStyle style, const ServerConnector& connectServer)
{
    // live goes unquoted into every statement below, after db::requirePlainIdentifier has been
    // given it.
    const QString live = p.live, kept = p.kept();
    db::requirePlainIdentifier(live);
    // The four attach commands are: the live name on the live paths (the final attach) and the
    // kept name on the kept files (the last steps). The other two are undos: the kept name on the
    // original paths (the old database's detach) and the live name on the rebuilt files where they
    // were made (the rebuilt database's detach).
    const QString attachLive = QStringLiteral("sp_ATTACH_DB ") + live + QStringLiteral(",") + quoted(p.dataPath)
        + QStringLiteral(",") + quoted(p.logPath);
    const QString attachKeptNew = QStringLiteral("sp_ATTACH_DB ") + kept + QStringLiteral(",") + quoted(p.keptDataFile)
        + QStringLiteral(",") + quoted(p.keptLogFile);
    const QString attachKeptOld = QStringLiteral("sp_ATTACH_DB ") + kept + QStringLiteral(",") + quoted(p.dataPath)
        + QStringLiteral(",") + quoted(p.logPath);
    const QString attachRebuilt = QStringLiteral("sp_ATTACH_DB ") + live + QStringLiteral(",") + quoted(p.newDataFile)
        + QStringLiteral(",") + quoted(p.newLogFile);
    const auto mv = [](const QString& from, const QString& to) {
        return QStringLiteral("mv '%1' '%2'").arg(from, to);
    };

    // Vector order is run order and, read backwards, undo order; indexes 0 to 14 are what the test
    // hook and attached refer to.
    std::vector<Step> steps;
    // Run actions capture by reference, which holds because all steps run before this function
    // returns.
    steps.push_back({QStringLiteral("Setting Single UserMode Database... ") + live,
        QStringLiteral("\r\n") + stampedLine(QStringLiteral(" Setting Single UserMode Database... ") + live),
        QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" SET SINGLE_USER WITH ROLLBACK IMMEDIATE "),
        [&] { main.Execute(QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" SET SINGLE_USER WITH ROLLBACK IMMEDIATE ")); },
        QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" SET MULTI_USER"),
        [=](db::Connection& c) { c.Execute(QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" SET MULTI_USER")); }});
    steps.push_back({QStringLiteral("Renaming Databse ") + live + QStringLiteral(" to ") + kept,
        stampedLine(QStringLiteral(" Renaming Databse ") + live + QStringLiteral(" to ") + kept),
        QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" MODIFY NAME=") + kept,
        [&] { main.Execute(QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" MODIFY NAME=") + kept); },
        QStringLiteral("ALTER DATABASE ") + kept + QStringLiteral(" MODIFY NAME=") + live,
        [=](db::Connection& c) { c.Execute(QStringLiteral("ALTER DATABASE ") + kept + QStringLiteral(" MODIFY NAME=") + live); }});
    // main is still inside the renamed database, so it switches to master before detaching it.
    steps.push_back({QStringLiteral("Detaching Databse ") + kept,
        stampedLine(QStringLiteral(" Detaching Databse ") + kept),
        QStringLiteral("USE MASTER; sp_detach_db ") + kept,
        [&] {
            main.Execute(QStringLiteral("USE MASTER"));
            main.Execute(QStringLiteral("sp_detach_db ") + kept);
        },
        attachKeptOld, [=](db::Connection& c) { c.Execute(attachKeptOld); }});
    // The old files move only after the detach; their undo returns each file before the kept
    // database is reattached on the original paths.
    steps.push_back({{}, {}, mv(p.dataPath, p.keptDataFile), [=] { MoveFileTo(p.dataPath, p.keptDataFile); },
        mv(p.keptDataFile, p.dataPath), [=](db::Connection&) { MoveFileTo(p.keptDataFile, p.dataPath); }});
    steps.push_back({{}, {}, mv(p.logPath, p.keptLogFile), [=] { MoveFileTo(p.logPath, p.keptLogFile); },
        mv(p.keptLogFile, p.logPath), [=](db::Connection&) { MoveFileTo(p.keptLogFile, p.logPath); }});
    steps.push_back({QStringLiteral("Setting New Genrated ZephraMaster to Single User for Renaming"),
        stampedLine(QStringLiteral(" Setting New Genrated ZephraMaster to Single User for Renaming...")),
        QStringLiteral("ALTER DATABASE ZephraMaster SET SINGLE_USER WITH ROLLBACK IMMEDIATE "),
        [&] { master.Execute(QStringLiteral("ALTER DATABASE ZephraMaster SET SINGLE_USER WITH ROLLBACK IMMEDIATE ")); },
        QStringLiteral("ALTER DATABASE ZephraMaster SET MULTI_USER"),
        [](db::Connection& c) { c.Execute(QStringLiteral("ALTER DATABASE ZephraMaster SET MULTI_USER")); }});
    steps.push_back({QStringLiteral("Renamed New ZEPHRAMaster to ") + live,
        stampedLine(QStringLiteral(" Renamed New ZEPHRAMaster to... ") + live),
        QStringLiteral("ALTER DATABASE ZephraMaster MODIFY NAME=") + live,
        [&] { master.Execute(QStringLiteral("ALTER DATABASE ZephraMaster MODIFY NAME=") + live); },
        QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" MODIFY NAME=ZephraMaster"),
        [=](db::Connection& c) { c.Execute(QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" MODIFY NAME=ZephraMaster")); }});
    // This step has no undo, so putting back passes over it.
    steps.push_back({QStringLiteral("Detaching ") + live + QStringLiteral(" for Renaming MDF & LDF Files"),
        stampedLine(QStringLiteral(" Detaching ") + live + QStringLiteral(" for Renaming MDF & LDF Files")),
        QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" SET SINGLE_USER WITH ROLLBACK IMMEDIATE ; ENABLE TRIGGER ALL ON DATABASE"),
        [&] {
            master.Execute(QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" SET SINGLE_USER WITH ROLLBACK IMMEDIATE "));
            master.Execute(QStringLiteral("ENABLE TRIGGER ALL ON DATABASE"));
        },
        {}, {}});
    // Undone by attaching the rebuilt database under the live name on its own files, which the
    // undo of the next two moves has already returned there.
    steps.push_back({{}, {}, QStringLiteral("USE MASTER; sp_Detach_db ") + live,
        [&] {
            master.Execute(QStringLiteral("USE MASTER"));
            master.Execute(QStringLiteral("sp_Detach_db ") + live);
        },
        attachRebuilt, [=](db::Connection& c) { c.Execute(attachRebuilt); }});
    steps.push_back({QStringLiteral("Copying MDF & LDF Files"), stampedLine(QStringLiteral(" Copying MDF & LDF Files")),
        mv(p.newDataFile, p.dataPath), [=] { MoveFileTo(p.newDataFile, p.dataPath); }, mv(p.dataPath, p.newDataFile),
        [=](db::Connection&) { MoveFileTo(p.dataPath, p.newDataFile); }});
    steps.push_back({{}, {}, mv(p.newLogFile, p.logPath), [=] { MoveFileTo(p.newLogFile, p.logPath); },
        mv(p.logPath, p.newLogFile), [=](db::Connection&) { MoveFileTo(p.logPath, p.newLogFile); }});
    // Once this step has run the rebuilt database is the live one: what
    // follows is finished, never undone.
    const int attached = int(steps.size());
    // This is index 11, the value of attached: a failure here is still undone, because this attach
    // did not happen; from index 12 on nothing is undone.
    steps.push_back({QStringLiteral("Attaching ...") + live + QStringLiteral(" Setting MultiUser Properties"),
        stampedLine(QStringLiteral(" Attaching ...") + live + QStringLiteral(" Setting MultiUser Properties")),
        QStringLiteral("USE MASTER; ") + attachLive,
        [&] {
            main.Execute(QStringLiteral("USE MASTER"));
            main.Execute(attachLive);
        },
        {}, {}});
    steps.push_back({{}, {}, QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" SET MULTI_USER"),
        [&] { main.Execute(QStringLiteral("ALTER DATABASE ") + live + QStringLiteral(" SET MULTI_USER")); }, {}, {}});
    // The old database, now on the kept files, is attached under the kept name and detached again
    // by the next step.
    steps.push_back({QStringLiteral("De-Attaching ...") + kept, stampedLine(QStringLiteral(" Attaching ...") + kept),
        attachKeptNew, [&] { main.Execute(attachKeptNew); }, {}, {}});
    steps.push_back({{}, {}, QStringLiteral("USE MASTER; sp_detach_db ") + kept,
        [&] {
            main.Execute(QStringLiteral("USE MASTER"));
            main.Execute(QStringLiteral("sp_detach_db ") + kept);
        },
        {}, {}});

    // i lives outside the loop so the handler knows which step threw; the throw happens before
    // ++i.
    int i = 0;
    try {
        for (; i < int(steps.size()); ++i) {
            const Step& s = steps[std::size_t(i)];
            if (style == UpdateStyle::Install && !s.status.isEmpty()) {
                r.status(s.status);
                r.log(s.logText);
            }
            r.letEventsRun();
            // The hook runs before the step; an Error from it makes this index fail without the
            // step having run.
            if (swapFault())
                swapFault()(i);
            s.run();
        }
    } catch (const Error& e) {
        const Step& failed = steps[std::size_t(i)];
        QString what = QStringLiteral("The swap of the databases stopped at \"%1\": %2").arg(failed.manual, e.description());
        QStringList manual;
        // Every undo and the final report use a new connection switched to master, since main and
        // master may be what broke; if it cannot be made, fresh stays empty.
        std::unique_ptr<db::Connection> fresh;
        try {
            fresh = connectServer();
            fresh->Execute(QStringLiteral("USE MASTER"));
        } catch (const Error&) {
            fresh.reset();
        }
        // Example: a failure at index 9 undoes 8, 6, 5, 4, 3, 2, 1 and 0 in that order, skipping
        // 7, which has no undo; the failed step itself is never undone.
        if (i <= attached) {
            // Put the live database back: the steps done, undone in reverse.
            for (db::Connection* c : {&main, &master})
                try {
                    c->Execute(QStringLiteral("USE MASTER"));
                } catch (const Error&) {
                }
            QStringList notUndone;
            int j = i - 1;
            // j stops at the first undo that throws; without a fresh connection that is the first
            // step that has an undo.
            for (; j >= 0; --j) {
                const Step& s = steps[std::size_t(j)];
                if (!s.undo)
                    continue;
                try {
                    if (!fresh)
                        throw Error(QStringLiteral("the server cannot be reached"));
                    s.undo(*fresh);
                } catch (const Error& u) {
                    what += QStringLiteral("\r\nPutting it back stopped at \"%1\": %2").arg(s.undoManual, u.description());
                    break;
                }
            }
            // j below zero means every undo ran, including when i is 0 and nothing needed undoing;
            // the SwapFailed then carries no manual steps.
            if (j < 0) {
                what += QStringLiteral("\r\nThe database %1 was put back as it was; ZephraMaster is left for inspection.")
                            .arg(live);
            } else {
                // The failed undo heads this list, followed by the earlier undoable steps, in the
                // order to run them.
                for (; j >= 0; --j)
                    if (steps[std::size_t(j)].undo)
                        notUndone << steps[std::size_t(j)].undoManual;
                manual << QStringLiteral("To put the database %1 back by hand, in this order:").arg(live) << notUndone;
                QStringList finish;
                for (int k = i; k < int(steps.size()); ++k)
                    finish << steps[std::size_t(k)].manual;
                manual << QStringLiteral("(or, to finish the update instead, undo nothing and run:)") << finish;
            }
        } else {
            manual << QStringLiteral("The rebuilt database is %1 now. To finish the update by hand, in this order:").arg(live);
            for (int k = i; k < int(steps.size()); ++k)
                manual << steps[std::size_t(k)].manual;
        }
        what += QStringLiteral("\r\nNow:\r\n") + describe(fresh.get(), p);
        r.log(stampedLine(QStringLiteral(" ") + what));
        if (!manual.isEmpty())
            r.log(manual.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        // Both texts are logged before the throw, so the log keeps them whatever the caller does
        // with the exception.
        throw SwapFailed(what, manual.join(QStringLiteral("\r\n")));
    }
}

} // namespace dbmaint::procedures
