// The T-SQL the tool and the product's scripts send, with SQL Server's
// meaning: compared by table contents after each statement.
#include "Sqlite.h"
#include "TsqliteFixture.h"

#include <cctype>
#include <cstring>

namespace {

// All rows of a query, each as its cells' text joined by "|".
std::vector<std::string> rows(tsqlite::Session& s, const std::string& sql)
{
    // Runs the batch through the session and flattens its first table into one string per row. On
    // an error it records a non-fatal test failure naming the SQL and returns an empty vector, so
    // the EXPECT_EQ that compares the result also fails and the test carries on.
    std::vector<std::string> out;
    const auto result = s.run(sql);
    // Only this error branch reports. A statement that succeeds but returns no rows gives an empty
    // vector, which is what tests such as the INFORMATION_SCHEMA check on 'Old' expect.
    if (result.error) {
        ADD_FAILURE() << sql << "\n  -> " << result.error->message();
        return out;
    }
    for (const auto& row : result.table().rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c)
            line += (c ? "|" : "") + row[c].toString();
        out.push_back(line);
    }
    return out;
}

using Rows = std::vector<std::string>;

} // namespace

// Gives each test a fresh session in which database ACC has been created and made current. Later
// statements rely on this: db_name() returns ACC, and TABLE_CATALOG='ACC' filters the catalog
// views to it.
class DialectTest : public TsqliteTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before open() is called on it.
        TsqliteTest::SetUp();
        db = open();
        // CREATE DATABASE followed by USE means every unqualified table name in the tests resolves
        // inside ACC.
        ok(*db, "CREATE DATABASE ACC");
        ok(*db, "USE ACC");
    }
    // Owned by the fixture. The global-temp-table test resets it to end the session and then
    // reopens it.
    std::unique_ptr<tsqlite::Session> db;
};

// Replays a table definition in the form SQL Server's generated scripts use: brackets, IDENTITY,
// named and unnamed defaults, a clustered key with WITH options, and ON [PRIMARY]. It then checks
// that rows, errors and INFORMATION_SCHEMA all agree with that definition.
TEST_F(DialectTest, TablesAsSqlServerScriptsDeclareThem)
{
    ok(*db, "SET ANSI_NULLS ON");
    ok(*db,
        "CREATE TABLE [dbo].[Party](\n\t[RecordNo] [int] IDENTITY(1,1) NOT NULL,\n\t[Code] [nvarchar](20) NOT NULL,\n"
        "\t[Balance] [numeric](18, 2) NULL CONSTRAINT [DF__Party__Balan__1A2B3C4D]  DEFAULT ((0)),\n"
        "\t[Kind] [nvarchar](1) NULL DEFAULT (('N')),\n\t[Note] [nvarchar](5) NULL,\n CONSTRAINT [PK_Party] PRIMARY "
        "KEY CLUSTERED \n(\n"
        "\t[Code] ASC\n)WITH (PAD_INDEX  = OFF, IGNORE_DUP_KEY = OFF) ON [PRIMARY]\n) ON [PRIMARY]");
    // Only Code is given. Balance takes its default 0 and shows as 0.00 because it is
    // numeric(18,2), Kind takes 'N', and RecordNo comes from IDENTITY(1,1).
    ok(*db, "INSERT INTO Party(Code) VALUES('A')");
    ok(*db, "INSERT INTO Party VALUES('B', 2.5, 'Y', NULL)"); // no column list: the identity is left out
    // The identity gives 1 and then 2. The value 2.5 comes back as 2.50 at scale 2.
    EXPECT_EQ(rows(*db, "SELECT RecordNo, Code, Balance, Kind FROM Party ORDER BY RecordNo"),
        (Rows{"1|A|0.00|N", "2|B|2.50|Y"}));
    // An explicit value for the identity column is refused while IDENTITY_INSERT is off (see the
    // IDENTITY_INSERT test).
    EXPECT_EQ(fails(*db, "INSERT INTO Party(RecordNo, Code) VALUES(9, 'C')"), 544);
    EXPECT_EQ(fails(*db, "INSERT INTO Party(Code) VALUES('a')"), 2627); // the key compares without case
    // Code is NOT NULL and has no default, so leaving it out fails with 515.
    EXPECT_EQ(fails(*db, "INSERT INTO Party(Balance) VALUES(1)"), 515);
    // A second CREATE of an existing name is refused rather than replacing the table.
    EXPECT_EQ(fails(*db, "CREATE TABLE Party(x int)"), 2714);

    // Constraints added afterwards, columns added with defaults, dropped.
    ok(*db, "ALTER TABLE [dbo].[Party] ADD  CONSTRAINT [DF_Party_Note]  DEFAULT ('x') FOR [Note]");
    // Kind already has a default from its column definition, so a second default on the same
    // column is refused with 1781.
    EXPECT_EQ(fails(*db, "ALTER TABLE Party ADD CONSTRAINT DF_again DEFAULT ('y') FOR Kind"), 1781);
    // The two NOT NULL columns are added in one statement. Their defaults fill the rows that
    // already exist, which is why both rows read N|N below.
    ok(*db,
        "ALTER TABLE Party ADD [COID] [nvarchar](1) NOT NULL DEFAULT (('N')),[WORKYEAR] [nvarchar](1) NOT NULL "
        "DEFAULT (('N'))");
    // A BIGINT copy of the identity. The UPDATE on the next line names RECORDNO in a different
    // case from RecordNo, and it still resolves.
    ok(*db, "ALTER TABLE Party ADD [XXRECORNO] BIGINT");
    ok(*db, "UPDATE Party SET XXRECORNO = RECORDNO");
    EXPECT_EQ(rows(*db, "SELECT XXRECORNO, COID, WORKYEAR FROM Party ORDER BY RecordNo"), (Rows{"1|N|N", "2|N|N"}));
    // Once the column is dropped, a reference to it fails as an invalid column name (207).
    ok(*db, "ALTER TABLE Party DROP COLUMN XXRECORNO");
    EXPECT_EQ(fails(*db, "SELECT XXRECORNO FROM Party"), 207);
    EXPECT_EQ(fails(*db, "ALTER TABLE Party DROP COLUMN Balance"), 5074); // its default depends on it
    // The new row takes Kind's inline default, Note's default added later by ALTER, and RecordNo 3
    // after the two stored rows.
    ok(*db, "INSERT INTO Party(Code) VALUES('C')");
    EXPECT_EQ(rows(*db, "SELECT Code, Kind, Note, RecordNo FROM Party WHERE Code = 'C'"), (Rows{"C|N|x|3"}));

    // TABLE_NAME 'PARTY' matches Party without regard to case. The dropped XXRECORNO is gone,
    // columns added by ALTER come last in ORDINAL_POSITION, and DATA_TYPE carries no length.
    EXPECT_EQ(rows(*db,
                  "SELECT COLUMN_NAME, DATA_TYPE, IS_NULLABLE FROM INFORMATION_SCHEMA.COLUMNS WHERE "
                  "TABLE_NAME = 'PARTY' ORDER BY ORDINAL_POSITION"),
        (Rows{"RecordNo|int|NO", "Code|nvarchar|NO", "Balance|numeric|YES", "Kind|nvarchar|YES", "Note|nvarchar|YES",
            "COID|nvarchar|NO", "WORKYEAR|nvarchar|NO"}));
    // Both the lower-case catalog 'acc' and 'WorkYear' match without regard to case. The table
    // name comes back in its declared spelling.
    EXPECT_EQ(rows(*db,
                  "SELECT TABLE_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_CATALOG='acc' AND "
                  "COLUMN_NAME='WorkYear'"),
        (Rows{"Party"}));
}

// Length bounds on character columns hold through INSERT, UPDATE, ALTER COLUMN and ADD. An
// nvarchar(max) column has no bound at all.
TEST_F(DialectTest, TextLongerThanItsColumnIsRefusedAsTruncation)
{
    // The CHECK is declared as a table constraint. It refuses id 0 further down with 547.
    ok(*db,
        "CREATE TABLE T(id int NOT NULL, code nvarchar(3) NULL, flag char(1) NULL, memo nvarchar(max) NULL, "
        "CONSTRAINT CK_T_id CHECK (id > 0))");
    // 'abc' exactly fills nvarchar(3), so the bound is inclusive.
    ok(*db, "INSERT INTO T VALUES(1, 'abc', 'Y', NULL)");
    ok(*db, "INSERT INTO T VALUES(2, '\xC3\xA9\xC3\xA9\xC3\xA9', NULL, NULL)"); // three characters, six bytes
    // Four characters into nvarchar(3) are refused with 8152 instead of being cut to fit.
    EXPECT_EQ(fails(*db, "INSERT INTO T VALUES(3, 'abcd', NULL, NULL)"), 8152);
    // The char(1) column is bounded the same way: 'YN' is two characters.
    EXPECT_EQ(fails(*db, "UPDATE T SET flag = 'YN' WHERE id = 1"), 8152);
    EXPECT_EQ(fails(*db, "INSERT INTO T VALUES(0, NULL, NULL, NULL)"), 547); // a check of the table's own
    // The UPDATE has no WHERE, so both rows get the 9000-character text. nvarchar(max) takes it,
    // and len reports 9000 for each row.
    ok(*db, "UPDATE T SET memo = '" + std::string(9000, 'm') + "'");
    EXPECT_EQ(rows(*db, "SELECT id, code, flag, len(memo) FROM T ORDER BY id"),
        (Rows{"1|abc|Y|9000", "2|\xC3\xA9\xC3\xA9\xC3\xA9|NULL|9000"}));

    // The bound follows the column through changes of its type and added columns.
    EXPECT_EQ(fails(*db, "ALTER TABLE T ALTER COLUMN code nvarchar(2) NULL"), 8152);
    // Widening the column succeeds, and the new bound of 10 applies at once on the next line.
    ok(*db, "ALTER TABLE T ALTER COLUMN code nvarchar(10) NULL");
    ok(*db, "UPDATE T SET code = 'abcdefghij' WHERE id = 1");
    // The added column carries its own bound of 2, so 'abc' is refused on the next line.
    ok(*db, "ALTER TABLE T ADD extra varchar(2) NULL");
    EXPECT_EQ(fails(*db, "UPDATE T SET extra = 'abc'"), 8152);
    // The failed UPDATE changed nothing, so extra is still NULL on row 1.
    EXPECT_EQ(rows(*db, "SELECT code, extra FROM T WHERE id = 1"), (Rows{"abcdefghij|NULL"}));
}

