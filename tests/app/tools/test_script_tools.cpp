// The script aids: the default names of the kit's table script rewritten
// (and nothing else changed), and the command names of the designer export.
#include "app/tools/ScriptTools.h"
#include "common/Error.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dbmaint;
using namespace dbmaint::app::tools;

namespace {

QByteArray bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString utf16(const QByteArray& data)
{
    QStringDecoder decode(QStringDecoder::Utf16);
    return decode(data);
}

} // namespace

TEST(ScriptTools, DefaultsAreRenamedAndNothingElseChanges)
{
    QTemporaryDir dir;
    const QString script = QStringLiteral(PRODUCT_KIT) + "/Script(Tables).sql", out = dir.filePath("NewScript.Sql");
    const int renamed = rewriteDefaultNames(script, out);
    const QByteArray written = bytes(out);
    ASSERT_TRUE(written.startsWith("\xFF\xFE")); // UTF-16 little endian with its mark, as the script
    const QString before = utf16(bytes(script)), after = utf16(written);
    ASSERT_TRUE(after.startsWith("\r\n"));
    const QStringList in = before.split("\r\n"), got = after.mid(2).split("\r\n");
    ASSERT_EQ(in.size(), got.size());
    int changed = 0;
    QString table;
    const QRegularExpression create(R"(CREATE TABLE \[dbo\]\.\[(\w+)\])");
    for (int i = 0; i < in.size(); ++i) {
        if (const auto m = create.match(in[i]); m.hasMatch())
            table = m.captured(1);
        if (in[i] == got[i])
            continue;
        ++changed;
        // Only the constraint's name differs, and it is DF_<table>_<column>.
        const QRegularExpression name(R"(\[(DF_\w+)\])");
        const QString was = name.match(in[i]).captured(1), now = name.match(got[i]).captured(1);
        EXPECT_TRUE(now.startsWith("DF_" + table + "_")) << got[i].toStdString();
        EXPECT_EQ(QString(in[i]).replace(was, now), got[i]);
    }
    EXPECT_EQ(changed, renamed);
    EXPECT_GE(renamed, 14);
    // Outside the CREATE TABLE blocks and where the name is right already, nothing.
    EXPECT_TRUE(after.contains("CONSTRAINT [DF__GlobalSet__NewDB__2A4B4B5E]"));
    EXPECT_TRUE(after.contains("CONSTRAINT [DF_YearCalendar_Remark]"));
    EXPECT_TRUE(after.contains("CONSTRAINT [DF_StateMaster_StateName]")); // on a line of its own
    EXPECT_TRUE(after.contains("CONSTRAINT [DF_PartyMaster_Balance]"));
}

TEST(ScriptTools, BadInputIsRefusedAndTheOutputLeftAsItWas)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("NewScript.Sql");
    QFile keep(out);
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("kept");
    keep.close();
    EXPECT_THROW(rewriteDefaultNames(dir.filePath("missing.sql"), out), Refusal);
    QFile bad(dir.filePath("bad.sql"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    const QString text = QString(QChar(0xFEFF)) + "CREATE TABLE [dbo].[T](\r\n\t[A] int [DF__T__A__1] DEFAULT 0\r\n) ON [PRIMARY]\r\n";
    bad.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    bad.close();
    try {
        rewriteDefaultNames(bad.fileName(), out);
        ADD_FAILURE() << "no refusal";
    } catch (const Refusal& e) {
        EXPECT_TRUE(e.description().startsWith("Line 2 of")) << e.description().toStdString();
    }
    EXPECT_EQ(bytes(out), "kept");
}

TEST(ScriptTools, CommandNamesOfTheDesignerExport)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("SPDetails.txt");
    const QStringList names = listCommandNames(QStringLiteral(PRODUCT_KIT) + "/DTEZEPHRA.txt", out);
    // Three blanks and a quote after "=" give the name; one blank loses its first letters.
    EXPECT_EQ(names,
        (QStringList{"GetParty", "YearSales", "CompanyList", "tMobAccdetails", "GeneratePassword", "PartyBalanceView"}));
    EXPECT_EQ(bytes(out), "GetParty\r\nYearSales\r\nCompanyList\r\ntMobAccdetails\r\nGeneratePassword\r\nPartyBalanceView\r\n");
    EXPECT_THROW(listCommandNames(dir.filePath("missing.txt"), out), Refusal);
    EXPECT_TRUE(QFile::exists(out)); // untouched
}
