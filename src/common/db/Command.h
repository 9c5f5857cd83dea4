#pragma once

#include "common/db/Connection.h"

#include <QString>
#include <QVariant>
#include <QVector>

namespace dbmaint::db {

enum CommandType { adCmdText = 1, adCmdStoredProc = 4 };
enum DataType { adInteger = 3, adVarChar = 200 };
enum ParameterDirection { adParamInput = 1, adParamOutput = 2, adParamInputOutput = 3 };

struct Parameter {
    QString Name;
    DataType Type = adVarChar;
    ParameterDirection Direction = adParamInput;
    int Size = 0;
    QVariant Value; // after Execute: the procedure's value for output parameters
};

// A stored procedure call with parameters, shaped like ADO's Command: the
// parameters go in the order appended, as the call escape {call name(?,..)}.
class Command {
public:
    Connection* ActiveConnection = nullptr;
    QString CommandText;
    CommandType Type = adCmdStoredProc;

    Parameter CreateParameter(
        const QString& name, DataType type, ParameterDirection direction, int size, const QVariant& value = {}) const;
    void Append(const Parameter& parameter) { parameters_.push_back(parameter); }
    Parameter& Parameters(const QString& name);
    Parameter& Parameters(int index) { return parameters_[index]; }
    int ParameterCount() const { return int(parameters_.size()); }
    // Throws DbError. Reads every result, so output values are final after it.
    void Execute();

private:
    QVector<Parameter> parameters_;
};

} // namespace dbmaint::db