// String equality ignores case and trailing blanks, NULL never equals anything, and integer
// division truncates.
TEST_F(DialectTest, ComparisonsFollowTheServerCollationAndNullRules)
{
    ok(*db, "CREATE TABLE T(a nvarchar(10), b nvarchar(10), n int)");
    // Three INSERTs in one batch, separated only by newlines.
    ok(*db,
        "INSERT INTO T VALUES('Abc', '', 7)\nINSERT INTO T VALUES('abc  ', NULL, 2)\nINSERT INTO T VALUES('x', 'y', "
        "NULL)");
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T WHERE a = 'ABC'"), "2"); // case and trailing blanks ignored
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T WHERE b = ''"), "1"); // NULL = '' is not true
    // Only 'y' counts. '' is equal to '', and NULL <> '' is not true either.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T WHERE b <> ''"), "1");
    // 'Abc' and 'abc  ' are one value under the collation, so the distinct values are that one and
    // 'x', which makes 2.
    EXPECT_EQ(scalar(*db, "SELECT count(DISTINCT a) FROM T"), "2");
    EXPECT_EQ(scalar(*db, "SELECT 7 / 2"), "3"); // integer division
    // count(n) skips the NULL, so this is 9 / 2 = 4 in integer division.
    EXPECT_EQ(scalar(*db, "SELECT sum(n) / count(n) FROM T"), "4");
    // n DESC orders 7 then 2, with the NULL row last, so TOP 2 takes 'Abc' and 'abc  ' with the
    // trailing blanks kept in the output.
    EXPECT_EQ(rows(*db, "SELECT TOP 2 a FROM T ORDER BY n DESC"), (Rows{"Abc", "abc  "}));
    // 'Abc' and 'abc  ' fall into one group of 2, shown as 'Abc'. 'x' is its own group.
    EXPECT_EQ(rows(*db, "SELECT a, count(*) FROM T GROUP BY a ORDER BY a"), (Rows{"Abc|2", "x|1"}));
}

// Built-in functions that the scripts call, each checked as SELECT of one expression against the
// text of its single cell.
TEST_F(DialectTest, FunctionsScriptsUse)
{
    // Each case pairs an expression with the expected text of its result. The text NULL stands for
    // a NULL result.
    const struct {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"isnull(NULL, 'd')", "d"},
        {"len('ab  ')", "2"},
        {"len(NULL)", "NULL"},
        {"left(ltrim('  *abc'), 1)", "*"},
        {"right('abcdef', 2)", "ef"},
        {"substring('abcdef', 2, 3)", "bcd"},
        {"charindex('c', 'abcabc')", "3"},
        {"charindex('C', 'abcabc', 4)", "6"},
        {"replace('a-b-c', '-', '')", "abc"},
        {"upper('aB') + lower('Cd')", "ABcd"},
        {"rtrim('a  ') + 'b'", "ab"},
        {"'n' + CAST(12 AS varchar(5))", "n12"},
        {"CAST('42' AS int) + 1", "43"},
        {"CONVERT(varchar(10), CONVERT(datetime, '2026-12-05 18:24:00'), 103)", "05/12/2026"},
        {"CONVERT(varchar(10), '2026-12-05 18:24:00', 103)", "2026-12-05"}, // a text keeps its form
        {"CONVERT(datetime, '05-Dec-2026')", "2026-12-05 00:00:00.000"},
        {"DATEADD(hh, -24, '2026-12-05 18:24:00.000')", "2026-12-04 18:24:00.000"},
        {"DATEADD(dd, 30, '2024-02-15')", "2024-03-16 00:00:00.000"},
        {"DATEDIFF(mi, '2026-12-05 18:19:59', '2026-12-05 18:40:00')", "21"},
        {"DATEDIFF(dd, '2026-12-31 23:59', '2027-01-01 00:01')", "1"},
        {"len(newid())", "36"},
        {"db_name()", "ACC"},
        {"object_id('NoSuchTable')", "NULL"},
    };
    // Among the cases, len ignores trailing blanks, and charindex with a start of 4 finds 'C' at 6
    // despite the case. Style 103 rewrites a datetime as day/month/year, but a plain text is only
    // cut to varchar(10)'s ten characters.
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the expression that produced it.
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(scalar(*db, std::string("SELECT ") + c.expr), c.expected);
    }
}

// Replays data-fix statements in the scripts' own mixed-case spelling: UPDATE ... FROM with comma
// joins, an UPDATE driven by a CTE, and updates filtered on '' and NULL.
TEST_F(DialectTest, DataFixStatementsUpdateFromOtherTables)
{
    // All seven tables are made in one batch. Table and column names are matched without case,
    // because the statements below spell them differently.
    ok(*db,
        "CREATE TABLE SaleMast(CoID nvarchar(10), WorkYear nvarchar(9), BillNo int, PartyCode nvarchar(20), "
        "SaleType nvarchar(1), PartyID nvarchar(30))\n"
        "CREATE TABLE Collection(CoID nvarchar(10), WorkYear nvarchar(9), IDNumber nvarchar(20), BillNo int, "
        "DebtorAmt numeric(18,2))\n"
        "CREATE TABLE ChequeReturn(CoID nvarchar(10), WorkYear nvarchar(9), RefIDNumber nvarchar(20), PartyCode "
        "nvarchar(20), DebitAmt numeric(18,2))\n"
        "CREATE TABLE PartyMaster(PartyCode nvarchar(20), PartyType nvarchar(1), MarketType nvarchar(1))\n"
        "CREATE TABLE ItemMaster(CoID nvarchar(10), WorkYear nvarchar(9), ItemCode nvarchar(20), UsualRatePer "
        "numeric(18,0))\n"
        "CREATE TABLE PurDetails(CoID nvarchar(10), WorkYear nvarchar(9), IDNumber nvarchar(20), ItemCode "
        "nvarchar(20), ItemRatePer numeric(18,0))\n"
        "CREATE TABLE Einvoice(InvType nvarchar(1))");
    // The second Collection row has CoID 'c1'. Because comparisons ignore case, it still joins
    // with 'C1' rows, which is what makes the CTE's sum 150.25.
    ok(*db,
        "INSERT INTO SaleMast VALUES('C1','2024-2025',1,'P1','W','*abc')\n"
        "INSERT INTO SaleMast VALUES('C1','2024-2025',2,'P2','','  +def')\n"
        "INSERT INTO SaleMast VALUES('C1','2024-2025',3,'P3','R','plain')\n"
        "INSERT INTO Collection VALUES('C1','2024-2025','I1',1,100.25)\n"
        "INSERT INTO Collection VALUES('c1','2024-2025','I1',1,50)\n"
        "INSERT INTO Collection VALUES('C1','2024-2025','I9',2,1)\n"
        "INSERT INTO ChequeReturn VALUES('C1','2024-2025','I1',NULL,0)\n"
        "INSERT INTO ChequeReturn VALUES('C1','2024-2025','I7','keep',3)\n"
        "INSERT INTO PartyMaster VALUES('P1','',NULL)\nINSERT INTO PartyMaster VALUES('P2','',NULL)\n"
        "INSERT INTO PartyMaster VALUES('P3',NULL,NULL)\nINSERT INTO PartyMaster VALUES('P4','','')\n"
        "INSERT INTO ItemMaster VALUES('C1','2024-2025','IT1',5)\n"
        "INSERT INTO PurDetails VALUES('C1','2024-2025','X1','IT1',0)\n"
        "INSERT INTO PurDetails VALUES('C1','2024-2025','','IT1',0)\n"
        "INSERT INTO PurDetails VALUES('C1','2024-2025','X2','IT1',2)\n"
        "INSERT INTO Einvoice VALUES('')\nINSERT INTO Einvoice VALUES(NULL)\nINSERT INTO Einvoice VALUES('B')");

    // The fixes run in an explicit transaction that is committed after the last one, as a script
    // would run them.
    ok(*db, "BEGIN TRANSACTION");
    // ChequeReturn I1 finds Collection I1 with BillNo 1, which leads to SaleMast bill 1, so I1
    // gets party P1. I7 has no Collection row and keeps 'keep'.
    ok(*db,
        "UPdate chequereturn SET partycode=Salemast.PartyCode from SaleMast,Collection  WHERE "
        "ChequeReturn.CoID=Collection.CoID and ChequeReturn.workyear=Collection.workyear and "
        "ChequeReturn.CoID=SaleMast.CoID and ChequeReturn.workyear=SaleMast.workyear and "
        "ChequeReturn.RefIDNumber = Collection.IDNumber And Collection.BillNo = SaleMast.BillNo");
    // The CTE sums DebtorAmt per IDNumber over the rows joined to ChequeReturn: 100.25 + 50 =
    // 150.25 for I1. UPDATE ... FROM the CTE writes that sum, and I7's 3 stays as it is, read back
    // as 3.00.
    ok(*db,
        "With CTE AS (SELECT COLLECTION.CoID,COLLECTION.WORKYEAR,COLLECTION.IDNUMBER,SUM(DEBTORAMT) AS DRAMT FROM "
        "Collection,ChequeReturn WHERE ChequeReturn.COID=Collection.COID AND ChequeReturn.WORKYEAR=COLLECTION.WorkYear "
        "AND ChequeReturn.RefIDNumber=COLLECTION.IDNumber GROUP BY COLLECTION.CoID,COLLECTION.WORKYEAR,"
        "COLLECTION.IDNUMBER) UPDATE ChequeReturn SET DEBITAMT=CTE.DRAMT FROM CTE WHERE ChequeReturn.CoID=CTE.CoID "
        "AND ChequeReturn.WorkYear=CTE.WorkYear AND ChequeReturn.RefIDNumber=CTE.IDNumber ");
    // Only rows with rate 0 and a non-empty IDNumber change. X1 gets 5, the '' row keeps 0, and X2
    // keeps its 2.
    ok(*db,
        "Update PurDetails SET ItemRatePer=ItemMaster.UsualRatePer from ItemMaster where "
        "Purdetails.CoID=ItemMaster.CoID  AND Purdetails.WorkYear=ItemMaster.Workyear  AND "
        "Purdetails.ItemCode=ItemMaster.Itemcode  AND Purdetails.ItemRatePer=0 and IDNumber<>''");
    // Only '' becomes 'S'. The NULL row fails the comparison and stays NULL.
    ok(*db, "Update Einvoice SET InvType='S' Where INVType=''");
    ok(*db, "COMMIT TRANSACTION");
    EXPECT_EQ(rows(*db, "SELECT RefIDNumber, PartyCode, DebitAmt FROM ChequeReturn ORDER BY RefIDNumber"),
        (Rows{"I1|P1|150.25", "I7|keep|3.00"}));
    EXPECT_EQ(
        rows(*db, "SELECT IDNumber, ItemRatePer FROM PurDetails ORDER BY IDNumber"), (Rows{"|0", "X1|5", "X2|2"}));
    // NULL sorts before any text, so it comes first.
    EXPECT_EQ(rows(*db, "SELECT InvType FROM Einvoice ORDER BY InvType"), (Rows{"NULL", "B", "S"}));

    // SaleType <> '' skips P2's sale. P1 gets W, P3's NULL becomes R, and P4 has no sale at all.
    ok(*db,
        "Update Partymaster set PartyType=Salemast.SaleType from SaleMast Where "
        "PartyMaster.PartyCode=SaleMast.PartyCode and SaleType<>''");
    // Runs after the previous update, so only P2 and P4 still hold '' and become L.
    ok(*db, "Update Partymaster set PartyType='L' Where PartyType=''");
    // ltrim removes the leading blanks of '  +def' before left takes one character. P1 gets '*',
    // P2 gets '+', and 'plain' passes neither test.
    ok(*db,
        "Update Partymaster set MarketType=left(ltrim(Salemast.PartyID),1) from SaleMast Where "
        "PartyMaster.PartyCode=SaleMast.PartyCode and (left(ltrim(SaleMast.partyid),1)='*' or "
        "left(ltrim(SaleMast.partyid),1)='+')");
    // P3's MarketType stays NULL, while P4's '' shows as an empty cell after the bar.
    EXPECT_EQ(rows(*db, "SELECT PartyCode, PartyType, MarketType FROM PartyMaster ORDER BY PartyCode"),
        (Rows{"P1|W|*", "P2|L|+", "P3|R|NULL", "P4|L|"}));
}

