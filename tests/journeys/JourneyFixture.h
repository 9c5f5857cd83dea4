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
#include <QStyleFactory>

#include <gtest/gtest.h>

namespace journey {

inline std::unique_ptr<dbmaint::db::Connection> connect(const QString& dsn = QStringLiteral("ZEPHRA"))
{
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

class JourneyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(env().ok);
        dbmaint::app::globals() = dbmaint::app::Globals();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        vendor::VendorOptions& o = env().vendor->options();
        o = vendor::VendorOptions();
        o.dbVersion = "13.5";
        o.appVersion = "5";
        connect()->Execute(QStringLiteral("UPDATE GlobalSetting SET CurrentDBVersion=13.5, NewDBVersion=13.5, "
                                          "CurrentAppVersion=5, NewAppVersion=5, ForceDBUpdate='N', "
                                          "ForceAPPUpdate='N'"));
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
