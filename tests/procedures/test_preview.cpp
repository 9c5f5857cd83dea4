// The preview of an update: the tables a script makes, read without a
// server, and the whole preview against a customer database, which must
// leave the server and the data folder exactly as they were.
#include "ProcedureFixture.h"

#include "common/db/Connection.h"
#include "common/db/Recordset.h"
#include "procedures/MasterDatabase.h"
#include "procedures/Preview.h"
#include "procedures/ScriptRunner.h"
#include "procedures/ScriptSchema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dbmaint;
using namespace dbmaint::procedures;
using namespace procedure_fixture;

namespace {

// Runs sql and turns each row into one string, with every field converted to text and joined by
// '|'. A query with no rows gives an empty list.
QStringList column(db::Connection& c, const QString& sql)
{
    QStringList out;
    db::Recordset rs;
    rs.Open(sql, c);
    // The recordset is read forward once, until Eof.
    for (; !rs.Eof(); rs.MoveNext()) {
        QStringList row;
        for (int i = 0; i < rs.FieldCount(); ++i)
            row << rs.Fields(i).Value.toString();
        out << row.join('|');
    }
    return out;
}

// What the preview must not change: the server's databases and files, the
// live database's columns and every table's rows, and the data folder.
QStringList snapshot(db::Connection& c, const QString& live, const QString& dataFolder)
{
    // Any database created or left behind by the preview shows up as an extra name here.
    QStringList s = column(c, "SELECT name FROM sys.databases ORDER BY name");
    // Lists logical and physical file names, so a file that was added, moved or renamed changes
    // the snapshot.
    s << column(c, "SELECT name, physical_name FROM sys.master_files ORDER BY physical_name");
    // Uses INFORMATION_SCHEMA of the connection's current database, and orders by position, so a
    // reordered column shows too.
    s << column(c,
        "SELECT TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION FROM INFORMATION_SCHEMA.COLUMNS ORDER BY "
        "TABLE_NAME, ORDINAL_POSITION");
    // Row counts go through the three-part name with live, so they are always counted in the live
    // database.
    for (const QString& t : column(c,
             "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE' "
             "ORDER BY TABLE_NAME"))
        s << t + "=" + scalar(c, QString("SELECT count(*) FROM %1.dbo.%2").arg(live, t));
    // Only file names and sizes are recorded. Hidden files are included, and sorting by name keeps
    // the order stable between snapshots.
    for (const QFileInfo& f : QDir(dataFolder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        s << f.fileName() + " " + QString::number(f.size());
    return s;
}

// Plans an Install update at the current time only to read its dataFolder; the separate reporter
// keeps the planning messages out of the caller's reporter.
QString dataFolderOf(db::Connection& c, const QString& live)
{
    RecordingReporter quiet;
    return planUpdate(c, live, QDateTime::currentDateTime(), quiet, UpdateStyle::Install)->dataFolder;
}

} // namespace

// Feeds table scripts to ScriptSchema with no server and checks which tables and columns it ends
// up with.
TEST(ScriptSchema, ReadsTheTablesAScriptMakes)
{
    ScriptSchema s;
    // Bracketed names, an inline DEFAULT constraint and a table-level PRIMARY KEY: only x and y
    // may count as columns.
    s.read("CREATE TABLE [dbo].[A](\r\n [x] [int] NULL,\r\n [y] [nvarchar](10) NULL CONSTRAINT [DF_y] DEFAULT (''),\r\n"
           " CONSTRAINT [PK_A] PRIMARY KEY CLUSTERED ([x] ASC) WITH (PAD_INDEX = OFF) ON [PRIMARY]\r\n) ON [PRIMARY]");
    // Table creations inside a line comment, a nested block comment, and string literals (one
    // holding a doubled quote) must all be ignored.
    s.read("-- CREATE TABLE Fake1(a int)\r\n/* CREATE TABLE Fake2(a int) /* nested */ CREATE TABLE Fake3(a int) */\r\n"
           "SELECT 'CREATE TABLE Fake4(a int)', N'it''s CREATE TABLE Fake5(a int)'");
    // A temporary table (the '#' prefix) must not be recorded.
    s.read("CREATE TABLE #Scratch(a int)");
    // The commas inside IDENTITY(1,1) and decimal(18, 2) must not split columns. "]]" inside
    // brackets stands for one ']', and double quotes delimit a name. FOREIGN KEY, UNIQUE, CHECK
    // and INDEX entries are not columns.
    s.read("CREATE TABLE B (id int IDENTITY(1,1), [we]]ird] int, \"quoted\" int, amount decimal(18, 2),\r\n"
           "  FOREIGN KEY (id) REFERENCES A(x), UNIQUE (amount), CHECK (amount > 0), INDEX IX_B (id))");
    // One ADD can append several columns, bracketed or not.
    s.read("ALTER TABLE [dbo].[B] ADD [extra] int NULL, more int");
    // ADD CONSTRAINT ... FOR adds a default to an existing column and adds no new column.
    s.read("ALTER TABLE [dbo].[B] ADD  CONSTRAINT [DF_B]  DEFAULT ((0)) FOR [amount]");
    s.read("ALTER TABLE B DROP COLUMN quoted");
    // Two batches separated by GO in one read: the table is created and then dropped through a
    // schema-qualified name.
    s.read("CREATE TABLE Gone (a int)\r\nGO\r\nDROP TABLE IF EXISTS dbo.Gone");

    // Tables come back in the order they were created.
    EXPECT_EQ(s.tables(), QStringList({"A", "B"}));
    EXPECT_EQ(s.columns("A"), QStringList({"x", "y"}));
    // Table lookup ignores case. The columns keep their order, "quoted" has been dropped, and the
    // escaped name reads "we]ird".
    EXPECT_EQ(s.columns("b"), QStringList({"id", "we]ird", "amount", "extra", "more"}));
    // Column lookup ignores case too.
    EXPECT_TRUE(s.hasColumn("B", "EXTRA"));
    EXPECT_FALSE(s.hasColumn("B", "quoted"));
    EXPECT_FALSE(s.hasTable("Gone"));
    EXPECT_FALSE(s.hasTable("#Scratch"));
}

// The product's own table script, read without a server, makes the tables
// and columns the server makes from it.
TEST(ScriptSchema, AgreesWithTheServerOnTheProductScript)
{
    // Needs a reachable server, as set up by env().
    ASSERT_TRUE(env().ok);
    ScriptSchema schema;
    // Parses the script batch by batch, exactly as a script runner would split it.
    forEachBatch(kit("v2/Script(Tables).sql"), [&](const QString& batch, qint64) { schema.read(batch); });
    auto master = connectTo("master");
    // A throwaway database that receives the same script, so the result can be compared with the
    // parse.
    master->Execute("CREATE DATABASE SCHEMAREAD");
    {
        auto built = connectTo("SCHEMAREAD");
        runScript(*built, kit("v2/Script(Tables).sql"));
        const QStringList tables = column(*built,
            "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_TYPE='BASE TABLE' ORDER BY TABLE_NAME");
        QStringList parsed = schema.tables();
        // Both lists are sorted the same way, because the script's creation order and the server's
        // name order can differ.
        parsed.sort(Qt::CaseInsensitive);
        QStringList served = tables;
        served.sort(Qt::CaseInsensitive);
        EXPECT_EQ(parsed, served);
        // For each table the column names are compared in ordinal order; the table name is added
        // to any failure message.
        for (const QString& t : tables)
            EXPECT_EQ(schema.columns(t),
                column(*built,
                    "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE "
                    "TABLE_NAME='"
                        + t + "' ORDER BY ORDINAL_POSITION"))
                << t.toStdString();
    }
    // EXPECT failures do not leave the test, so this drop still runs when a comparison fails.
    master->Execute("DROP DATABASE SCHEMAREAD");
}

// Runs a full preview against a scratch customer database and checks three things: that it reports
// the plan with no obstacles, that every line the user would see is in its text, and that the
// server, the live database and its data folder are unchanged afterwards.
TEST(PreviewTest, ShowsThePlanAndChangesNothing)
{
    ASSERT_TRUE(env().ok);
    const QString live = customer();
    auto main = connectTo(live);
    // OnlyOld holds one row and is absent from the version 2 script, so the preview has to report
    // it as a skipped table.
    main->Execute("CREATE TABLE OnlyOld (RecordNo int IDENTITY(1,1), Note nvarchar(10))\n"
                  "INSERT INTO OnlyOld (Note) VALUES ('x')");
    // The folder is taken before the preview, so both snapshots list the same folder.
    const QString folder = dataFolderOf(*main, live);
    const QStringList before = snapshot(*main, live, folder);

    PreviewRequest q;
    q.live = live;
    q.tablesScript = kit("v2/Script(Tables).sql");
    q.proceduresScript = kit("v2/Script(Sp).sql");
    q.at = QDateTime::currentDateTime();
    q.heading = {"Database version: present 1, new 2"};
    RecordingReporter reporter;
    const Preview p = previewUpdate(*main, q, reporter);
    const std::string text = p.text.toStdString();

    // The preview text goes into each failure message, so a broken expectation shows the whole
    // report.
    EXPECT_TRUE(p.obstacles.isEmpty()) << text;
    EXPECT_GT(p.batchesRead, 10);
    // Every batch the preview read has to be checked by the server, and none may fail.
    EXPECT_EQ(p.batchesChecked, p.batchesRead) << text;
    EXPECT_EQ(p.batchErrors, 0);
    for (const char* expected : {"Database version: present 1, new 2", "No User Found Using Database ...",
             "Checks before the update: passed", "Backup: skipped", "the server read every batch without running it",
             "OnlyOld: 1 rows, skipped: the new schema has no such table",
             "ReminderLog: ", // dropped by version 2
             "BarcodeMap: ", "it shares no column with the new table but RECORDNO or ID",
             "not in the new table, left in the kept database: OldCode", "numbered by the new table: RecordNo",
             "New tables, empty after the copy: PartyContacts", "The update would run."})
        EXPECT_TRUE(p.text.contains(expected)) << expected << "\n" << text;
    // The expected copy count is read from the live table, so the check holds whatever rows the
    // customer database has.
    const QString counted = scalar(*main, "SELECT count(*) FROM PartyMaster");
    EXPECT_TRUE(p.text.contains("PartyMaster: " + counted + " rows copied; columns ")) << text;
    RecordingReporter quiet;
    // The plan is built with the request's own time q.at, so the kept database and file names
    // match those in the preview text.
    const auto plan = planUpdate(*main, live, q.at, quiet, UpdateStyle::Install);
    EXPECT_TRUE(p.text.contains(
        live + " is renamed " + plan->kept() + " and detached; its files are kept as " + plan->keptDataFile))
        << text;
    // Every base table of the live database is either copied or skipped, so the two counts add up
    // to the number of tables.
    EXPECT_EQ(p.tablesCopied + p.tablesSkipped,
        column(*main,
            "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.TABLES "
            "WHERE TABLE_TYPE='BASE TABLE'")
            .size());

    // The lists are joined into one string so a mismatch shows as one readable text diff.
    EXPECT_EQ(snapshot(*main, live, folder).join('\n').toStdString(), before.join('\n').toStdString());
    // The main connection still runs what it is given.
    main->Execute("INSERT INTO OnlyOld (Note) VALUES ('y')");
    // Two rows mean the original row survived and the new insert went in.
    EXPECT_EQ(scalar(*main, "SELECT count(*) FROM OnlyOld"), "2");
}

// Sets up three obstacles at once and checks that the preview reports each of them in order and
// still changes nothing: another user on the database, a file where the kept data file would go,
// and a tables script with an unreadable batch.
TEST(PreviewTest, WhatWouldStopTheUpdateIsReportedAndLeftAlone)
{
    ASSERT_TRUE(env().ok);
    const QString live = customer();
    auto main = connectTo(live);
    QTemporaryDir work;
    // A table script with a batch the server cannot read.
    QStringList lines;
    // Each batch is written back followed by its own GO, so the rewritten script keeps the kit's
    // batches unchanged.
    forEachBatch(kit("v2/Script(Tables).sql"), [&](const QString& batch, qint64) { lines << batch << "GO"; });
    // The unclosed string literal makes the last batch one the server cannot parse.
    lines << "SELECT 'never closed"
          << "GO";
    // The obstacle text is expected to quote this file name, lowercase "tables" included.
    const QString broken = work.filePath("Script(tables).sql");
    writeScript(broken, lines);
    // The callback runs once per batch, so after the loop lastLine holds the end line of the
    // final, broken batch.
    qint64 lastLine = 0; // the GO after the broken batch
    forEachBatch(broken, [&](const QString&, qint64 end) { lastLine = end; });

    const QDateTime at = QDateTime::currentDateTime();
    RecordingReporter quiet;
    const auto plan = planUpdate(*main, live, at, quiet, UpdateStyle::Install);
    {
        // Creates an empty file at the kept data file's path; the file is closed when the block
        // ends, before the preview runs.
        QFile kept(plan->keptDataFile); // in the way of the swap
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    }
    // A second connection with its own workstation name stands for another user, and the preview
    // is expected to report it as "Computer : FRONTDESK".
    auto user = connectTo(live, "APP=Zephra09;WSID=FRONTDESK");
    const QString folder = plan->dataFolder;
    const QStringList before = snapshot(*main, live, folder);

    PreviewRequest q;
    q.live = live;
    q.tablesScript = broken;
    q.proceduresScript = kit("v2/Script(Sp).sql");
    q.at = at;
    RecordingReporter reporter;
    const Preview p = previewUpdate(*main, q, reporter);
    const std::string text = p.text.toStdString();
    // The obstacles come in this order: users on the database, then the kept file in the way, then
    // the unreadable script.
    ASSERT_EQ(p.obstacles.size(), 3) << text;
    EXPECT_EQ(p.obstacles[0], "Users Found Using Database Can not Install Updates");
    EXPECT_TRUE(p.obstacles[1].contains(plan->keptDataFile)) << text;
    EXPECT_TRUE(p.obstacles[2].contains("Script(tables).sql has batches the server cannot read")) << text;
    EXPECT_EQ(p.batchErrors, 1);
    EXPECT_TRUE(p.text.contains("Computer : FRONTDESK")) << text;
    // The error report for the failing batch cites the line where that batch ends.
    EXPECT_TRUE(p.text.contains(QString("the batch ending at line %1: ").arg(lastLine))) << text;
    EXPECT_TRUE(p.text.contains("The update would not run:"));
    // The summary opens with the refusal line and then the first obstacle, separated by CRLF.
    EXPECT_TRUE(p.summary().startsWith("The update would not run:\r\nUsers Found"));
    EXPECT_EQ(snapshot(*main, live, folder).join('\n').toStdString(), before.join('\n').toStdString());
    // Removes the placeholder file so it cannot block later tests; this line is reached only if no
    // ASSERT above stopped the test.
    QFile::remove(plan->keptDataFile);
}
