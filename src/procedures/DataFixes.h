#pragma once

#include "common/Error.h"
#include "common/db/Connection.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace dbmaint::procedures {

// A one-shot repair of the served database's data: statements run in order
// as one transaction, and the message shown when it is done.
struct DataFix {
    QString name; // the handler that runs it
    QStringList statements;
    QString message;
};

// The four repairs: the party code, debit amount, item rate basis and
// e-invoice type of returned cheques and purchases; the customers' sales
// type from the sales; the sales type 'L' for blank ones; the market
// indicator from the party identifiers.
DataFix chequeReturnFix();
DataFix salesTypeFix();
DataFix localSalesTypeFix();
DataFix marketTypeFix();

// A statement of a repair that failed: everything the repair had changed was
// rolled back. Names the statement.
class DataFixFailed : public Error {
public:
    using Error::Error;
};

// Runs the repair's statements in one transaction and returns the rows each
// changed. A failed begin is thrown as it is (there is nothing to roll back);
// a failed statement rolls the whole repair back and throws DataFixFailed.
QList<long> runDataFix(db::Connection& connection, const DataFix& fix);

} // namespace dbmaint::procedures
