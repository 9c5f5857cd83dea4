#pragma once

#include "common/Error.h"
#include "common/db/Connection.h"
#include "procedures/MasterDatabase.h"
#include "procedures/Reporter.h"

#include <functional>
#include <memory>

namespace dbmaint::procedures {

// A swap that stopped part-way. The description names the step, the server's
// message, what was put back, and where every database and file is now;
// manualSteps() are the commands that finish or undo it by hand.
class SwapFailed : public Error {
public:
    SwapFailed(const QString& description, QString manual)
        : Error(description)
        , manual_(std::move(manual))
    {
    }
    const QString& manualSteps() const { return manual_; }

private:
    QString manual_;
};

// Opens a new connection to the server of the update (for putting things
// back when the swap's own connections are broken).
using ServerConnector = std::function<std::unique_ptr<db::Connection>()>;

// Swaps the rebuilt ZephraMaster in under the live database's name and files:
// the live database single-user, renamed to its kept name, detached, its files
// renamed to the kept names; ZephraMaster single-user, renamed to the live
// name, detached, its files moved to the live paths and attached there
// multi-user; the old database attached under its kept name and detached
// again. `main` is on the live database, `master` on ZephraMaster.
//
// Each step is reported before it runs. When a step fails before the rebuilt
// database is attached under the live name, the steps done are undone in
// reverse (the live database back under its name, on its files, multi-user);
// after that point the swap is finished as far as it can be. Either way a
// SwapFailed names the state and carries the commands to finish or undo by
// hand.
void swapDatabases(db::Connection& main, db::Connection& master, const UpdatePlan& plan, Reporter& reporter,
    UpdateStyle style, const ServerConnector& connectServer);

// Moves (renames) a file; across disks, copied then removed. Never replaces a
// file. Throws files::FileError.
void MoveFileTo(const QString& source, const QString& target);

// Tests: called with the step's number (0 on) before each step of the swap,
// so that a fault can be put in its way.
void setSwapFaultForTests(std::function<void(int step)> fault);

} // namespace dbmaint::procedures