// An error inside an explicit transaction does not end it. Later statements still run inside it,
// and a rollback undoes all of them.
TEST_F(DialectTest, TransactionsStayOpenAfterAnErrorUntilRolledBack)
{
    ok(*db, "CREATE TABLE T(a int)");
    ok(*db, "BEGIN TRANSACTION");
    ok(*db, "INSERT INTO T VALUES(1)");
    // The missing table fails with 208, but the transaction stays open and the next INSERT joins
    // it.
    EXPECT_EQ(fails(*db, "INSERT INTO Missing VALUES(1)"), 208);
    ok(*db, "INSERT INTO T VALUES(2)");
    // Both rows, the one inserted before the error and the one after it, are undone, so the count
    // is 0.
    ok(*db, "Rollback Transaction");
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T"), "0");
    // With no transaction left open, rollback and commit each fail with their own number.
    EXPECT_EQ(fails(*db, "Rollback Transaction"), 3903);
    EXPECT_EQ(fails(*db, "COMMIT TRANSACTION"), 3902);
}

// TRUNCATE restarts a table's identity at its seed, and it is refused on a table that a foreign
// key references.
TEST_F(DialectTest, TruncateRestartsIdentityAndRefusesReferencedTables)
{
    ok(*db,
        "CREATE TABLE Parent(ID int IDENTITY(1,1) NOT NULL, Code nvarchar(5), CONSTRAINT PK_Parent PRIMARY KEY "
        "(ID))");
    // The seed of 100 is what makes the restart visible below.
    ok(*db, "CREATE TABLE Child(RecordNo int IDENTITY(100,1) NOT NULL, ParentID int NULL)");
    // The foreign key is added after both tables exist. It is enforced from then on, as the 547 on
    // ParentID 9 shows.
    ok(*db, "ALTER TABLE Child ADD CONSTRAINT FK_Child_Parent FOREIGN KEY (ParentID) REFERENCES Parent (ID)");
    ok(*db, "INSERT INTO Parent(Code) VALUES('a')\nINSERT INTO Parent(Code) VALUES('b')");
    ok(*db, "INSERT INTO Child(ParentID) VALUES(1)\nINSERT INTO Child(ParentID) VALUES(2)");
    EXPECT_EQ(rows(*db, "SELECT RecordNo FROM Child ORDER BY RecordNo"), (Rows{"100", "101"}));
    EXPECT_EQ(fails(*db, "INSERT INTO Child(ParentID) VALUES(9)"), 547);
    // Parent is referenced by FK_Child_Parent, so TRUNCATE is refused even though Child's rows
    // point at existing parents.
    EXPECT_EQ(fails(*db, "Truncate Table Parent"), 4712);
    // Truncating the referencing side is allowed, and it resets Child's identity.
    ok(*db, "Truncate Table Child");
    ok(*db, "INSERT INTO Child(ParentID) VALUES(1)");
    // The new row gets the seed 100 again, not 102.
    EXPECT_EQ(scalar(*db, "SELECT RecordNo FROM Child"), "100");
    // DROP is refused for the same reason as TRUNCATE on Parent, with its own number.
    EXPECT_EQ(fails(*db, "DROP TABLE Parent"), 3726);
    EXPECT_EQ(fails(*db, "Truncate Table Nothing"), 4701);
}

// Follows the statements the scripts use to remove a year's data: a global ## holding table built
// from INFORMATION_SCHEMA, flagged per table by whether it has COID and WorkYear columns, and then
// an ordinary holding table in the mobile build.
TEST_F(DialectTest, WorkTablesOfTheYearRemovalAndTheMobileBuild)
{
    // The five tables cover all four combinations of having COID and WorkYear, with the column
    // names in mixed case.
    ok(*db,
        "CREATE TABLE Settings(COID nvarchar(10), WorkYear nvarchar(9))\n"
        "CREATE TABLE Sale(CoID nvarchar(10), WORKYEAR nvarchar(9), n int)\n"
        "CREATE TABLE CoOnly(Coid nvarchar(10))\nCREATE TABLE YearOnly(Workyear nvarchar(9))\n"
        "CREATE TABLE Neither(x int)");
    ok(*db,
        "INSERT INTO Sale VALUES('C1','2024',1)\nINSERT INTO Sale VALUES('C1','2023',2)\n"
        "INSERT INTO Sale VALUES('C2','2024',3)");
    // The year removal's holding table, in tempdb.
    ok(*db, "IF  OBJECT_ID('tempdb..##TempRemYear') IS NOT NULL Drop TABLE ##TempRemYear");
    // SELECT INTO creates the global table with one row per ACC table. The ## table is not counted
    // among ACC's tables, which is why another session later sees exactly 5 rows.
    ok(*db, "Select Distinct TABLE_NAME into ##TempRemYear From INFORMATION_SCHEMA.Columns Where TABLE_CATALOG='ACC'");
    // Both flag columns start as 'N' in every existing row through their NOT NULL defaults.
    ok(*db,
        "ALTER TABLE ##TempRemYear ADD [COID] [nvarchar](1) NOT NULL DEFAULT (('N')),[WORKYEAR] [nvarchar](1) "
        "NOT NULL DEFAULT (('N'))");
    // COLUMN_NAME='COID' matches CoID, Coid and COID alike, so Settings, Sale and CoOnly are
    // flagged.
    ok(*db,
        "UPDATE ##TempRemYear SET COID='Y' where Table_Name IN (Select TABLE_NAME From "
        "INFORMATION_SCHEMA.Columns Where TABLE_CATALOG='ACC' and COLUMN_NAME='COID')");
    ok(*db,
        "UPDATE ##TempRemYear SET WorkYear='Y' where Table_Name IN (Select TABLE_NAME From "
        "INFORMATION_SCHEMA.Columns Where TABLE_CATALOG='ACC' and COLUMN_NAME='WorkYear')");
    // SELECT * gives TABLE_NAME and then the two added flags, in the order they were added.
    EXPECT_EQ(rows(*db, "SELECT * from ##TempRemYear Where COID='Y' and Workyear='Y' order BY TABLE_NAME"),
        (Rows{"Sale|Y|Y", "Settings|Y|Y"}));
    EXPECT_EQ(rows(*db, "SELECT * from ##TempRemYear Where COID='N' and Workyear='Y'"), (Rows{"YearOnly|N|Y"}));
    EXPECT_EQ(rows(*db, "SELECT * from ##TempRemYear Where COID='Y' and Workyear='N'"), (Rows{"CoOnly|Y|N"}));
    // 'c1' matches the stored 'C1', so only the C1/2024 row, with n = 1, goes.
    ok(*db, "DELETE from Sale WHERE  COID='c1' and Workyear='2024'");
    EXPECT_EQ(rows(*db, "SELECT n FROM Sale ORDER BY n"), (Rows{"2", "3"}));
    // Another session sees the global table; it goes when its creator's session ends.
    EXPECT_EQ(scalar(*open("ACC"), "SELECT count(*) FROM ##TempRemYear"), "5");
    // The OBJECT_ID check with the tempdb.. prefix finds the global table, so the DROP runs.
    ok(*db, "IF  OBJECT_ID('tempdb..##TempRemYear') IS NOT NULL Drop TABLE ##TempRemYear");
    // After the drop the name no longer resolves, and the query fails as a missing object.
    EXPECT_EQ(fails(*db, "SELECT * FROM ##TempRemYear"), 208);
    // ##Left is created by this session only to test what happens when the session ends.
    ok(*db, "Select TABLE_NAME into ##Left From INFORMATION_SCHEMA.Columns Where TABLE_CATALOG='ACC'");
    // Ending the creating session takes its global temporary tables with it.
    db.reset();
    EXPECT_EQ(fails(*open("ACC"), "SELECT * FROM ##Left"), 208);
    // The session is reopened with ACC named explicitly, since the tests below use unqualified
    // names.
    db = open("ACC");

    // The mobile build's holding table is an ordinary table.
    ok(*db, "IF  OBJECT_ID('tempdb..Temp184000') IS NOT NULL Drop TABLE Temp184000");
    // Temp184000 has no # prefix, so it is a plain table in ACC. Only tables with a WORKYEAR
    // column are listed, which leaves out CoOnly and Neither, and Temp184000's own column is
    // TABLE_NAME.
    ok(*db,
        "Select TABLE_NAME into Temp184000 From INFORMATION_SCHEMA.Columns Where TABLE_CATALOG='ACC' and "
        "COLUMN_NAME='WORKYEAR'");
    EXPECT_EQ(rows(*db, "SELECT * FROM Temp184000 ORDER BY TABLE_NAME"), (Rows{"Sale", "Settings", "YearOnly"}));
    // Removes the 2023 row with n = 2. Only n = 3 is left.
    ok(*db, "DELETE from Sale Where Workyear<>'2024'");
    EXPECT_EQ(rows(*db, "SELECT n FROM Sale"), (Rows{"3"}));
    // A session's own #table.
    ok(*db, "SELECT CoID INTO #mine FROM Sale");
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM #mine"), "1");
    // A second session cannot see another session's #table and fails with 208.
    EXPECT_EQ(fails(*open("ACC"), "SELECT count(*) FROM #mine"), 208);
}

