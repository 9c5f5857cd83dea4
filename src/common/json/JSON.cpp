/*
 * Holds the JSON value tree and a forgiving recursive reader that builds it from text. Lookups on
 * a missing key, a wrong kind or an index out of range return a reference to one static empty
 * value. Parse resets a per-thread ReaderState and starts ParseObject or ParseArray, which call
 * ParseKey and ParseValue; ParseValue picks the string, boolean, null, number or nested reader by
 * the first character. Positions are 1-based and advanced by reference; problems go to a bounded
 * log read through ParserErrors, and a fault set by a reader stops the enclosing container.
 */
#include "common/json/JSON.h"

#include "common/json/cStringBuilder.h"

#include <exception>

namespace dbmaint::JSON {

// ---- values ---------------------------------------------------------------

namespace {
// Function-local statics, made once, so the references handed out by the accessors below stay
// valid for the program's life.
const Value& emptyValue()
{
    static const Value v;
    return v;
}
const Array& emptyArray()
{
    static const Array a;
    return a;
}
const Object& emptyObject()
{
    static const Object o;
    return o;
}
} // namespace

// Keeps members in insertion order and refuses a key already present, so the first value wins.
// Lookups scan the list until it holds more than kIndexFrom members; at that point every member is
// put in the hash at once, and from then on each new member is added to it.
bool Object::insert(const QString& key, Value value)
{
    if (find(key) != nullptr)
        return false;
    members_.emplace_back(key, std::move(value));
    if (!index_.isEmpty()) {
        index_.insert(key, qsizetype(members_.size()) - 1);
    } else if (members_.size() > kIndexFrom) {
        for (std::size_t i = 0; i < members_.size(); ++i)
            index_.insert(members_[i].first, qsizetype(i));
    }
    return true;
}

const Value* Object::find(const QString& key) const
{
    if (index_.isEmpty()) {
        for (const auto& [k, v] : members_)
            if (k == key)
                return &v;
        return nullptr;
    }
    const auto it = index_.constFind(key);
    // The index holds positions into members_, which stay right because members are only ever
    // appended.
    return it == index_.constEnd() ? nullptr : &members_[std::size_t(*it)].second;
}

Value Value::null()
{
    Value v;
    v.kind_ = Kind::Null;
    return v;
}

Value Value::boolean(bool b)
{
    Value v;
    v.kind_ = Kind::Boolean;
    v.bool_ = b;
    return v;
}

Value Value::number(Decimal d)
{
    Value v;
    v.kind_ = Kind::Number;
    v.number_ = d;
    return v;
}

Value Value::string(QString s)
{
    Value v;
    v.kind_ = Kind::String;
    v.string_ = std::move(s);
    return v;
}

Value Value::array(Array items)
{
    Value v;
    v.kind_ = Kind::Array;
    // Arrays and objects are held behind shared pointers to const, so copies of a Value share one
    // tree.
    v.array_ = std::make_shared<const Array>(std::move(items));
    return v;
}

Value Value::object(Object members)
{
    Value v;
    v.kind_ = Kind::Object;
    v.object_ = std::make_shared<const Object>(std::move(members));
    return v;
}

const Value& Value::operator[](const QString& key) const
{
    if (kind_ != Kind::Object)
        return emptyValue();
    const Value* found = object_->find(key);
    return found ? *found : emptyValue();
}

const Value& Value::at(qsizetype index) const
{
    if (kind_ != Kind::Array || index < 0 || index >= qsizetype(array_->size()))
        return emptyValue();
    return (*array_)[std::size_t(index)];
}

qsizetype Value::count() const
{
    if (kind_ == Kind::Array)
        return qsizetype(array_->size());
    if (kind_ == Kind::Object)
        return object_->size();
    return 0;
}

const Array& Value::items() const
{
    return kind_ == Kind::Array ? *array_ : emptyArray();
}

const Object& Value::members() const
{
    return kind_ == Kind::Object ? *object_ : emptyObject();
}

Decimal Value::toNumber() const
{
    switch (kind_) {
    case Kind::Number:
        return number_;
    case Kind::Boolean:
        // A true boolean reads as -1 and false as 0.
        return bool_ ? Decimal(-1) : Decimal(0);
    case Kind::String:
        // Text that does not read as a number after trimming gives zero.
        return Decimal::fromString(QStringView(string_).trimmed()).value_or(Decimal());
    default:
        return Decimal();
    }
}

QString Value::toText() const
{
    switch (kind_) {
    case Kind::String:
        return string_;
    case Kind::Number:
        return number_.toString();
    case Kind::Boolean:
        return bool_ ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return QString();
    }
}

bool Value::toBool() const
{
    switch (kind_) {
    case Kind::Boolean:
        return bool_;
    case Kind::Number:
        return !number_.isZero();
    case Kind::String:
        // Only the word true, in any case, counts; any other text, "1" included, is false.
        return string_.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    default:
        return false;
    }
}

// ---- reader state ---------------------------------------------------------

namespace {

// Bound on the error log, in UTF-16 units.
constexpr qsizetype kMaxLogChars = 1 << 20;

// The state of one Parse, per thread. `fault` plays the part of a raised
// error: a reading operation that cannot convert what it read sets it, and the
// enclosing object or array reports it and stops.
struct ReaderState {
    QString errors;
    bool logFull = false;
    QString fault;
    int depth = 0;
};

// Parse resets this at its start and ParserErrors reads it, so the errors are those of the last
// Parse on the same thread; readers called on their own add to whatever state is left.
thread_local ReaderState state;

QChar charAt(const QString& text, qsizetype position)
{
    // Outside the text a null QChar is returned, which matches none of the characters the readers
    // look for.
    return position >= 1 && position <= text.size() ? text[position - 1] : QChar();
}

bool atEnd(const QString& text, qsizetype position)
{
    // The position just past the last character, text.size() + 1, is the end.
    return position > text.size();
}

// Up to `length` characters from the 1-based position (fewer at the end).
QStringView mid(const QString& text, qsizetype position, qsizetype length = -1)
{
    // A position of 0 or below is read as 1.
    const qsizetype from = std::max<qsizetype>(position, 1) - 1;
    if (from >= text.size())
        return {};
    const qsizetype available = text.size() - from;
    return QStringView(text).mid(from, length < 0 ? available : std::min(length, available));
}

QStringView right(const QString& text, qsizetype length)
{
    return QStringView(text).right(std::min(length, text.size()));
}

// Appends one line (ending in CR LF) to the log. The log is bounded: a text
// full of faults must not make it grow with the square of the text's size.
void logLine(const QString& head, QStringView tail = {})
{
    if (state.logFull)
        return;
    const qsizetype room = kMaxLogChars - state.errors.size();
    // Example: with 10 units of room, a 6-unit head and an 8-unit tail keep the head and 4 units
    // of the tail, and then the notice ends the log.
    if (head.size() + tail.size() + 2 > room) {
        state.errors += QStringView(head).left(std::max<qsizetype>(room, 0));
        state.errors += QStringView(tail).left(std::max<qsizetype>(room - head.size(), 0));
        state.errors += QStringLiteral("\r\nFurther errors were not recorded: the log is full\r\n");
        state.logFull = true;
        return;
    }
    state.errors += head;
    state.errors += tail;
    state.errors += QStringLiteral("\r\n");
}

QString takeFault()
{
    // Moves the fault out and leaves it empty, so each fault is reported once, by the container
    // that reads it first.
    QString f = std::move(state.fault);
    state.fault.clear();
    return f;
}

// Counts nesting for ParseValue's depth limit; the destructor keeps the count right on return and
// when an exception passes.
struct DepthGuard {
    DepthGuard() { ++state.depth; }
    ~DepthGuard() { --state.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Whether a run is a number in form: [sign] digits [. digits] [e|E [sign]
// digits], with digits on at least one side of the point.
bool writtenAsNumber(QStringView run)
{
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < run.size() && run[i].unicode() >= '0' && run[i].unicode() <= '9')
            ++i;
        return i - from;
    };
    if (i < run.size() && (run[i] == u'+' || run[i] == u'-'))
        ++i;
    qsizetype mantissa = digits();
    if (i < run.size() && run[i] == u'.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < run.size() && (run[i] == u'e' || run[i] == u'E')) {
        ++i;
        if (i < run.size() && (run[i] == u'+' || run[i] == u'-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == run.size();
}

} // namespace

// ---- reading operations ---------------------------------------------------

Value Parse(const QString& text)
{
    // Each call starts with an empty log, no fault and depth 0.
    state = ReaderState();
    qsizetype position = 1;
    try {
        SkipBlanks(text, position);
        const QChar c = charAt(text, position);
        if (c == u'{')
            return ParseObject(text, position);
        if (c == u'[')
            return ParseArray(text, position);
        // The top level must be an object or an array; anything else, empty text included, gives
        // the default Value with this message as the whole log.
        state.errors = QStringLiteral("Invalid JSON");
    } catch (const std::exception& e) {
        // Only resource exhaustion gets here; the readers raise nothing else.
        logLine(QStringLiteral("Reading stopped: ") + QString::fromLocal8Bit(e.what()));
    }
    return Value();
}

QString ParserErrors()
{
    return state.errors;
}

Value ParseObject(const QString& text, qsizetype& position)
{
    DepthGuard depth;
    Object object;
    SkipBlanks(text, position);
    if (charAt(text, position) != u'{') {
        logLine(QStringLiteral("Invalid Object at position %1 : ").arg(position), mid(text, position));
        return Value::object(std::move(object));
    }
    ++position;
    // Commas between members are optional, and one before the first member is skipped, so {a:1
    // b:2} reads both members.
    for (;;) {
        SkipBlanks(text, position);
        const QChar c = charAt(text, position);
        if (c == u'}') {
            ++position;
            break;
        }
        if (c == u',') {
            ++position;
            SkipBlanks(text, position);
        } else if (atEnd(text, position)) {
            logLine(QStringLiteral("Missing '}': "), right(text, 20));
            break;
        }
        const QString key = ParseKey(text, position);
        Value value = ParseValue(text, position);
        // A value fault or a repeated key logs the key and stops this object; the members read so
        // far are kept in what is returned.
        QString fault = takeFault();
        if (fault.isEmpty() && !object.insert(key, std::move(value)))
            fault = QStringLiteral("Repeated key, the first value is kept");
        if (!fault.isEmpty()) {
            logLine(fault + QStringLiteral(": ") + key);
            break;
        }
    }
    return Value::object(std::move(object));
}

Value ParseArray(const QString& text, qsizetype& position)
{
    DepthGuard depth;
    Array items;
    SkipBlanks(text, position);
    if (charAt(text, position) != u'[') {
        logLine(QStringLiteral("Invalid Array at position %1 : ").arg(position), mid(text, position, 20));
        return Value::array(std::move(items));
    }
    ++position;
    for (;;) {
        SkipBlanks(text, position);
        const QChar c = charAt(text, position);
        if (c == u']') {
            ++position;
            break;
        }
        if (c == u',') {
            ++position;
            SkipBlanks(text, position);
        } else if (atEnd(text, position)) {
            logLine(QStringLiteral("Missing ']': "), right(text, 20));
            break;
        }
        const qsizetype before = position;
        Value value = ParseValue(text, position);
        const QString fault = takeFault();
        if (!fault.isEmpty()) {
            // The log line shows up to 20 characters from where reading stopped.
            logLine(fault + QStringLiteral(": "), mid(text, position, 20));
            break;
        }
        items.push_back(std::move(value));
        // A misspelt literal is logged by its reader and read nothing; reading
        // on from the same place would never end.
        if (position == before && !atEnd(text, position))
            break;
    }
    return Value::array(std::move(items));
}

Value ParseValue(const QString& text, qsizetype& position)
{
    SkipBlanks(text, position);
    const QChar c = charAt(text, position);
    if (c == u'{' || c == u'[') {
        // Reaching MaxDepth moves the position past the end, so this container reports the fault
        // and each enclosing one finds the text ended and stops as well.
        if (state.depth >= MaxDepth) {
            state.fault = QStringLiteral("Nesting deeper than %1 levels at position %2, the rest is not read")
                              .arg(MaxDepth)
                              .arg(position);
            position = text.size() + 1;
            return Value();
        }
        return c == u'{' ? ParseObject(text, position) : ParseArray(text, position);
    }
    // Strings may be in single or double quotes.
    if (c == u'"' || c == u'\'')
        return Value::string(ParseString(text, position));
    if (c == u't' || c == u'f')
        return Value::boolean(ParseBoolean(text, position));
    if (c == u'n')
        return ParseNull(text, position);
    // Anything else, a missing value included, goes to the number reader, which reports it.
    return ParseNumber(text, position);
}

QString ParseString(const QString& text, qsizetype& position)
{
    SkipBlanks(text, position);
    // The opening quote, " or ', is the only one that ends the string; the other kind is an
    // ordinary character inside it.
    const QChar quote = charAt(text, position);
    ++position;
    cStringBuilder collected;
    try {
        while (!atEnd(text, position)) {
            const QChar c = text[position - 1];
            if (c == u'\\') {
                ++position;
                const QChar e = charAt(text, position);
                switch (e.unicode()) {
                // Quote, backslash and slash escapes give the character itself; an escaped single
                // quote is taken too.
                case u'"':
                case u'\\':
                case u'/':
                case u'\'':
                    collected.Append(e);
                    ++position;
                    break;
                case u'b':
                    collected.Append(QChar(0x08));
                    ++position;
                    break;
                case u'f':
                    collected.Append(QChar(0x0C));
                    ++position;
                    break;
                case u'n':
                    collected.Append(QChar(u'\n'));
                    ++position;
                    break;
                case u'r':
                    collected.Append(QChar(u'\r'));
                    ++position;
                    break;
                case u't':
                    collected.Append(QChar(u'\t'));
                    ++position;
                    break;
                case u'u': {
                    ++position;
                    // Up to four hex digits give one UTF-16 unit. A short escape
                    // is logged and takes only the digits it has: the character
                    // that cut it short (a quote, say) is read as usual.
                    unsigned code = 0;
                    qsizetype digits = 0;
                    for (QChar h : mid(text, position, 4)) {
                        const int d = hexDigit(h);
                        if (d < 0)
                            break;
                        code = code * 16 + unsigned(d);
                        ++digits;
                    }
                    if (digits < 4)
                        logLine(QStringLiteral("Short \\u escape (%1 hex digits) at position %2")
                                    .arg(digits)
                                    .arg(position - 2));
                    if (digits > 0)
                        collected.Append(QChar(char16_t(code)));
                    position += digits;
                    break;
                }
                default:
                    // An unknown escape drops only the backslash: the character
                    // after it is read as an ordinary one.
                    break;
                }
            } else if (c == quote) {
                ++position;
                return collected.toString();
            } else {
                collected.Append(c);
                ++position;
            }
        }
    } catch (const std::length_error&) {
        // A std::length_error while collecting becomes a fault, and the position jumps to the end
        // so no reader goes on inside the string.
        state.fault = QStringLiteral("String too long at position %1").arg(position);
        position = text.size() + 1;
    }
    // Reached after a length error, or with no fault when the text ends before the closing quote;
    // either way the characters collected are returned.
    return collected.toString();
}

Value ParseNumber(const QString& text, qsizetype& position)
{
    SkipBlanks(text, position);
    const qsizetype start = position;
    while (!atEnd(text, position)) {
        const char16_t c = text[position - 1].unicode();
        // The run takes every character a number may contain, in any order, so 1-2 is one run that
        // fails to read.
        const bool numberChar = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
        if (!numberChar) {
            const QStringView run = mid(text, start, position - start);
            if (const auto d = Decimal::fromString(run))
                return Value::number(*d);
            // Example: "1e40" has the right form but no 28-digit decimal holds it, so it is logged
            // and read as the default Value without stopping the container.
            if (writtenAsNumber(run)) {
                // A well-formed number that is too large for a decimal: the
                // member reads as the empty value and the rest is read on.
                logLine(QStringLiteral("Number out of range %1 at position %2, read as empty")
                            .arg(run.toString())
                            .arg(start));
                return Value();
            }
            // An empty run, such as a stray } or : where a value belongs, is reported as no value;
            // either fault stops the enclosing container.
            state.fault = run.isEmpty()
                ? QStringLiteral("No value at position %1").arg(start)
                : QStringLiteral("Invalid number %1 at position %2").arg(run.toString()).arg(start);
            return Value();
        }
        ++position;
    }
    return Value(); // the text ended inside the number
}

bool ParseBoolean(const QString& text, qsizetype& position)
{
    SkipBlanks(text, position);
    // The literal must match exactly in this case; "True" is logged and read as false with the
    // position left where it was.
    if (mid(text, position, 4) == u"true") {
        position += 4;
        return true;
    }
    if (mid(text, position, 5) == u"false") {
        position += 5;
        return false;
    }
    logLine(QStringLiteral("Invalid Boolean at position %1 : ").arg(position), mid(text, position));
    return false;
}

Value ParseNull(const QString& text, qsizetype& position)
{
    SkipBlanks(text, position);
    if (mid(text, position, 4) == u"null") {
        position += 4;
        return Value::null();
    }
    // A misspelt null reads as the default Value, not as null, and leaves the position unmoved.
    logLine(QStringLiteral("Invalid null value at position %1 : ").arg(position), mid(text, position));
    return Value();
}

QString ParseKey(const QString& text, qsizetype& position)
{
    // The quote that opened the key, if any. Inside it the other quote is an
    // ordinary character, and a backslash takes a following quote, backslash
    // or slash as it is (so \" does not end a double-quoted key).
    QChar quote;
    QString key;
    SkipBlanks(text, position);
    while (!atEnd(text, position)) {
        const QChar c = text[position - 1];
        if (c == u'\\' && !quote.isNull()) {
            const QChar next = charAt(text, position + 1);
            if (next == u'"' || next == u'\'' || next == u'\\' || next == u'/') {
                key += next;
                position += 2;
            } else {
                key += c;
                ++position;
            }
        } else if ((c == u'"' || c == u'\'') && (quote.isNull() || c == quote)) {
            ++position;
            if (quote.isNull()) {
                quote = c;
                continue;
            }
            quote = QChar();
            // After the closing quote the next non-blank must be the colon; otherwise the key is
            // logged and returned with the position there, for ParseValue to read from.
            SkipBlanks(text, position);
            if (charAt(text, position) != u':') {
                logLine(QStringLiteral("Invalid Key at position %1 : ").arg(position) + key);
                return key;
            }
        } else if (c == u':') {
            ++position;
            if (quote.isNull())
                return key;
            key += c;
        } else if (c == u'\r' || c == u'\n' || c == u'\t' || c == u' ') {
            ++position; // never part of a key, even inside quotes
        } else {
            key += c;
            ++position;
        }
    }
    // The text ended before a colon: the key read so far is returned.
    return key;
}

void SkipBlanks(const QString& text, qsizetype& position)
{
    bool pending = false; // a "/" or "*" that may start or end a comment
    bool inComment = false;
    bool inBlock = false;
    while (!atEnd(text, position)) {
        const char16_t c = text[position - 1].unicode();
        switch (c) {
        case u'\r':
        case u'\n':
            if (!inBlock) {
                pending = false;
                inComment = false;
            }
            break;
        case u'\t':
        case u' ':
        case u'(':
        case u')':
            break;
        // Each / and * is consumed; pending records that it may pair with the next one to open or
        // close a comment.
        case u'/':
            if (inBlock) {
                if (pending)
                    inBlock = pending = inComment = false;
            } else if (pending) {
                inComment = true;
                pending = false;
            } else {
                pending = true;
                inComment = false;
                inBlock = false;
            }
            break;
        case u'*':
            if (pending) {
                inComment = inBlock = true;
                pending = false;
            } else {
                pending = true;
            }
            break;
        default:
            if (!inComment)
                return;
            break;
        }
        ++position;
    }
}

} // namespace dbmaint::JSON
