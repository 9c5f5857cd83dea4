#pragma once

#include "common/db/Connection.h"
#include "procedures/Reporter.h"
#include "procedures/Swap.h"

#include <QString>

#include <functional>

namespace dbmaint::procedures {

// A move of a database's data and log file into another folder.
struct MovePlan {
    QString database;
    QString dataLogical, logLogical; // the files' logical names
    QString oldData, oldLog; // their present paths
    QString newFolder; // ends with a separator
    QString newDataName, newLogName; // the file names in the new folder
    QString newData() const { return newFolder + newDataName.trimmed(); }
    QString newLog() const { return newFolder + newLogName.trimmed(); }
};

// Whether the move can run to its end, before the database goes offline:
// the folder exists and can be written, no file of the new names is there,
// and its disk has room for both files when they cross disks. Throws Refusal.
void checkMovePossible(const MovePlan& plan);

// Moves the files: the database offline, both files registered under the new
// paths, both files moved, the database online. The move is done only when
// the server reports the database ONLINE on the new paths. When a step fails
// once the database is offline, the files are moved back, registered under
// their old paths again and the database brought online there; the Error
// thrown then says so, or names exactly what is where when that failed too.
// `connectServer` opens a new connection when the form's own broke.
void moveDatabaseFiles(db::Connection& connection, const MovePlan& plan, Reporter& reporter,
    const ServerConnector& connectServer);

// Tests: called with the step's number (0 on) before each step of the move.
void setMoveFaultForTests(std::function<void(int step)> fault);

} // namespace dbmaint::procedures