// Copying rows into a table in another database through three-part names fills only the shared
// Code column. The target's identity and defaults fill the rest, in the order given by ORDER BY.
TEST_F(DialectTest, CopyBetweenDatabasesKeepsSharedColumnsInRecordOrder)
{
    ok(*db, "CREATE TABLE Party(RecordNo int IDENTITY(1,1) NOT NULL, Code nvarchar(5), Old nvarchar(5))");
    // RecordNo runs 1, 2, 3 for c, a, b.
    for (const char* code : {"c", "a", "b"})
        ok(*db, std::string("INSERT INTO Party(Code, Old) VALUES('") + code + "', 'o')");
    // Removing 'a' leaves c at 1 and b at 3.
    ok(*db, "DELETE FROM Party WHERE Code = 'a'");
    ok(*db, "CREATE DATABASE ZephraMaster");
    // A second session, working directly in the other database.
    auto master = open("ZephraMaster");
    ok(*master,
        "CREATE TABLE Party(RecordNo int IDENTITY(1,1) NOT NULL, Code nvarchar(5), Phone nvarchar(9) "
        "DEFAULT ('none'))");
    // The seed row takes RecordNo 1 in the target.
    ok(*master, "INSERT INTO Party(Code) VALUES('seed')");
    // DELETE empties the table but keeps its identity counter, so the copied rows continue at 2.
    ok(*db, "Delete FROM ZephraMaster.dbo.Party");
    // ORDER BY RecordNo sends c before b, so they get 2 and 3. Phone takes its default 'none'.
    ok(*db, "INSERT INTO ZephraMaster.dbo.Party(Code)Select Code From ACC.dbo.Party Order by RecordNo");
    EXPECT_EQ(
        rows(*master, "SELECT RecordNo, Code, Phone FROM Party ORDER BY RecordNo"), (Rows{"2|c|none", "3|b|none"}));
    // The source's Old column was never created in the target, so the catalog has no row for it.
    EXPECT_EQ(rows(*master,
                  "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME='Party' and "
                  "COLUMN_NAME='Old'"),
        Rows{});
}

// ALTER TABLE ... DISABLE and ENABLE TRIGGER ALL switch an AFTER INSERT trigger off and back on.
TEST_F(DialectTest, TriggersFollowDisableAndEnable)
{
    ok(*db,
        "CREATE TABLE Outbox(TableName nvarchar(50), KeyValue nvarchar(50))\n"
        "CREATE TABLE MobileRegistration(MobileNo nvarchar(15))");
    // The trigger copies each row of the inserted pseudo-table into Outbox.
    ok(*db,
        "CREATE TRIGGER [dbo].[trg_Reg] ON [dbo].[MobileRegistration] AFTER INSERT AS\nBEGIN\n\tSET NOCOUNT ON;\n"
        "\tINSERT INTO Outbox (TableName, KeyValue) SELECT 'MobileRegistration', inserted.MobileNo FROM inserted\n"
        "END");
    ok(*db, "INSERT INTO MobileRegistration VALUES('1')");
    ok(*db, "ALTER  TABLE MobileRegistration DISABLE TRIGGER ALL");
    // Inserted while triggers are off, so '2' never reaches Outbox.
    ok(*db, "INSERT INTO MobileRegistration VALUES('2')");
    ok(*db, "ALTER  TABLE MobileRegistration ENABLE TRIGGER ALL");
    ok(*db, "INSERT INTO MobileRegistration VALUES('3')");
    // Only the inserts made while the trigger was on, '1' and '3', are recorded.
    EXPECT_EQ(rows(*db, "SELECT KeyValue FROM Outbox ORDER BY KeyValue"), (Rows{"1", "3"}));
}

// Stored procedures: one that returns a result set, and one with OUTPUT parameters read back
// through declared variables.
TEST_F(DialectTest, ProceduresWithOutputParameters)
{
    ok(*db, "CREATE TABLE Acc(Code nvarchar(10))\nINSERT INTO Acc VALUES('A1')");
    // @Output is the first @len characters of a NEWID with its dashes removed. @enoutput wraps it
    // in 'ZX' on both sides, so with @len 8 its length is 8 + 2 + 2 = 12.
    ok(*db,
        "CREATE PROCEDURE [dbo].[sp_GeneratePassword]\n\t@len int,\n\t@Output varchar(50) OUTPUT,\n"
        "\t@enoutput varchar(200) OUTPUT\nAS\nBEGIN\n\tSET NOCOUNT ON;\n"
        "\tSET @Output = LEFT(REPLACE(CONVERT(varchar(36), NEWID()), '-', ''), @len)\n"
        "\tSET @enoutput = 'ZX' + @Output + 'ZX'\nEND");
    ok(*db, "CREATE PROCEDURE sp_GetMobAccdetails AS SELECT Code FROM Acc");
    // EXEC of a procedure that ends in a SELECT returns that SELECT's rows.
    EXPECT_EQ(rows(*db, "EXEC sp_GetMobAccdetails"), (Rows{"A1"}));
    // The OUTPUT arguments write back into @o and @e, and the SELECT in the same batch reads them.
    EXPECT_EQ(rows(*db,
                  "DECLARE @o varchar(50), @e varchar(200)\nEXEC sp_GeneratePassword 8, @o OUTPUT, @e OUTPUT\n"
                  "SELECT len(@o), len(@e), left(@e, 2)"),
        (Rows{"8|12|ZX"}));
    // Calling without the parameters that have no defaults fails with 201.
    EXPECT_EQ(fails(*db, "EXEC sp_GeneratePassword"), 201);
    EXPECT_EQ(fails(*db, "EXEC sp_Nothing"), 2812);
    // Assigning to a variable that was never declared fails with 137.
    EXPECT_EQ(fails(*db, "SET @undeclared = 1"), 137);
}

// A result that is partly fetched on the session does not block statements in the same session
// that reach another database by three-part names. Another session can still drop that database.
TEST_F(DialectTest, ThreePartNamesWorkWhileAResultIsOpenOnTheSession)
{
    ok(*db, "CREATE TABLE Party(Code nvarchar(10))\nINSERT INTO Party VALUES('a')\nINSERT INTO Party VALUES('b')");
    ok(*db, "CREATE DATABASE ZephraMaster");
    ok(*open("ZephraMaster"), "CREATE TABLE Party(Code nvarchar(10))\nCREATE TABLE Other(Code nvarchar(10))");
    // A result of an ordinary table stays open (read one row at a time) while the copy runs.
    auto cursor = db->execute("SELECT Code FROM Party ORDER BY Code");
    // Moves to the first result set and takes its first row, 'a'. The result stays open with 'b'
    // still unread.
    ASSERT_TRUE(cursor->nextResult());
    std::vector<tsqlite::Cell> row;
    ASSERT_TRUE(cursor->fetch(row));
    // Party is cleared and refilled twice, so it ends with 2 rows. Other is filled once, also with
    // 2.
    for (const char* table : {"Party", "Other", "Party"}) {
        SCOPED_TRACE(table);
        ok(*db, std::string("Delete FROM ZephraMaster.dbo.") + table);
        ok(*db, std::string("INSERT INTO ZephraMaster.dbo.") + table + "(Code)Select Code From ACC.dbo.Party");
    }
    // The cursor still yields its second row after the writes in between.
    ASSERT_TRUE(cursor->fetch(row));
    EXPECT_EQ(row[0].text, "b");
    // Releases the open result before the last copy.
    cursor.reset();
    // Other gets 2 more rows, 2 + 2 = 4.
    ok(*db, "INSERT INTO ZephraMaster.dbo.Other(Code)Select Code From ACC.dbo.Party");
    EXPECT_EQ(scalar(*open("ZephraMaster"), "SELECT count(*) FROM Other"), "4");
    // The database this session holds attached can still be taken away by another session.
    auto other = open();
    // Another session forces the database to single-user mode, rolling back others' work, and then
    // drops it. That this session had the database attached does not stop it.
    ok(*other, "ALTER DATABASE ZephraMaster SET SINGLE_USER WITH ROLLBACK IMMEDIATE");
    ok(*other, "DROP DATABASE ZephraMaster");
    // Once the database is gone, a three-part name into it fails with 911.
    EXPECT_EQ(fails(*db, "SELECT count(*) FROM ZephraMaster.dbo.Other"), 911);
}

