#pragma once

#include "common/db/Connection.h"

namespace dbmaint::db {

// A transaction on a connection: begun by the constructor (manual commit
// mode), rolled back by the destructor unless Commit() ran. Throws DbError
// when the server refuses to begin.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();
    void Rollback();

private:
    void end(bool commit);
    Connection& connection_;
    bool open_ = false;
};

} // namespace dbmaint::db
