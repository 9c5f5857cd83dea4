#pragma once

#include "common/json/Decimal.h"

#include <QHash>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// A lenient JSON reader. It accepts single-quoted strings, bare member names,
// comments and parentheses between tokens, never throws and never fails: what
// it cannot read it records in ParserErrors() and it returns what it has built.
namespace dbmaint::JSON {

enum class Kind { Empty, Null, Boolean, Number, String, Array, Object };

class Value;
using Array = std::vector<Value>;

class Object;

class Value {
public:
    Value() = default; // the empty value
    static Value null();
    static Value boolean(bool b);
    static Value number(Decimal d);
    static Value string(QString s);
    static Value array(Array items);
    static Value object(Object members);

    Kind kind() const { return kind_; }
    bool isEmpty() const { return kind_ == Kind::Empty; }

    // A member of an object, or the empty value (also when this is no object).
    const Value& operator[](const QString& key) const;
    // An element of an array (0-based), or the empty value.
    const Value& at(qsizetype index) const;
    // Elements of an array or members of an object; 0 otherwise.
    qsizetype count() const;
    const Array& items() const;
    const Object& members() const;

    // As a number: empty and null read as 0, true as -1, a string by its text
    // (0 when it is no number).
    Decimal toNumber() const;
    // As text: empty and null read as "", numbers as plain decimal text,
    // booleans as "True"/"False"; arrays and objects as "".
    QString toText() const;
    bool toBool() const;

private:
    Kind kind_ = Kind::Empty;
    bool bool_ = false;
    Decimal number_;
    QString string_;
    std::shared_ptr<const Array> array_;
    std::shared_ptr<const Object> object_;
};

// Members in reading order; a key occurs once and is compared exactly.
class Object {
public:
    // Adds the member; false (and no change) when the key is already present.
    bool insert(const QString& key, Value value);
    const Value* find(const QString& key) const;
    qsizetype size() const { return qsizetype(members_.size()); }
    auto begin() const { return members_.begin(); }
    auto end() const { return members_.end(); }

private:
    // Small objects are searched in order; larger ones get a hash index.
    static constexpr std::size_t kIndexFrom = 8;
    std::vector<std::pair<QString, Value>> members_;
    QHash<QString, qsizetype> index_;
};

// Reads a text that starts (after blanks and comments) with "{" or "[".
// Anything else gives the empty value and ParserErrors() == "Invalid JSON".
Value Parse(const QString& text);

// The error log of the last Parse on this thread: one line per fault, each
// ending in CR LF. Bounded in size; past the bound one last line says so.
QString ParserErrors();

// Nesting deeper than this is not read (the stack stays bounded).
inline constexpr int MaxDepth = 512;

// The reading operations. Each reads at `position` (1-based, shared by all of
// them) and moves it past what it consumed.
Value ParseObject(const QString& text, qsizetype& position);
Value ParseArray(const QString& text, qsizetype& position);
Value ParseValue(const QString& text, qsizetype& position);
QString ParseString(const QString& text, qsizetype& position);
Value ParseNumber(const QString& text, qsizetype& position);
bool ParseBoolean(const QString& text, qsizetype& position);
Value ParseNull(const QString& text, qsizetype& position);
QString ParseKey(const QString& text, qsizetype& position);
void SkipBlanks(const QString& text, qsizetype& position);

} // namespace dbmaint::JSON