// Text written to a datetime column is parsed and stored as a datetime value, and datetime columns
// compare with text as moments in time.
TEST_F(DialectTest, DatetimesAreConvertedOnWriteAndComparedAsDatetimes)
{
    ok(*db, "CREATE TABLE T(id int IDENTITY(1,1) NOT NULL, d datetime NULL)");
    // Each case gives the input text and either the stored value as SELECT shows it or a
    // three-digit error number.
    const struct {
        const char* text;
        const char* stored; // or the error number
    } cases[] = {
        {"2025-03-31T10:20:30.123", "2025-03-31 10:20:30.123"},
        {"2025-03-31 10:20:30.125", "2025-03-31 10:20:30.127"}, // datetime's steps of 1/300 s
        {"12/31/2025 23:59:59.999", "2026-01-01 00:00:00.000"},
        {"03/31/2025", "2025-03-31 00:00:00.000"},
        {"31/03/2025", "242"}, // month 31 under the default date order
        {"2025-02-29", "242"},
        {"1752-12-31", "242"},
        {"not a date", "241"},
        {"2025-03-31 25:00", "241"},
        {"05-Dec-2026 18:24:00", "2026-12-05 18:24:00.000"},
        {"Dec  5 2026  6:24PM", "2026-12-05 18:24:00.000"},
        {"December 5, 2026", "2026-12-05 00:00:00.000"},
        {"20261205", "2026-12-05 00:00:00.000"},
        {"10:20", "1900-01-01 10:20:00.000"},
        {"", "1900-01-01 00:00:00.000"},
    };
    // Among the cases: .125 becomes .127 because datetime counts in steps of 1/300 s, .999 rounds
    // up into the next day, a bare time falls on 1900-01-01, and the empty text gives midnight on
    // that day.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string insert = std::string("INSERT INTO T(d) VALUES('") + c.text + "')";
        // Every expected datetime is longer than three characters, so a three-digit string can
        // only be an error number.
        if (std::isdigit(static_cast<unsigned char>(c.stored[0])) && std::strlen(c.stored) == 3) {
            // The INSERT and an UPDATE of every row must both fail with the same number. Because
            // they fail, no row is added or changed.
            EXPECT_EQ(std::to_string(fails(*db, insert)), c.stored);
            EXPECT_EQ(std::to_string(fails(*db, std::string("UPDATE T SET d = '") + c.text + "'")), c.stored);
        } else {
            ok(*db, insert);
            // The row just inserted has the highest id, and this reads its value back.
            EXPECT_EQ(scalar(*db, "SELECT d FROM T WHERE id = (SELECT max(id) FROM T)"), c.stored);
        }
    }
    // Compared as datetimes: a date alone is midnight; a text of another form is the same moment.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T WHERE d = '2025-03-31'"), "1");
    // Only the row stored at midnight from the month-first text matches. The two earlier rows on
    // that day carry times.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T WHERE d = 'Mar 31 2025'"), "1");
    // Four stored rows fall on that day, two at 18:24 and two at midnight, and all lie within the
    // range.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T WHERE d BETWEEN '2026-12-05' AND '2026-12-05 23:59'"), "4");
    // '20261205' matches the two midnight rows and '1900-01-01' matches the empty-text row, which
    // makes 3. The 10:20 row is not midnight.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T WHERE d IN ('20261205', '1900-01-01')"), "3");
    // A comparison text that cannot be parsed fails with 241 instead of comparing as text.
    EXPECT_EQ(fails(*db, "SELECT count(*) FROM T WHERE d = 'soon'"), 241);
    // The session's date order reads day-first numbers once it is set.
    ok(*db, "SET DATEFORMAT dmy");
    // With dmy set, the text that failed with 242 above is now read as day 31, month 3.
    ok(*db, "INSERT INTO T(d) VALUES('31/03/2025')");
    EXPECT_EQ(scalar(*db, "SELECT d FROM T WHERE id = (SELECT max(id) FROM T)"), "2025-03-31 00:00:00.000");
    // An unknown date order is refused with 2741.
    EXPECT_EQ(fails(*db, "SET DATEFORMAT xyz"), 2741);
}

// + concatenates or adds depending on the operand types, and a NULL on either side gives NULL.
TEST_F(DialectTest, PlusFollowsTheOperandsTypes)
{
    // Row ID 1 holds '1', '2', 5 and 2.5. Row ID 2 has a NULL A and a non-numeric B, for the
    // failing case.
    ok(*db,
        "CREATE TABLE T(A nvarchar(10), B nvarchar(10), N int, ID int, M numeric(10, 2))\n"
        "INSERT INTO T VALUES('1', '2', 5, 1, 2.5)\nINSERT INTO T VALUES(NULL, 'x', 7, 2, NULL)");
    const struct {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"ISNULL(A,'')+ISNULL(B,'')", "12"},
        {"CAST(N AS varchar)+CAST(ID AS varchar)", "51"},
        {"A+B", "12"},
        {"N+ID", "6"},
        {"N+M", "7.50"},
        {"A+N", "6"}, // a text beside a number converts to the number, as SQL Server does
        {"UPPER(B)+LOWER(A)", "21"},
        {"CASE WHEN N > 1 THEN 'x' ELSE 'y' END + A", "x1"},
        {"A + NULL", "NULL"},
        {"'n' + CAST(N AS varchar(5)) + '-' + B", "n5-2"},
    };
    // Every expression is evaluated on row ID 1. For example, A+N is '1' + 5, converted to 6,
    // while UPPER(B)+LOWER(A) stays text: '2' + '1' = '21'.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(scalar(*db, std::string("SELECT ") + c.expr + " FROM T WHERE ID = 1"), c.expected);
    }
    // Where only the values tell the types (variables, the client's parameters), the values decide.
    EXPECT_EQ(scalar(*db, "DECLARE @a nvarchar(5) = '4', @b nvarchar(5) = '2'\nSELECT @a + @b"), "42");
    EXPECT_EQ(scalar(*db, "DECLARE @a int = 4, @b int = 2\nSELECT @a + @b"), "6");
    EXPECT_EQ(fails(*db, "SELECT B + N FROM T WHERE ID = 2"), 245); // 'x' is no number
}

