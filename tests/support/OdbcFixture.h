#pragma once

// One ODBC configuration per test program (unixODBC keeps the configuration
// folder it first finds): a local tsqlite instance whose machine is this
// computer and a "remote" one on another machine, with data sources for both,
// one on master and one on a server that does not exist.
#include "common/platform/ComputerName.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

namespace odbc_fixture {

inline int shell(const QString& command)
{
    return std::system(command.toLocal8Bit().constData());
}

struct Environment {
    QTemporaryDir tmp;
    QString root, odbcDir, local, remote;
    bool ok = false;

    Environment()
    {
        root = tmp.path();
        odbcDir = root + "/odbc";
        local = root + "/local";
        remote = root + "/remote";
        const QString admin = QStringLiteral(TSQLITE_ADMIN);
        const QString machine = dbmaint::platform::computerName();
        ok = shell(admin + " init " + local + " --server LOCALSRV --machine " + machine + " > /dev/null") == 0
            && shell(admin + " init " + remote + " --server REMOTESRV --machine OTHERMACH > /dev/null") == 0
            && shell(admin + " register " + odbcDir + " " + local + " " + remote + " > /dev/null") == 0
            && shell(admin + " dsn " + odbcDir + " zephra --server LOCALSRV --database ACC > /dev/null") == 0
            && shell(admin + " dsn " + odbcDir + " REMOTE --server REMOTESRV --database ACC > /dev/null") == 0
            && shell(admin + " dsn " + odbcDir + " MASTERDSN --server LOCALSRV --database master > /dev/null") == 0
            && shell(admin + " dsn " + odbcDir + " BROKEN --server NOWHERE > /dev/null") == 0;
        for (const QString& instance : {local, remote}) {
            QFile f(root + "/setup.sql");
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write("CREATE DATABASE ACC\nGO\nUSE ACC\nGO\nCREATE TABLE GlobalSetting(CurrentDBVersion numeric(18,4), "
                    "CurrentAppVersion numeric(18,4))\nINSERT INTO GlobalSetting VALUES(13.5, 5)\nGO\n");
            f.close();
            ok = ok && shell(admin + " sql " + instance + " < " + root + "/setup.sql > /dev/null") == 0;
        }
        qputenv("ODBCSYSINI", odbcDir.toUtf8());
        qputenv("ODBCINI", (root + "/user-odbc.ini").toUtf8());
        qputenv("DBMAINT_ROOT", (root + "/root").toUtf8());
    }
};

inline Environment& environment()
{
    static Environment e;
    return e;
}

} // namespace odbc_fixture
