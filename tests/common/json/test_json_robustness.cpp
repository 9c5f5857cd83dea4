// Randomised checks of the JSON reader: documents written in every style the
// reader accepts read back to the values they were written from, and broken
// versions of them (cut, mutated, spliced) never crash, hang or throw.
#include "common/json/JSON.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace JSON = dbmaint::JSON;
using JSON::Kind;

namespace {

// Reads the seed from DBMAINT_TEST_SEED, or uses a fixed default when the variable is unset or
// empty, so every run repeats the same documents unless a seed is given. The traces print the
// seed, so a failing run can be replayed by setting the variable to it.
unsigned testSeed()
{
    const QByteArray s = qgetenv("DBMAINT_TEST_SEED");
    return s.isEmpty() ? 20261212u : s.toUInt();
}

// Writes random documents in the styles the reader accepts and, in the same pass, builds the value
// each should read back as: text goes to out while the expected value is returned. It draws from
// the caller's generator by reference, so the documents depend on the seed and on the order of
// calls.
class Writer {
public:
    explicit Writer(std::mt19937& rng)
        : rng_(rng)
    {
    }

    // A random value, with the text that should read back as it.
    JSON::Value value(int depth, QString& out)
    {
        // From depth 6 on, the pick can no longer reach an object, and arrays fall to one case in
        // five, so nesting tends to die out.
        const int pick = depth >= 6 ? int(below(5)) : int(below(7));
        switch (pick) {
        case 0: {
            const QString s = randomText();
            out += quoted(s);
            return JSON::Value::string(s);
        }
        case 1: {
            const QString digits = randomNumber();
            out += digits;
            // The expected number is built from the very digits written. randomNumber keeps to at
            // most 12 integer digits, 10 fractional digits and an exponent between -3 and 3, and
            // the result is dereferenced on the assumption that it parses.
            return JSON::Value::number(*dbmaint::Decimal::fromString(digits));
        }
        case 2:
            out += below(2) ? QStringLiteral("true") : QStringLiteral("false");
            // The boolean is taken from the literal just appended, so the expected value cannot
            // drift from the text.
            return JSON::Value::boolean(out.endsWith(QLatin1String("true")));
        case 3:
            out += QStringLiteral("null");
            return JSON::Value::null();
        case 4:
        case 5:
            return array(depth, out);
        default:
            return object(depth, out);
        }
    }

    // Holds zero to four elements, so empty arrays occur. Commas go only between elements, with
    // optional blanks on either side of each element.
    JSON::Value array(int depth, QString& out)
    {
        out += u'[';
        JSON::Array items;
        const int n = int(below(5));
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                out += u',';
            blanks(out);
            items.push_back(value(depth + 1, out));
            blanks(out);
        }
        out += u']';
        return JSON::Value::array(std::move(items));
    }

    // Each key begins with k<i>_, so keys within one object are distinct. The reader keeps only
    // the first of a repeated key, and distinct keys let the comparison check member order. Keys
    // carry no blanks, because the reader drops blanks from keys.
    JSON::Value object(int depth, QString& out)
    {
        out += u'{';
        JSON::Object members;
        const int n = int(below(5));
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                out += u',';
            blanks(out);
            const QString key = QStringLiteral("k%1_").arg(i) + randomKeyTail();
            switch (below(3)) {
            case 0:
                out += u'"' + key + u'"';
                break;
            case 1:
                out += u'\'' + key + u'\'';
                break;
            default:
                out += key;
                break;
            }
            // Both spellings appear because the reader allows blanks around the colon.
            out += below(2) ? QStringLiteral(":") : QStringLiteral(" : ");
            members.insert(key, value(depth + 1, out));
            blanks(out);
        }
        out += u'}';
        return JSON::Value::object(std::move(members));
    }