// TOP limits only the query it is written in, whether that is a subquery, a derived table or the
// outer query. It takes a literal, a parenthesized value or a variable.
TEST_F(DialectTest, TopBelongsToItsOwnQuery)
{
    ok(*db, "CREATE TABLE T(ID int, Name nvarchar(10))");
    // IDs 1 to 5, with names n1 to n5.
    for (int i = 1; i <= 5; ++i)
        ok(*db, "INSERT INTO T VALUES(" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    // The subquery's TOP 1 with ORDER BY DESC picks 5. The outer query has no TOP and returns that
    // one row.
    EXPECT_EQ(rows(*db, "SELECT Name FROM T WHERE ID IN (SELECT TOP 1 ID FROM T ORDER BY ID DESC)"), (Rows{"n5"}));
    EXPECT_EQ(rows(*db, "SELECT Name FROM T WHERE ID IN (SELECT TOP 2 ID FROM T ORDER BY ID DESC) ORDER BY ID"),
        (Rows{"n4", "n5"}));
    EXPECT_EQ(rows(*db, "SELECT TOP (1) Name FROM T ORDER BY ID"), (Rows{"n1"}));
    // The variable holds the count, so the query takes 5, 4 and 3 in descending order.
    EXPECT_EQ(rows(*db, "DECLARE @n int = 3\nSELECT TOP (@n) ID FROM T ORDER BY ID DESC"), (Rows{"5", "4", "3"}));
    // The inner TOP 1 gives 1. The outer query takes the first two IDs above it, 2 and 3.
    EXPECT_EQ(rows(*db, "SELECT TOP 2 ID FROM T WHERE ID > (SELECT TOP 1 ID FROM T ORDER BY ID) ORDER BY ID"),
        (Rows{"2", "3"}));
    // TOP inside a derived table limits that table before count(*) runs.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM (SELECT TOP 3 ID FROM T ORDER BY ID) AS t"), "3");
    // TOP ... PERCENT is refused with 50000.
    EXPECT_EQ(fails(*db, "SELECT TOP 10 PERCENT ID FROM T"), 50000);
}

// TRUNCATE removes rows without firing AFTER DELETE triggers, and it leaves the trigger in place
// and enabled.
TEST_F(DialectTest, TruncateFiresNoDeleteTrigger)
{
    ok(*db,
        "CREATE TABLE Outbox(K nvarchar(10))\nCREATE TABLE OutboxArchive(K nvarchar(10))\n"
        "INSERT INTO Outbox VALUES('a')\nINSERT INTO Outbox VALUES('b')");
    // The trigger copies the deleted pseudo-table into OutboxArchive.
    ok(*db,
        "CREATE TRIGGER trg_Outbox_Del ON Outbox AFTER DELETE AS BEGIN INSERT INTO OutboxArchive (K) SELECT "
        "deleted.K FROM deleted END");
    ok(*db, "DELETE FROM Outbox WHERE K = 'a'");
    // The DELETE of 'a' fired the trigger once.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM OutboxArchive"), "1"); // DELETE fires it
    ok(*db, "Truncate Table Outbox");
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM Outbox"), "0");
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM OutboxArchive"), "1"); // TRUNCATE does not
    // The trigger is still there and on afterwards.
    ok(*db, "INSERT INTO Outbox VALUES('c')\nDELETE FROM Outbox");
    // The DELETE after the truncate archives 'c', so the archive now holds 2 rows.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM OutboxArchive"), "2");
}

// INSERT, UPDATE and DELETE through a view over one table reach that table. Views with GROUP BY or
// a join refuse them.
TEST_F(DialectTest, WritesThroughOneTableViews)
{
    ok(*db,
        "CREATE TABLE PartyMaster(RecordNo int IDENTITY(1,1) NOT NULL, CoID nvarchar(10), PartyCode nvarchar(20), "
        "Balance numeric(18, 2))\nCREATE TABLE Sale(CoID nvarchar(10), Amount numeric(18, 2))");
    // Two C1 parties and one C2, each with Balance 1.
    for (const char* co : {"C1", "C1", "C2"})
        ok(*db, std::string("INSERT INTO PartyMaster(CoID, PartyCode, Balance) VALUES('") + co + "', 'P', 1)");
    ok(*db, "INSERT INTO Sale VALUES('C1', 5)");
    // The four views: a plain column list, renamed columns with a WHERE, an aggregate, and a join.
    ok(*db, "CREATE VIEW vw_PartyBalance AS SELECT CoID, PartyCode, Balance FROM dbo.PartyMaster");
    ok(*db, "CREATE VIEW vw_Renamed(Company, Bal) AS SELECT CoID, Balance FROM PartyMaster WHERE Balance > 0");
    ok(*db, "CREATE VIEW vw_Sums AS SELECT CoID, sum(Amount) AS Total FROM Sale GROUP BY CoID");
    ok(*db, "CREATE VIEW vw_Both AS SELECT p.CoID, s.Amount FROM PartyMaster p JOIN Sale s ON s.CoID = p.CoID");
    // ok returns the Outcome. Its first item's count is the number of base rows deleted, here both
    // C1 rows.
    const auto deleted = ok(*db, "DELETE from vw_PartyBalance WHERE COID='C1'");
    EXPECT_EQ(deleted.items[0].count, 2);
    EXPECT_EQ(rows(*db, "SELECT CoID FROM PartyMaster"), (Rows{"C2"}));
    // Balance goes from 1 to 2 on C2.
    ok(*db, "UPDATE vw_PartyBalance SET Balance = Balance + 1 WHERE CoID = 'C2'");
    EXPECT_EQ(scalar(*db, "SELECT Balance FROM PartyMaster"), "2.00");
    // The insert lands in PartyMaster, and RecordNo comes from its identity.
    ok(*db, "INSERT INTO vw_PartyBalance(CoID, PartyCode, Balance) VALUES('C3', 'P3', 0)");
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM vw_Renamed WHERE Company = 'C3'"), "0"); // its own WHERE
    // The view's own names stand for the base table's; only the rows it shows change.
    ok(*db, "UPDATE vw_Renamed SET Company = 'C4', Bal = Bal * 2");
    EXPECT_EQ(rows(*db, "SELECT CoID, Balance FROM PartyMaster ORDER BY CoID"), (Rows{"C3|0.00", "C4|4.00"}));
    // The view's name Company is matched against the base CoID. Only C4 goes.
    ok(*db, "DELETE FROM vw_Renamed WHERE Company = 'C4'");
    EXPECT_EQ(rows(*db, "SELECT CoID FROM PartyMaster"), (Rows{"C3"}));
    // The aggregate view refuses modification with 4403, and the join view on the next line
    // refuses it with 4405.
    EXPECT_EQ(fails(*db, "DELETE FROM vw_Sums WHERE CoID = 'C1'"), 4403);
    EXPECT_EQ(fails(*db, "DELETE FROM vw_Both WHERE CoID = 'C1'"), 4405);
    EXPECT_EQ(fails(*db, "UPDATE vw_Sums SET CoID = 'x'"), 4403);
}

// SET IDENTITY_INSERT allows explicit identity values in one table at a time. Later automatic
// values continue after the highest value inserted.
TEST_F(DialectTest, IdentityInsertAllowsExplicitValuesForOneTable)
{
    ok(*db,
        "CREATE TABLE A(ID int IDENTITY(1,1) NOT NULL, Name nvarchar(10))\nCREATE TABLE B(ID int IDENTITY(1,1) NOT "
        "NULL)\nCREATE TABLE Plain(x int)");
    ok(*db, "INSERT INTO A(Name) VALUES('auto')");
    // Before the SET, an explicit ID is refused.
    EXPECT_EQ(fails(*db, "INSERT INTO A(ID, Name) VALUES(50, 'x')"), 544);
    ok(*db, "SET IDENTITY_INSERT A ON");
    // 50 is accepted because the column list names ID.
    ok(*db, "INSERT INTO A(ID, Name) VALUES(50, 'explicit')");
    EXPECT_EQ(fails(*db, "INSERT INTO A VALUES(51, 'x')"), 8101); // a column list is needed
    EXPECT_EQ(fails(*db, "SET IDENTITY_INSERT B ON"), 8107); // one table at a time
    // A table without an identity column cannot be switched on, and fails with 8106.
    EXPECT_EQ(fails(*db, "SET IDENTITY_INSERT Plain ON"), 8106);
    // An unknown table fails with 1088.
    EXPECT_EQ(fails(*db, "SET IDENTITY_INSERT Nothing ON"), 1088);
    ok(*db, "SET IDENTITY_INSERT A OFF");
    // The identity continues after the explicit 50, so this row gets 51.
    ok(*db, "INSERT INTO A(Name) VALUES('next')");
    EXPECT_EQ(rows(*db, "SELECT ID, Name FROM A ORDER BY ID"), (Rows{"1|auto", "50|explicit", "51|next"}));
    // With the setting off again, explicit values are refused once more.
    EXPECT_EQ(fails(*db, "INSERT INTO A(ID, Name) VALUES(60, 'x')"), 544);
    // Now that A is off, the single slot is free and B can be switched on.
    ok(*db, "SET IDENTITY_INSERT B ON");
    ok(*db, "INSERT INTO B(ID) VALUES(7)");
}

// Foreign keys declared inside a column definition are enforced like table-level ones. An unnamed
// one gets a generated name that can be dropped.
TEST_F(DialectTest, ColumnForeignKeysAreDeclaredOnTheColumn)
{
    // The primary key is declared inline on the column.
    ok(*db, "CREATE TABLE Parent(Id int NOT NULL CONSTRAINT PK_Parent PRIMARY KEY)");
    // Three spellings: named with FOREIGN KEY, named without it and with ON DELETE NO ACTION, and
    // unnamed with a schema-qualified target.
    ok(*db,
        "CREATE TABLE C1(ParentId int CONSTRAINT FK_C1_P FOREIGN KEY REFERENCES Parent(Id))\n"
        "CREATE TABLE C2(ParentId int CONSTRAINT FK_C2_P REFERENCES Parent(Id) ON DELETE NO ACTION)\n"
        "CREATE TABLE C3(ParentId int FOREIGN KEY REFERENCES dbo.Parent(Id), Other int NULL)\n"
        "INSERT INTO Parent VALUES(1)");
    // Each child accepts ParentId 1, which exists, and refuses 2 with 547.
    for (const char* child : {"C1", "C2", "C3"}) {
        SCOPED_TRACE(child);
        ok(*db, std::string("INSERT INTO ") + child + "(ParentId) VALUES(1)");
        EXPECT_EQ(fails(*db, std::string("INSERT INTO ") + child + "(ParentId) VALUES(2)"), 547);
    }
    // Inline foreign keys count as references for TRUNCATE, just as added ones do.
    EXPECT_EQ(fails(*db, "Truncate Table Parent"), 4712);
    // The unnamed key on C3 is known by the generated name FK__C3__ParentId.
    ok(*db, "ALTER TABLE C3 DROP CONSTRAINT FK__C3__ParentId");
    // With its key dropped, C3 accepts a parent that does not exist.
    ok(*db, "INSERT INTO C3(ParentId) VALUES(2)");
}

// Each failure carries both its error number and its five-character SQLSTATE.
TEST_F(DialectTest, ConditionsSqlServerNamesCarryItsNumbers)
{
    ok(*db,
        "CREATE TABLE T(n int, d datetime, s nvarchar(3), m numeric(5, 2))\nINSERT INTO T VALUES(1, NULL, 'a', 1)\n"
        "CREATE VIEW vw_Sum AS SELECT count(*) AS c FROM T");
    // A session left open on Busy keeps the DROP DATABASE and sp_detach_db cases from succeeding.
    ok(*db, "CREATE DATABASE Busy");
    auto user = open("Busy");
    const struct {
        const char* sql;
        int number;
        const char* sqlstate;
    } cases[] = {
        {"INSERT INTO T(d) VALUES('no date')", 241, "22007"},
        {"INSERT INTO T(d) VALUES('2025-13-01')", 242, "22008"},
        {"INSERT INTO T(n) VALUES('abc')", 245, "22018"},
        {"INSERT INTO T(m) VALUES('1.2.3')", 8114, "22018"},
        {"SELECT CAST('99999999999' AS int)", 248, "22003"},
        {"INSERT INTO T(s) VALUES('abcd')", 8152, "22001"},
        {"DELETE FROM vw_Sum", 4403, "42000"},
        {"DROP DATABASE Busy", 3702, "42000"},
        {"EXEC sp_detach_db Busy", 3703, "42000"},
        {"SELECT nosuchcolumn FROM T", 207, "42S22"},
        {"SELECT * FROM NoSuchTable", 208, "42S02"},
        {"SELECT nosuchfunction(1)", 195, "42000"},
        {"SELECT CONVERT(varchar(10), getdate(), 999)", 281, "42000"},
    };
    // Each statement runs on the ACC session, while the user session stays open in Busy.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const tsqlite::Outcome out = db->run(c.sql);
        // ASSERT stops the loop at the first statement that does not fail, since there would be no
        // error to inspect.
        ASSERT_TRUE(out.error.has_value());
        EXPECT_EQ(out.error->number(), c.number) << out.error->message();
        EXPECT_EQ(out.error->sqlstate(), c.sqlstate);
    }
}

