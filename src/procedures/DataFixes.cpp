/*
 * Builds the four data repairs as plain values (a handler name, the SQL statements in order and
 * the closing message) and runs one of them. runDataFix takes a DataFix from one of the builders,
 * executes its statements one by one inside a single db::Transaction and returns how many rows
 * each changed. Either every statement's change is committed together, or, when one fails, nothing
 * is kept and the failure names that statement.
 */
#include "procedures/DataFixes.h"

#include "common/db/DbError.h"
#include "common/db/Transaction.h"

namespace dbmaint::procedures {

DataFix chequeReturnFix()
{
    // The statements run in this order: party codes copied from the sales bills, debit amounts
    // summed from the collections, a zero rate basis on purchase lines filled from the item
    // master, then e-invoices with a blank type set to 'S'.
    return {QStringLiteral("cmdChequeReturn_Click"),
        {QStringLiteral("UPdate chequereturn SET partycode=Salemast.PartyCode from SaleMast,Collection  WHERE ")
                + QStringLiteral("ChequeReturn.CoID=Collection.CoID and ChequeReturn.workyear=Collection.workyear and ")
                + QStringLiteral("ChequeReturn.CoID=SaleMast.CoID and ChequeReturn.workyear=SaleMast.workyear and ")
                + QStringLiteral("ChequeReturn.RefIDNumber = Collection.IDNumber And Collection.BillNo = SaleMast.BillNo"),
            QStringLiteral("With CTE ") + QStringLiteral("AS ")
                + QStringLiteral("(SELECT COLLECTION.CoID,COLLECTION.WORKYEAR,COLLECTION.IDNUMBER,SUM(DEBTORAMT) AS "
                                 "DRAMT FROM Collection,ChequeReturn WHERE ChequeReturn.COID=Collection.COID AND ")
                + QStringLiteral("ChequeReturn.WORKYEAR=COLLECTION.WorkYear AND "
                                 "ChequeReturn.RefIDNumber=COLLECTION.IDNumber GROUP BY "
                                 "COLLECTION.CoID,COLLECTION.WORKYEAR,COLLECTION.IDNUMBER) ")
                + QStringLiteral("UPDATE ChequeReturn SET DEBITAMT=CTE.DRAMT FROM CTE WHERE ChequeReturn.CoID=CTE.CoID "
                                 "AND ChequeReturn.WorkYear=CTE.WorkYear AND ChequeReturn.RefIDNumber=CTE.IDNumber "),
            QStringLiteral("Update PurDetails SET ItemRatePer=ItemMaster.UsualRatePer from ItemMaster where "
                           "Purdetails.CoID=ItemMaster.CoID ")
                + QStringLiteral(" AND Purdetails.WorkYear=ItemMaster.Workyear ")
                + QStringLiteral(" AND Purdetails.ItemCode=ItemMaster.Itemcode ")
                + QStringLiteral(" AND Purdetails.ItemRatePer=0 and IDNumber<>''"),
            QStringLiteral("Update Einvoice SET InvType='S' Where INVType=''")},
        QStringLiteral("PartyCode Updated in ChequeReturn From SaleMast") + QStringLiteral("\r\n")
            + QStringLiteral("Debit Amount Updated in ChequeReturn") + QStringLiteral("\r\n")
            + QStringLiteral("ItemRatePer Updated in PurDetails")};
}

// The customer's PartyType is taken from SaleMast.SaleType wherever the party has a sale with a
// non-blank type.
DataFix salesTypeFix()
{
    return {QStringLiteral("cmdUpdLMO_Click"),
        {QStringLiteral("Update Partymaster set PartyType=Salemast.SaleType from SaleMast Where "
                        "PartyMaster.PartyCode=SaleMast.PartyCode and SaleType<>''")},
        QStringLiteral("Sales Type Updated From SaleMast")};
}

// Only parties whose type is still blank are touched, so running it after salesTypeFix leaves the
// copied types alone.
DataFix localSalesTypeFix()
{
    return {QStringLiteral("cmdUpdLocal_Click"), {QStringLiteral("Update Partymaster set PartyType='L' Where PartyType=''")},
        QStringLiteral("Sales Type Moved to 'L' for Blank Party")};
}

DataFix marketTypeFix()
{
    // Only a first non-blank PartyID character of '*' or '+' is copied into MarketType; other
    // parties keep theirs.
    return {QStringLiteral("cmdUpdMarketType_Click"),
        {QStringLiteral("Update Partymaster set MarketType=left(ltrim(Salemast.PartyID),1) from SaleMast Where "
                        "PartyMaster.PartyCode=SaleMast.PartyCode and (left(ltrim(SaleMast.partyid),1)='*' or "
                        "left(ltrim(SaleMast.partyid),1)='+')")},
        QStringLiteral("Bazar Indicator Updated in Customer MAster")};
}

// The returned list has one count per statement, in the order of fix.statements, so rows[i]
// belongs to statements[i].
QList<long> runDataFix(db::Connection& connection, const DataFix& fix)
{
    db::Transaction transaction(connection); // a failed begin is thrown as it is
    QList<long> rows;
    for (const QString& statement : fix.statements) {
        try {
            // A negative count from Execute is stored as 0, so the caller can add the counts
            // without checking them.
            rows << std::max(0L, connection.Execute(statement));
        } catch (const db::DbError& e) {
            // The rollback comes before the throw, so the statements that had already succeeded
            // are undone as well.
            transaction.Rollback();
            throw DataFixFailed(QStringLiteral("%1\r\nThe statement was:\r\n%2\r\nNothing of this repair was kept.")
                                    .arg(e.description(), statement));
        }
    }
    // The commit is reached only after every statement has run without a DbError.
    transaction.Commit();
    return rows;
}

} // namespace dbmaint::procedures
