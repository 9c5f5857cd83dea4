#pragma once

// What every journey starts from: the customer database ACC behind the DSN
// ZEPHRA with everything installed, the vendor stand-in offering the same
// versions, an empty tool folder, and the dialogs answered from a script.
#include "Journey.h"
#include "OdbcFixture.h"
#include "ScriptedDialogs.h"

#include "app/Globals.h"
#include "common/db/Connection.h"
#include "common/db/Recordset.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QStyleFactory>

#include <gtest/gtest.h>

namespace journey {

inline std::unique_ptr<dbmaint::db::Connection> connect(const QString& dsn = QStringLiteral("ZEPHRA"))
{
    // CommandTimeout is set before Open, so the connection is opened with it already in place.
    auto c = std::make_unique<dbmaint::db::Connection>();
    c->ConnectionString = QStringLiteral("DSN=") + dsn + QStringLiteral(";Trusted_connection=Yes");
    c->CommandTimeout = 0;
    c->Open();
    return c;
}

inline QString scalar(dbmaint::db::Connection& c, const QString& sql)
{
    dbmaint::db::Recordset rs;
    rs.Open(sql, c);
    return rs.Eof() ? QStringLiteral("<none>") : rs.Fields(0).Value.toString();
}

// A customer database ZINST (behind the DSN of that name) made anew: schema
// version 1 with `rows` generated rows and versions 1 and 1 installed, and no
// ZephraMaster left from an earlier update.
inline void freshCustomer(int rows)
{
    // The server is reached through ZEPHRA, since ZINST is one of the databases that may be
    // dropped here.
    auto server = connect(QStringLiteral("ZEPHRA"));
    for (const QString& db : {QStringLiteral("ZINST"), QStringLiteral("ZephraMaster")})
        if (scalar(*server, QStringLiteral("SELECT count(*) FROM sys.databases WHERE name='") + db + QStringLiteral("'"))
            == QLatin1String("1")) {
            // SINGLE_USER WITH ROLLBACK IMMEDIATE ends other sessions on the database, and USE
            // master moves this one out of it, so the DROP that follows is not blocked.
            server->Execute(QStringLiteral("ALTER DATABASE ") + db + QStringLiteral(" SET SINGLE_USER WITH ROLLBACK IMMEDIATE"));
            server->Execute(QStringLiteral("USE master"));
            server->Execute(QStringLiteral("DROP DATABASE ") + db);
        }
    auto& env = odbc_fixture::environment();
    const QDir data(env.local + QStringLiteral("/DATA"));
    // The data files of an earlier ZINST are removed too, so the generator does not meet them. The
    // "?" needs at least one character after ZINST.
    for (const QString& f : data.entryList({QStringLiteral("ZINST?*.MDF"), QStringLiteral("ZINST?*_LOG.LDF")}))
        QFile::remove(data.filePath(f));
    const QString kit = QStringLiteral(PRODUCT_KIT);
    QProcess admin;
    // This seeds the database with a fixed 5, so the same `rows` gives the same data on every run.
    // It installs schema version 1 and app version 1.
    admin.start(QStringLiteral(TSQLITE_ADMIN),
        {QStringLiteral("generate"), env.local, QStringLiteral("--database"), QStringLiteral("ZINST"),
            QStringLiteral("--tables"), kit + QStringLiteral("/Script(Tables).sql"), QStringLiteral("--procedures"),
            kit + QStringLiteral("/Script(Sp).sql"), QStringLiteral("--rows"), QString::number(rows),
            QStringLiteral("--seed"), QStringLiteral("5"), QStringLiteral("--db-version"), QStringLiteral("1"),
            QStringLiteral("--app-version"), QStringLiteral("1")});
    // These are fatal gtest assertions inside a void helper. A failure returns only from
    // freshCustomer, and the calling test goes on unless it checks for the failure.
    ASSERT_TRUE(admin.waitForFinished(120000));
    ASSERT_EQ(admin.exitCode(), 0) << admin.readAll().toStdString();
}

// The columns table.column that ZINST has (0 or 1).
inline QString zinstColumns(const QString& table, const QString& column)
{
    // The temporary connection is closed when this statement ends.
    return scalar(*connect(QStringLiteral("ZINST")),
        QStringLiteral("SELECT count(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='") + table
            + QStringLiteral("' AND COLUMN_NAME='") + column + QStringLiteral("'"));
}

class JourneyTest : public ::testing::Test {
protected:
    // The globals are reset first, so a journey starts from defaults. Fusion gives every run the
    // same widget style.
    void SetUp() override
    {
        ASSERT_TRUE(env().ok);
        dbmaint::app::globals() = dbmaint::app::Globals();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        vendor::VendorOptions& o = env().vendor->options();
        // The options are reset before the two versions are set, so nothing from an earlier test
        // remains. The UPDATE below stores the same versions with both force flags 'N', so no
        // update is pending when a journey starts.
        o = vendor::VendorOptions();
        o.dbVersion = "13.5";
        o.appVersion = "5";
        connect()->Execute(QStringLiteral("UPDATE GlobalSetting SET CurrentDBVersion=13.5, NewDBVersion=13.5, "
                                          "CurrentAppVersion=5, NewAppVersion=5, ForceDBUpdate='N', "
                                          "ForceAPPUpdate='N'"));
        // The tool folder is emptied and made again. The leftover zip and TEMP_234 folder from an
        // earlier update are removed. DBMAINT_TOOL_DIR then points the program at this folder.
        QDir(env().tool).removeRecursively();
        QDir().mkpath(env().tool);
        QFile::remove(env().product + QStringLiteral("/ZEPHRA09.ZIP"));
        QDir(env().product + QStringLiteral("/TEMP_234")).removeRecursively();
        qputenv("DBMAINT_TOOL_DIR", env().tool.toUtf8());
    }

    static odbc_fixture::Environment& env() { return odbc_fixture::environment(); }

    ScriptedDialogs dialogs;
};

} // namespace journey