// Prepared statements keep working after their table changes: a column is added, or the table is
// recreated with its columns reordered.
TEST_F(DialectTest, PreparedBatchesFollowChangesOfTheirTables)
{
    ok(*db, "CREATE TABLE T(a int, d datetime)");
    // The ? placeholders are bound from Cells at each execution.
    const auto insert = db->prepare("INSERT INTO T(a, d) VALUES(?, ?)");
    const auto select = db->prepare("SELECT * FROM T ORDER BY a");
    // Executes a prepared batch with the given values and walks every result. Each row is recorded
    // as its cell count, a colon, and its first cell, so a change in the column count shows.
    const auto runWith = [&](const std::shared_ptr<tsqlite::Prepared>& p, std::vector<tsqlite::Cell> values) {
        // values is the lambda's own copy, so the pointer is valid for the whole call.
        auto batch = db->execute(p, &values);
        std::vector<std::string> out;
        while (batch->nextResult()) {
            std::vector<tsqlite::Cell> row;
            while (batch->fetch(row))
                out.push_back(std::to_string(row.size()) + ":" + row[0].toString());
        }
        return out;
    };
    for (int i = 1; i <= 3; ++i)
        runWith(insert, {tsqlite::Cell::of(std::int64_t(i)), tsqlite::Cell::of(std::string("2025-03-31T10:00"))});
    EXPECT_EQ(runWith(select, {}), (std::vector<std::string>{"2:1", "2:2", "2:3"}));
    // All three rows compare equal to the same moment written without the T.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T WHERE d = '2025-03-31 10:00'"), "3");
    // A parameter that is no date fails as the literal would.
    EXPECT_THROW(runWith(insert, {tsqlite::Cell::of(std::int64_t(4)), tsqlite::Cell::of(std::string("nope"))}),
        tsqlite::SqlError);
    // The table changes: the kept translations are made again.
    ok(*db, "ALTER TABLE T ADD Note nvarchar(5) NULL DEFAULT ('n')");
    EXPECT_EQ(runWith(select, {}), (std::vector<std::string>{"3:1", "3:2", "3:3"}));
    // The recreated table puts d before a. The prepared INSERT names its columns, so 9 still goes
    // to a and the text to d.
    ok(*db, "DROP TABLE T\nCREATE TABLE T(d datetime, a int)");
    runWith(insert, {tsqlite::Cell::of(std::int64_t(9)), tsqlite::Cell::of(std::string("2025-03-31"))});
    EXPECT_EQ(scalar(*db, "SELECT d FROM T"), "2025-03-31 00:00:00.000");
    // describe reports the prepared SELECT's columns for the recreated table: 2 of them, with d
    // first as DateTime.
    const auto described = db->describe(select);
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described->size(), 2u);
    EXPECT_EQ((*described)[0].type, tsqlite::ColumnType::DateTime);
}

// Recursive CTEs stop with 530 after 100 levels unless OPTION (MAXRECURSION n) sets another limit.
// 0 means no limit, and values above 32767 are refused with 310.
TEST_F(DialectTest, RecursiveQueriesAreHeldToTheirRecursionLimit)
{
    // Counting CTEs: 1 row from the anchor, one more for each level of recursion.
    const auto upTo = [](int n, const std::string& option) {
        // The anchor gives 1 row and each level adds one, so n rows need n - 1 levels. 101 rows is
        // exactly 100 levels, and 102 needs 101.
        return "WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(n)
            + ") SELECT count(*) FROM n" + option;
    };
    // error 0 means the query must succeed and count exactly `rows`.
    const struct {
        std::string sql;
        int error; // 0: the count is the number asked for
        int rows;
    } cases[] = {
        {upTo(101, ""), 0, 101}, // 100 levels: the default limit exactly
        {upTo(102, ""), 530, 0},
        {upTo(6, " OPTION (MAXRECURSION 5)"), 0, 6},
        {upTo(7, " OPTION (MAXRECURSION 5)"), 530, 0},
        {upTo(5000, " OPTION (MAXRECURSION 0)"), 0, 5000},
        {upTo(5000, " OPTION (MAXRECURSION 32767)"), 0, 5000},
        {upTo(5, " OPTION (MAXRECURSION 32768)"), 310, 0},
        // Without its WHERE a recursive CTE never ends: the limit stops it.
        {"WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT max(x) FROM n", 530, 0},
        // A CTE named without a column list, joined to a table inside its recursion.
        {"WITH n AS (SELECT 1 AS x UNION ALL SELECT n.x + 1 FROM n JOIN sys.databases d ON d.database_id = 1 "
         "WHERE n.x < 150) SELECT count(*) FROM n",
            530, 0},
        {"WITH n AS (SELECT 1 AS x UNION ALL SELECT n.x + 1 FROM n JOIN sys.databases d ON d.database_id = 1 "
         "WHERE n.x < 150) SELECT count(*) FROM n OPTION (MAXRECURSION 200)",
            0, 150},
    };
    // For example, MAXRECURSION 5 allows upTo(6), which needs 5 levels, but not upTo(7), which
    // needs 6. The joined CTE needs 149 levels for 150 rows, so it fails under the default and
    // passes under 200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.error)
            EXPECT_EQ(fails(*db, c.sql), c.error);
        else
            EXPECT_EQ(scalar(*db, c.sql), std::to_string(c.rows));
    }
    // The limit also holds where the rows are written.
    ok(*db, "CREATE TABLE Numbers(n int)");
    EXPECT_EQ(fails(*db, "WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 500) "
                         "INSERT INTO Numbers SELECT x FROM n"),
        530);
    // The INSERT that hit the limit added no rows at all.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM Numbers"), "0");
    ok(*db, "WITH n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 500) INSERT INTO Numbers SELECT x FROM n "
            "OPTION (MAXRECURSION 1000)");
    // With the limit raised, all 500 rows are written: 1 + 2 + ... + 500 = 500 × 501 / 2 = 125250.
    EXPECT_EQ(scalar(*db, "SELECT sum(n) FROM Numbers"), "125250");
}

// Function edge cases that the server answers with a value or refuses with an error number.
TEST_F(DialectTest, FunctionsFailWhereTheServerFails)
{
    // A nullptr value means the statement must fail with error. Otherwise error is unused.
    const struct {
        const char* sql;
        const char* value; // nullptr: fails with `error`
        int error;
    } cases[] = {
        {"SELECT SUBSTRING('abcdef', -1, 4)", "ab", 0}, // positions -1..2: only 1 and 2 exist
        {"SELECT SUBSTRING('abcdef', 0, 3)", "ab", 0},
        {"SELECT SUBSTRING('abc', -5, 2)", "", 0},
        {"SELECT SUBSTRING('abc', 3, 100)", "c", 0},
        {"SELECT SUBSTRING('abc', 2, -1)", nullptr, 537},
        {"SELECT LEFT('abc', -1)", nullptr, 536},
        {"SELECT DATEADD(dd, 2147483647, '2025-01-01')", nullptr, 517},
        {"SELECT DATEADD(yy, 8000, '2025-01-01')", nullptr, 517},
        {"SELECT DATEADD(dd, 1, '9999-12-31')", nullptr, 517},
        {"SELECT DATEADD(dd, -1, '1753-01-01')", nullptr, 517},
        {"SELECT DATEADD(dd, 99999999999, '2025-01-01')", nullptr, 8115},
        {"SELECT DATEADD(ms, 2147483647, '2025-01-01')", "2025-01-25 20:31:23.647", 0},
        {"SELECT DATEADD(ms, -1, '2025-01-01')", "2025-01-01 00:00:00.000", 0}, // rounds to 1/300 s
        {"SELECT DATEADD(mm, -1, '2025-03-31')", "2025-02-28 00:00:00.000", 0},
        {"SELECT DATEDIFF(ms, '1900-01-01', '2025-01-01')", nullptr, 535},
        {"SELECT DATEDIFF(ss, '2000-01-01', '2025-01-01')", "789004800", 0},
        {"SELECT CONVERT(varchar(30), CAST('2025-03-31' AS datetime), 1234)", nullptr, 281},
        {"SELECT CONVERT(varchar(30), CAST('2025-03-31' AS datetime), 103)", "31/03/2025", 0},
    };
    // Worked examples: 2147483647 ms is 24 days and 73883.647 s, which is 20:31:23.647. The
    // seconds between the two January firsts span 9132 days × 86400 = 789004800. A month before
    // March 31 is clamped to the last day of February.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.value)
            EXPECT_EQ(scalar(*db, c.sql), c.value);
        else
            EXPECT_EQ(fails(*db, c.sql), c.error);
    }
}

// An alias = expression in the select list names its column, with ]] inside brackets escaping a
// bracket and a quoted string also accepted as the name. A variable on the left still assigns, and
// = in WHERE still compares.
TEST_F(DialectTest, SelectListAssignmentsNameTheirColumns)
{
    // The five names cover bracketed, bare, bracketed with an escaped ], string-literal, and AS
    // forms.
    const tsqlite::Outcome out = ok(*db, "SELECT [x] = 'v', y = 1, [odd]]name] = 2, 'z' = 3, 4 AS w");
    const auto& t = out.table();
    ASSERT_EQ(t.columns.size(), 5u);
    const char* names[] = {"x", "y", "odd]name", "z", "w"};
    const char* values[] = {"v", "1", "2", "3", "4"};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(t.columns[k].name, names[k]);
        EXPECT_EQ(t.rows.at(0)[k].toString(), values[k]);
    }
    // A variable on the left is still an assignment, and a comparison in WHERE still compares.
    EXPECT_EQ(scalar(*db, "DECLARE @v int\nSELECT @v = 7\nSELECT @v"), "7");
    ok(*db, "CREATE TABLE T(x int)\nINSERT INTO T VALUES(1)\nINSERT INTO T VALUES(2)");
    // In WHERE, x = 2 is a comparison and matches one row.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM T WHERE x = 2"), "1");
}

// len and the nvarchar bounds count UTF-16 units, so a character outside the basic plane counts as
// two. datalength reports bytes per type.
TEST_F(DialectTest, TextLengthsCountUtf16UnitsAsTheServerDoes)
{
    ok(*db, "CREATE TABLE T(n nvarchar(3), v varchar(10), i int, d datetime, m numeric(18, 2), b varbinary(10))");
    // U+1F600 takes two UTF-16 units: N'a😀' fills an nvarchar(3), N'ab😀' overflows it.
    ok(*db, "INSERT INTO T(n, v, i, d, m, b) VALUES(N'a\xF0\x9F\x98\x80', 'h\xC3\xA9llo', 1, '2025-01-01', 1.5, 0x0102)");
    // Two letters and a two-unit character make 4 units, which is over nvarchar(3).
    EXPECT_EQ(fails(*db, "INSERT INTO T(n) VALUES(N'ab\xF0\x9F\x98\x80')"), 8152);
    // n gives len 3 and 6 bytes at 2 bytes per unit. int is 4 bytes, datetime 8, numeric(18,2) 9,
    // and varbinary 2. N'ab' is 4 bytes, and 'ab  ' keeps its blanks in datalength (4) but drops
    // them in len (2).
    EXPECT_EQ(rows(*db, "SELECT len(n), datalength(n), len(v), datalength(v), datalength(i), datalength(d), "
                        "datalength(m), datalength(b), datalength(N'ab'), datalength('ab  '), len('ab  ') FROM T"),
        Rows({"3|6|5|5|4|8|9|2|4|4|2"}));
}