private:
    // Uniform over 0 to n-1; n must be at least 1.
    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

    // Blanks, parentheses and comments, where the reader skips them.
    void blanks(QString& out)
    {
        // One case in six adds nothing, so some gaps are empty. Parentheses and both comment forms
        // are written because the reader skips them between tokens.
        switch (below(6)) {
        case 0:
            out += QStringLiteral(" \t");
            break;
        case 1:
            out += QStringLiteral("\r\n  ");
            break;
        case 2:
            out += QStringLiteral("/* note */");
            break;
        case 3:
            out += QStringLiteral("// note\r\n");
            break;
        case 4:
            out += QStringLiteral(" ( ) ");
            break;
        default:
            break;
        }
    }

    QString randomText()
    {
        QString s;
        // One string in 40 is long, 5000 to 19999 units; the rest hold 0 to 23 units.
        const unsigned n = below(40) == 0 ? 5000 + below(15000) : below(24);
        for (unsigned i = 0; i < n; ++i) {
            switch (below(6)) {
            case 0:
                s += QChar(char16_t(0x20 + below(0x5f)));
                break;
            case 1:
                s += QChar(char16_t(below(0x20))); // control characters
                break;
            case 2:
                // Covers 0x80 up to 0xFF7F.
                s += QChar(char16_t(0x80 + below(0xff00))); // any UTF-16 unit, surrogates too
                break;
            default:
                s += QChar(char16_t('a' + below(26)));
                break;
            }
        }
        return s;
    }

    QString quoted(const QString& s)
    {
        const QChar quote = below(2) ? u'"' : u'\'';
        QString out(quote);
        for (QChar c : s) {
            if (c == quote || c == u'\\') {
                out += u'\\';
                out += c;
            } else if (c.unicode() < 0x20 || below(10) == 0) {
                out += QStringLiteral("\\u%1").arg(unsigned(c.unicode()), 4, 16, QLatin1Char('0'));
            } else if (c == u'/' && below(2)) {
                out += QStringLiteral("\\/");
            } else {
                out += c;
            }
        }
        out += quote;
        return out;
    }

    // An optional minus sign, 1 to 12 integer digits with leading zeros allowed, an optional
    // fraction of 1 to 10 digits, and in one case in four an exponent from e-3 to e3 written
    // without a plus sign, e.g. -007.5e-3.
    QString randomNumber()
    {
        QString s;
        if (below(3) == 0)
            s += u'-';
        const unsigned intDigits = 1 + below(12);
        for (unsigned i = 0; i < intDigits; ++i)
            s += QChar(char16_t('0' + below(10)));
        if (below(2)) {
            s += u'.';
            const unsigned fracDigits = 1 + below(10);
            for (unsigned i = 0; i < fracDigits; ++i)
                s += QChar(char16_t('0' + below(10)));
        }
        if (below(4) == 0)
            s += QStringLiteral("e%1").arg(int(below(7)) - 3);
        return s;
    }

    QString randomKeyTail()
    {
        QString s;
        const unsigned n = below(6);
        for (unsigned i = 0; i < n; ++i)
            s += below(4) ? QChar(char16_t('a' + below(26))) : QChar(char16_t(0x3b1 + below(20)));
        return s;
    }

    std::mt19937& rng_;
};

// Structural equality, reporting where two values first differ.
::testing::AssertionResult same(const JSON::Value& a, const JSON::Value& b, const QString& path = QStringLiteral("$"))
{
    // Kinds are compared first, so each case below may read both values the same way.
    if (a.kind() != b.kind())
        return ::testing::AssertionFailure() << "kind differs at " << path.toStdString();
    switch (a.kind()) {
    case Kind::Array:
        if (a.count() != b.count())
            return ::testing::AssertionFailure() << "length differs at " << path.toStdString();
        for (qsizetype i = 0; i < a.count(); ++i)
            if (auto r = same(a.at(i), b.at(i), path + QStringLiteral("[%1]").arg(i)); !r)
                return r;
        return ::testing::AssertionSuccess();
    case Kind::Object: {
        if (a.count() != b.count())
            return ::testing::AssertionFailure() << "member count differs at " << path.toStdString();
        // Walks b's members in step with a's. The counts were just found equal, so ib never passes
        // the end.
        auto ib = b.members().begin();
        for (const auto& [key, value] : a.members()) {
            if (key != ib->first)
                return ::testing::AssertionFailure() << "key order differs at " << path.toStdString();
            if (auto r = same(value, ib->second, path + u'.' + key); !r)
                return r;
            ++ib;
        }
        return ::testing::AssertionSuccess();
    }
    case Kind::Number:
        if (a.toNumber() != b.toNumber())
            return ::testing::AssertionFailure() << "number differs at " << path.toStdString();
        return ::testing::AssertionSuccess();
    // Strings, booleans, null and the empty value are all compared through their text.
    default:
        if (a.toText() != b.toText())
            return ::testing::AssertionFailure() << "value differs at " << path.toStdString();
        return ::testing::AssertionSuccess();
    }
}

