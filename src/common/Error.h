#pragma once

#include <QString>

#include <stdexcept>

namespace dbmaint {

// The one family of errors the tool's operations throw: database errors
// (db::DbError), file and transfer errors (files::FileError) and refusals of
// an operation before it starts. Every form's error trap reports them the
// same way: the description, and the number where there is one.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& description)
        : std::runtime_error(description.toStdString())
        , description_(description)
    {
    }
    // What the user reads in the error report.
    virtual QString description() const { return description_; }
    // The error's number as the report passes it ("" when it has none).
    virtual QString number() const { return {}; }

private:
    QString description_;
};

} // namespace dbmaint

namespace dbmaint {

// An operation refused before it changed anything, for a reason the user can
// mend (no connection open, a folder that cannot be written, too little free
// space). Shown as a plain message, not as an error report.
class Refusal : public Error {
public:
    using Error::Error;
};

} // namespace dbmaint