// Statements too deep, too wide or unreadable for the engine underneath get SQL Server's error
// numbers, and the session stays usable.
TEST_F(DialectTest, StatementsSqliteCannotTakeGetTheServersNumbers)
{
    // 1025 columns go over the width a table may have and fail with 1702.
    std::string wideTable = "CREATE TABLE Wide(";
    for (int k = 0; k < 1025; ++k)
        wideTable += (k ? ", c" : "c") + std::to_string(k) + " int";
    wideTable += ")";
    // 1 plus 4200 further items gives 4201 columns in the select list and fails with 1056.
    std::string wideSelect = "SELECT 1";
    for (int k = 0; k < 4200; ++k)
        wideSelect += ", 1";
    const struct {
        std::string sql;
        int error;
    } cases[] = {
        {"SELECT " + std::string(300, '(') + "1" + std::string(300, ')'), 191},
        {"SELECT 1" + [] {
             std::string s;
             for (int k = 0; k < 5000; ++k)
                 s += " + 1";
             return s;
         }(),
            191},
        {[] {
             std::string s = "SELECT ";
             for (int k = 0; k < 200; ++k)
                 s += "CASE WHEN 1 = 1 THEN ";
             s += "1";
             for (int k = 0; k < 200; ++k)
                 s += " END";
             return s;
         }(),
            191},
        {wideSelect, 1056},
        {wideTable, 1702},
        {"SELECT 1 $ 2", 102},
        {"SELECT `a`", 102},
        {"SELECT 'abc", 105},
    };
    for (const auto& c : cases) {
        // Only the first 60 characters go into the trace, because some of these statements are
        // thousands of characters long.
        SCOPED_TRACE(c.sql.substr(0, 60));
        const tsqlite::Outcome out = db->run(c.sql);
        ASSERT_TRUE(out.error.has_value());
        EXPECT_EQ(out.error->number(), c.error) << out.error->message();
    }
    // The session is fine afterwards.
    EXPECT_EQ(scalar(*db, "SELECT 1 + 1"), "2");
}

// A batch without semicolons is split where each new statement begins, and every statement yields
// its own item, either a row count or a result.
TEST_F(DialectTest, StatementsWithoutSemicolonsSplitWhereTheNextBegins)
{
    ok(*db, "CREATE TABLE T(a int)\nINSERT INTO T VALUES(1)\nINSERT INTO T (a) VALUES (2)\nSELECT * FROM T");
    // 3 is inserted, leaving 3 rows. The INSERT ... SELECT adds 11, 12 and 13, making 6.
    const tsqlite::Outcome out
        = ok(*db, "INSERT INTO T VALUES(3)\nSELECT count(*) FROM T\nINSERT INTO T SELECT a + 10 FROM T\nSELECT count(*) FROM T");
    std::vector<std::string> seen;
    // Each item is recorded as its kind with either its first cell or its count, in batch order.
    for (const auto& item : out.items)
        seen.push_back(item.kind == tsqlite::Batch::Kind::Rows ? "rows:" + item.rows.rows.at(0)[0].toString()
                                                               : "count:" + std::to_string(item.count));
    EXPECT_EQ(seen, Rows({"count:1", "rows:3", "count:3", "rows:6"}));
}

namespace {

// What a database file holds of its definitions, read on a connection of its own: SQLite's
// schema, the kept table definitions and modules, the identity counters.
std::string definitions(const std::string& file)
{
    // Opened separately from the test's session, so it reads what is stored in the file.
    tsqlite::Db f(file);
    std::string out;
    // Each query is ordered so that two snapshots can be compared as strings.
    for (const char* sql : {"SELECT type, name, sql FROM sqlite_master ORDER BY type, name",
             "SELECT * FROM tsqlite_columns ORDER BY table_name, ordinal",
             "SELECT * FROM tsqlite_constraints ORDER BY table_name, ordinal",
             "SELECT name, kind, table_name, enabled FROM tsqlite_modules ORDER BY name",
             "SELECT name, seq FROM sqlite_sequence ORDER BY name"}) {
        tsqlite::Stmt q(f.get(), sql);
        while (q.step()) {
            // Cells are joined with | in the same way as rows() above.
            for (int c = 0; c < sqlite3_column_count(q.get()); ++c)
                out += (c ? "|" : "") + q.text(c);
            out += "\n";
        }
        // The separator keeps an empty query output distinct from its neighbours.
        out += "--\n";
    }
    return out;
}

} // namespace

// A statement that fails part-way through changing definitions leaves them all as they were:
// a failure injected into the writing of the kept definitions (as a full disk or a lost lock
// would fail it), or one the statement itself runs into.
TEST_F(DialectTest, AFailedDefinitionLeavesNothingHalfWritten)
{
    // Src has an identity, an index on y and a view on z, so the definition changes below touch
    // each kind of kept record.
    ok(*db, "CREATE TABLE Src(ID int IDENTITY(1,1) NOT NULL, x varchar(5) NULL, y int NULL, z int NULL, w int NULL)");
    ok(*db, "INSERT INTO Src(x, y, z, w) VALUES('1', 1, 1, 1)\nINSERT INTO Src(x, y, z, w) VALUES('x', 2, 2, 2)");
    ok(*db, "CREATE TABLE Log(a int NULL)");
    ok(*db, "CREATE INDEX IX_Src_y ON Src(y)");
    ok(*db, "CREATE VIEW V AS SELECT z FROM Src");
    // failing names the write on a kept-definition table at which an injected trigger aborts, and
    // nullptr means nothing is injected. error 0 accepts any number, and inTransaction runs the
    // statement inside an open transaction.
    const struct {
        const char* what;
        const char* failing; // the write of the kept definitions that fails: "EVENT ON table WHEN ..."
        const char* statement;
        int error; // 0: whichever error SQLite's refusal maps to
        bool inTransaction = false;
    } cases[] = {
        {"a table whose second constraint cannot be recorded", "INSERT ON tsqlite_constraints WHEN NEW.name = 'CK_T_b'",
            "CREATE TABLE T(a int NOT NULL, b int NULL, CONSTRAINT PK_T PRIMARY KEY (a), "
            "CONSTRAINT CK_T_b CHECK (b > 0))",
            547},
        {"the same inside a transaction, which goes on", "INSERT ON tsqlite_constraints WHEN NEW.name = 'CK_T_b'",
            "CREATE TABLE T(a int NOT NULL, b int NULL, CONSTRAINT PK_T PRIMARY KEY (a), "
            "CONSTRAINT CK_T_b CHECK (b > 0))",
            547, true},
        {"a table with an identity seed whose last column cannot be recorded",
            "INSERT ON tsqlite_columns WHEN NEW.name = 'c'",
            "CREATE TABLE T(ID int IDENTITY(100,1) NOT NULL, b int NULL, c int NULL)", 547},
        {"columns added whose definition cannot be recorded", "INSERT ON tsqlite_columns WHEN NEW.name = 'v'",
            "ALTER TABLE Src ADD u int NULL, v int NULL", 547},
        {"a view whose text cannot be recorded", "INSERT ON tsqlite_modules WHEN NEW.name = 'V2'",
            "CREATE VIEW V2 AS SELECT x FROM Src", 547},
        {"a table dropped whose definition cannot be removed", "DELETE ON tsqlite_columns WHEN OLD.table_name = 'Log'",
            "DROP TABLE Log", 547},
        {"SELECT INTO whose second row fails its conversion", nullptr, "SELECT CAST(x AS int) AS n INTO T FROM Src",
            245},
        {"two columns dropped, the second still used by a view", nullptr, "ALTER TABLE Src DROP COLUMN w, z", 0},
        {"two columns dropped, the second still in an index", nullptr, "ALTER TABLE Src DROP COLUMN w, y", 5074},
    };
    // The last cases fail on their own: the second source row 'x' cannot be cast to int, z is used
    // by view V, and y is in index IX_Src_y.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failing) {
            // A separate connection adds a BEFORE trigger that aborts the matching write. It is
            // created before the snapshot, so it appears on both sides of the comparison.
            tsqlite::Db(data("ACC.mdf"))
                .exec(std::string("CREATE TRIGGER injected BEFORE ") + c.failing
                    + " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
        }
        // The snapshot before the statement, including the injected trigger.
        const std::string before = definitions(data("ACC.mdf"));
        // The row inserted into Log first makes it possible to check that the failure undoes only
        // the statement and not the transaction.
        if (c.inTransaction)
            ok(*db, "BEGIN TRANSACTION\nINSERT INTO Log VALUES(1)");
        // The statement must fail, whether from the injected abort or from its own error.
        const tsqlite::Outcome out = db->run(c.statement);
        ASSERT_TRUE(out.error.has_value());
        if (c.error) {
            EXPECT_EQ(out.error->number(), c.error) << out.error->message();
        }
        if (c.inTransaction) {
            // COMMIT succeeding shows the transaction was still open after the failure, and the
            // Log row survives.
            ok(*db, "COMMIT TRANSACTION"); // still open: the statement alone was undone
            EXPECT_EQ(scalar(*db, "SELECT count(*) FROM Log"), "1");
            ok(*db, "DELETE FROM Log");
        }
        // The kept definitions, the schema and the identity counters are exactly as they were
        // before the statement.
        EXPECT_EQ(definitions(data("ACC.mdf")), before);
        // IF EXISTS because the cases with no injection created no trigger.
        tsqlite::Db(data("ACC.mdf")).exec("DROP TRIGGER IF EXISTS injected");
    }
    // The table and its kept definition still agree.
    EXPECT_EQ(rows(*db, "SELECT ID, x, y, z, w FROM Src ORDER BY ID"), (Rows{"1|1|1|1|1", "2|x|2|2|2"}));
    // The identity counter was left intact by the failed statements, so the next row takes ID 3.
    ok(*db, "INSERT INTO Src(x, y, z, w) VALUES('3', 3, 3, 3)");
    EXPECT_EQ(scalar(*db, "SELECT max(ID) FROM Src"), "3");
}