// Breaks a copy of the text with one to four edits. Each edit is one of: a cut at a random point,
// a deletion of 1 to 8 units, an insertion or replacement of one token character, or a splice of
// up to 40 units copied from elsewhere in the text. Edits stop early once the text is empty.
QString mutate(std::mt19937& rng, QString text)
{
    // Draws as long long so that any qsizetype length fits.
    auto below = [&](qsizetype n) { return qsizetype(std::uniform_int_distribution<long long>(0, n - 1)(rng)); };
    // Characters that steer the reader into its various branches: brackets, quotes, separators,
    // comment starts, escapes, literal initials and number parts.
    static const char16_t kTokens[] = u"{}[]\"',:/*\\()tfnue0.-+ \r\n";
    const int edits = 1 + int(below(4));
    for (int e = 0; e < edits && !text.isEmpty(); ++e) {
        const qsizetype at = below(text.size());
        switch (below(5)) {
        case 0:
            text.truncate(at);
            break;
        case 1:
            text.remove(at, 1 + below(8));
            break;
        case 2:
            // The array holds char16_t, so sizeof / 2 is its length including the terminating
            // zero; the - 1 keeps that zero out of the draw.
            text.insert(at, QChar(kTokens[below(sizeof(kTokens) / 2 - 1)]));
            break;
        case 3:
            text[at] = QChar(kTokens[below(sizeof(kTokens) / 2 - 1)]);
            break;
        default: {
            const qsizetype from = below(text.size());
            text.insert(at, text.mid(from, 1 + below(40)));
            break;
        }
        }
    }
    return text;
}

} // namespace

// Alternates between top-level objects and arrays, the only kinds the reader accepts at the top.
// Each document must read back structurally equal to what was written, with an empty error log.
// Failures show the first 400 characters of the text.
TEST(JsonRobustness, WrittenDocumentsReadBackExactly)
{
    std::mt19937 rng(testSeed());
    Writer writer(rng);
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(::testing::Message() << "seed " << testSeed() << " document " << i);
        QString text;
        const JSON::Value written = (i % 2) ? writer.object(0, text) : writer.array(0, text);
        const JSON::Value read = JSON::Parse(text);
        ASSERT_TRUE(same(written, read)) << text.left(400).toStdString();
        ASSERT_EQ(JSON::ParserErrors(), QString()) << text.left(400).toStdString();
    }
}

TEST(JsonRobustness, BrokenDocumentsNeverCrashOrThrow)
{
    // Offsetting the seed gives this test its own stream of documents.
    std::mt19937 rng(testSeed() + 1);
    Writer writer(rng);
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(::testing::Message() << "seed " << testSeed() << " document " << i);
        QString text;
        writer.object(0, text);
        // Each of the six mutations starts again from the intact text.
        for (int m = 0; m < 6; ++m) {
            const QString broken = mutate(rng, text);
            JSON::Value v;
            ASSERT_NO_THROW(v = JSON::Parse(broken));
            // The reader returns only these kinds at the top level, and the empty value only
            // together with the Invalid JSON log.
            EXPECT_TRUE(v.kind() == Kind::Empty || v.kind() == Kind::Object || v.kind() == Kind::Array);
            if (v.isEmpty()) {
                EXPECT_EQ(JSON::ParserErrors(), QStringLiteral("Invalid JSON"));
            }
            // Whatever was read stays readable.
            (void)v.toText();
            (void)v.toNumber();
            for (const auto& [key, member] : v.members())
                (void)member.toText();
        }
    }
}

TEST(JsonRobustness, LongStringsAndDeepMixedNesting)
{
    // A two-million-unit string must come back whole.
    const QString big(2'000'000, u'q');
    const JSON::Value v = JSON::Parse(QStringLiteral("{\"s\":\"") + big + QStringLiteral("\"}"));
    EXPECT_EQ(v["s"].toText(), big);

    std::mt19937 rng(testSeed() + 2);
    // Each of the 20 texts opens 3000 levels, mixing objects and arrays, far past the 512-level
    // limit. The nesting message must appear, with no throw.
    for (int i = 0; i < 20; ++i) {
        QString text;
        for (int d = 0; d < 3000; ++d)
            text += (rng() % 2) ? QStringLiteral("{\"k\":") : QStringLiteral("[");
        text += QStringLiteral("1");
        JSON::Value read;
        ASSERT_NO_THROW(read = JSON::Parse(text));
        EXPECT_TRUE(JSON::ParserErrors().contains(QStringLiteral("Nesting deeper than")));
    }
}
