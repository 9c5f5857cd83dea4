#pragma once

// What the procedure tests share: connections to databases of the fixture's
// local instance, generated customer databases, row counts.
#include "OdbcFixture.h"
#include "RecordingReporter.h"

#include "common/db/Connection.h"
#include "common/db/Recordset.h"

#include <QFile>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

namespace procedure_fixture {

inline odbc_fixture::Environment& env()
{
    return odbc_fixture::environment();
}

inline std::unique_ptr<dbmaint::db::Connection> connectTo(const QString& database, const QString& extra = {})
{
    auto c = std::make_unique<dbmaint::db::Connection>();
    c->ConnectionString = "DSN=zephra;DATABASE=" + database + ";Trusted_connection=Yes;" + extra;
    c->CommandTimeout = 0;
    c->Open();
    return c;
}

inline QString scalar(dbmaint::db::Connection& c, const QString& sql)
{
    dbmaint::db::Recordset rs;
    rs.Open(sql, c);
    return rs.Eof() ? QString("<none>") : rs.Fields(0).Value.toString();
}

inline int admin(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(TSQLITE_ADMIN), args);
    p.waitForFinished(120000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline QString kit(const QString& file)
{
    return QStringLiteral(PRODUCT_KIT) + "/" + file;
}

// A UTF-16 script with a byte order mark, lines ended by CR LF.
inline void writeScript(const QString& path, const QStringList& lines)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QString text = QChar(0xFEFF);
    for (const QString& l : lines)
        text += l + "\r\n";
    f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Row counts of the tables both versions of the schema have.
inline QMap<QString, QString> counts(dbmaint::db::Connection& c, const QString& database)
{
    QMap<QString, QString> out;
    for (const char* t : {"PartyMaster", "ItemMaster", "SaleMast", "Collection", "GlobalSetting", "Settings"})
        out[t] = scalar(c, QString("SELECT count(*) FROM %1.dbo.%2").arg(database, t));
    return out;
}

// A customer database of schema version 1 with generated rows, under a new name.
inline QString customer(int rows = 60)
{
    static int n = 0;
    const QString name = QString("CUST%1").arg(++n);
    EXPECT_EQ(admin({"generate", env().local, "--database", name, "--tables", kit("Script(Tables).sql"),
                  "--procedures", kit("Script(Sp).sql"), "--rows", QString::number(rows), "--seed", "3"}),
        0);
    return name;
}

} // namespace procedure_fixture
