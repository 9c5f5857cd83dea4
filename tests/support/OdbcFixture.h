#pragma once

// One ODBC configuration per test program (unixODBC keeps the configuration
// folder it first finds): a local tsqlite instance whose machine is this
// computer and a "remote" one on another machine, with data sources for both,
// one on master and one on a server that does not exist (with
// ODBC_FIXTURE_ONE_DSN defined: only the short "zephra"); ZINST names a
// database that the install's tests generate themselves; the customer
// database ACC built from the product's table script; a product folder with
// the tool's folder and a settings file pointing at the vendor stand-in,
// which runs on loopback for the whole program. The remote server also holds
// MobileApp with the mobile schema, reached with the login sa.
#include "VendorServer.h"
#include "app/update/VersionCheck.h"
#include "common/platform/ComputerName.h"

#include <QDir>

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
    QString root, odbcDir, local, remote, product, tool;
    // The remote server's administrator password (SQL Server authentication).
    const QString remotePassword = QStringLiteral("RemotePw.1");
    bool ok = false;
    std::unique_ptr<vendor::VendorServer> vendor;
    int port = 0;

    Environment()
    {
        root = tmp.path();
        odbcDir = root + "/odbc";
        local = root + "/local";
        remote = root + "/remote";
        const QString admin = QStringLiteral(TSQLITE_ADMIN);
        const QString machine = dbmaint::platform::computerName();
        ok = shell(admin + " init " + local + " --server LOCALSRV --machine " + machine + " > /dev/null") == 0
            && shell(admin + " init " + remote + " --server REMOTESRV --machine OTHERMACH --sa-password "
                   + remotePassword + " > /dev/null")
                == 0
            && shell(admin + " register " + odbcDir + " " + local + " " + remote + " > /dev/null") == 0
            && shell(admin + " dsn " + odbcDir + " zephra --server LOCALSRV --database ACC > /dev/null") == 0;
#ifndef ODBC_FIXTURE_ONE_DSN
        ok = ok && shell(admin + " dsn " + odbcDir + " REMOTE --server REMOTESRV --database ACC > /dev/null") == 0
            && shell(admin + " dsn " + odbcDir + " MASTERDSN --server LOCALSRV --database master > /dev/null") == 0
            && shell(admin + " dsn " + odbcDir + " BROKEN --server NOWHERE > /dev/null") == 0
            && shell(admin + " dsn " + odbcDir + " NOSETTINGS --server LOCALSRV --database EMPTY > /dev/null") == 0
            && shell(admin + " dsn " + odbcDir + " ZINST --server LOCALSRV --database ZINST > /dev/null") == 0;
#endif
        ok = ok && shell("printf 'CREATE DATABASE EMPTY\\nGO\\n' | " + admin + " sql " + local + " > /dev/null") == 0;
        const QString kit = QStringLiteral(PRODUCT_KIT);
        for (const QString& instance : {local, remote}) {
            ok = ok
                && shell("printf 'CREATE DATABASE ACC\\nGO\\n' | " + admin + " sql " + instance + " > /dev/null") == 0;
            ok = ok
                && shell(admin + " sql " + instance + " --database ACC < '" + kit + "/Script(Tables).sql' > /dev/null")
                    == 0;
            ok = ok
                && shell("printf 'UPDATE GlobalSetting SET CurrentDBVersion=13.5, NewDBVersion=13.5, "
                         "CurrentAppVersion=5, NewAppVersion=5\\nGO\\n' | "
                       + admin + " sql " + instance + " --database ACC > /dev/null")
                    == 0;
        }
        // The remote server of the mobile upload: MobileApp with the mobile schema.
        ok = ok && shell("printf 'CREATE DATABASE MobileApp\\nGO\\n' | " + admin + " sql " + remote + " > /dev/null") == 0
            && shell(admin + " sql " + remote + " --database MobileApp --login sa --password " + remotePassword + " < '"
                   + kit + "/MobileTables.sql' > /dev/null")
                == 0
            && shell(admin + " sql " + remote + " --database MobileApp --login sa --password " + remotePassword + " < '"
                   + kit + "/MobileSP.sql' > /dev/null")
                == 0;
        // The vendor stand-in answers what ACC has installed: everything up to date.
        vendor::VendorOptions o;
        o.dbVersion = "13.5";
        o.appVersion = "5";
        vendor = std::make_unique<vendor::VendorServer>((kit + "/served").toStdString(), o);
        port = vendor->start();
        product = root + "/product";
        tool = product + "/DBMAINT";
        QDir().mkpath(tool);
        {
            QFile s(product + "/Settings.txt");
            s.open(QIODevice::WriteOnly);
            s.write(QStringLiteral("DSNNAME=ZEPHRA\r\nUPDATESERVER=127.0.0.1:%1\r\nVENDORHOST=127.0.0.1:%1\r\n"
                                   "LANSERVER=127.0.0.1:%1\r\n")
                        .arg(port)
                        .toUtf8());
        }
        qputenv("DBMAINT_TOOL_DIR", tool.toUtf8());
        dbmaint::app::update::setInternetCheckForTests([] { return true; });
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
