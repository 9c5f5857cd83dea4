#include "common/json/JSON.h"

#include <gtest/gtest.h>

namespace JSON = dbmaint::JSON;
using JSON::Kind;

namespace {

QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(JsonParse, TextThatIsNeitherObjectNorArrayGivesNothing)
{
    for (const char* text : {"", "   ", "abc", "1", "'x'", "\"x\"", "// a comment only", "true"}) {
        SCOPED_TRACE(text);
        const JSON::Value v = JSON::Parse(q(text));
        EXPECT_TRUE(v.isEmpty());
        EXPECT_EQ(JSON::ParserErrors(), QStringLiteral("Invalid JSON"));
    }
}

TEST(JsonParse, ReadsLenientKeysAndQuotes)
{
    const JSON::Value v = JSON::Parse(q("{'a': 1, b : \"x\"}"));
    ASSERT_EQ(v.kind(), Kind::Object);
    EXPECT_EQ(v.count(), 2);
    EXPECT_EQ(v["a"].kind(), Kind::Number);
    EXPECT_EQ(v["a"].toText(), QStringLiteral("1"));
    EXPECT_EQ(v["b"].toText(), QStringLiteral("x"));
    EXPECT_EQ(JSON::ParserErrors(), QString());
}

TEST(JsonParse, MembersKeepReadingOrderAndKeysAreCaseSensitive)
{
    const JSON::Value v = JSON::Parse(q("{\"z\":1,\"a\":[true,false,null],\"A\":{\"k\":'v'}}"));
    QStringList keys;
    for (const auto& [key, value] : v.members())
        keys << key;
    EXPECT_EQ(keys, (QStringList{"z", "a", "A"}));
    EXPECT_EQ(v["a"].at(0).kind(), Kind::Boolean);
    EXPECT_TRUE(v["a"].at(0).toBool());
    EXPECT_EQ(v["a"].at(2).kind(), Kind::Null);
    EXPECT_EQ(v["A"]["k"].toText(), QStringLiteral("v"));
    EXPECT_TRUE(v["a"].at(3).isEmpty());
}

TEST(JsonParse, MissingMembersReadAsZeroAndEmptyText)
{
    const JSON::Value v = JSON::Parse(q("{\"Appversion\":5.2}"));
    EXPECT_TRUE(v["Dbversion"].isEmpty());
    EXPECT_TRUE(v["Dbversion"].toNumber().isZero());
    EXPECT_EQ(v["Forcedbupdate"].toText(), QString());
    EXPECT_EQ(v["Appversion"].toNumber().toString(), QStringLiteral("5.2"));
    // A string that holds a number reads as that number; null as 0.
    EXPECT_EQ(JSON::Parse(q("{\"v\":\" 14 \"}"))["v"].toNumber().toString(), QStringLiteral("14"));
    EXPECT_TRUE(JSON::Parse(q("{\"v\":null}"))["v"].toNumber().isZero());
}

TEST(JsonParse, VersionServiceReplyReadsAsNumbersAndFlags)
{
    const JSON::Value doc
        = JSON::Parse(q("{\"Appversion\":5.2,\"Dbversion\":14,\"Forceappupdate\":\"N\",\"Forcedbupdate\":\"Y\"}"));
    EXPECT_EQ(doc["Dbversion"].toNumber().toString(), QStringLiteral("14"));
    EXPECT_EQ(doc["Appversion"].toNumber().toString(), QStringLiteral("5.2"));
    EXPECT_EQ(doc["Appversion"].toNumber().toFixed(4), QStringLiteral("5.2000"));
    EXPECT_EQ(doc["Forceappupdate"].toText(), QStringLiteral("N"));
    EXPECT_EQ(doc["Forcedbupdate"].toText(), QStringLiteral("Y"));
    EXPECT_EQ(JSON::ParserErrors(), QString());
}

TEST(JsonParse, RepeatedKeyKeepsTheFirstValueAndLogsOneLine)
{
    const JSON::Value v = JSON::Parse(q("{\"a\":1,\"a\":2}"));
    EXPECT_EQ(v.count(), 1);
    EXPECT_EQ(v["a"].toText(), QStringLiteral("1"));
    const QString errors = JSON::ParserErrors();
    EXPECT_EQ(errors.count(QStringLiteral("\r\n")), 1);
    EXPECT_TRUE(errors.endsWith(QStringLiteral(": a\r\n"))) << errors.toStdString();
}

TEST(JsonParse, UnclosedObjectKeepsItsMembersAndLogsTheTail)
{
    const JSON::Value v = JSON::Parse(q("{\"a\":\"x\""));
    EXPECT_EQ(v["a"].toText(), QStringLiteral("x"));
    EXPECT_EQ(JSON::ParserErrors(), q("Missing '}': {\"a\":\"x\"\r\n"));

    // Only the last 20 characters of a longer text are quoted.
    JSON::Parse(q("{\"abcdefghij\":\"0123456789abcdef\""));
    EXPECT_EQ(JSON::ParserErrors(), q("Missing '}': \":\"0123456789abcdef\"\r\n"));

    // A number cut off by the end of the text reads as the empty value.
    const JSON::Value cut = JSON::Parse(q("{\"a\":14"));
    EXPECT_EQ(cut.count(), 1);
    EXPECT_TRUE(cut["a"].isEmpty());
    EXPECT_TRUE(JSON::ParserErrors().startsWith(QStringLiteral("Missing '}': ")));

    JSON::Parse(q("[1,2"));
    EXPECT_EQ(JSON::ParserErrors(), q("Missing ']': [1,2\r\n"));
}

TEST(JsonParse, StringEscapes)
{
    const struct {
        const char* json;
        QString expected;
    } cases[] = {
        {R"(["x\u0041\qy"])", QStringLiteral("xAqy")}, {R"(["\"\\\/\'"])", QStringLiteral("\"\\/'")},
        {R"(["\b\f\n\r\t"])", QStringLiteral("\b\f\n\r\t")}, {R"(["\u00e9\u20AC"])", QString::fromUtf8("é€")},
        {R"(['it''s'])", QStringLiteral("it")}, // the second quote ends the string
        {R"(['say "hi"'])", QStringLiteral("say \"hi\"")}, // the other quote is ordinary
        {R"(["\u4g"])", QString(QChar(4)) + u'g'}, // a short escape takes only its hex digits
        {R"(["abc)", QStringLiteral("abc")}, // unterminated: what was collected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const JSON::Value v = JSON::Parse(q(c.json));
        EXPECT_EQ(v.at(0).toText(), c.expected);
    }
}

TEST(JsonParse, CommentsAndParenthesesBetweenTokensAreSkipped)
{
    const JSON::Value v = JSON::Parse(q("/* a block\ncomment */ {\"n\": 12.50}"));
    EXPECT_EQ(v["n"].toNumber().toString(), QStringLiteral("12.5"));

    const JSON::Value list = JSON::Parse(q("// a line comment\n[1, 2]"));
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.at(0).toText(), QStringLiteral("1"));
    EXPECT_EQ(list.at(1).toText(), QStringLiteral("2"));

    const JSON::Value paren = JSON::Parse(q("({\"a\":(1)})"));
    EXPECT_EQ(paren["a"].toText(), QStringLiteral("1"));
    EXPECT_EQ(JSON::ParserErrors(), QString());
}

TEST(JsonParse, MisspeltLiteralsAreLogged)
{
    const QString text = q("{\"t\": tru}");
    const JSON::Value v = JSON::Parse(text);
    EXPECT_EQ(v["t"].kind(), Kind::Boolean);
    EXPECT_FALSE(v["t"].toBool());
    const QString firstLine = JSON::ParserErrors().section(QStringLiteral("\r\n"), 0, 0);
    EXPECT_EQ(firstLine, QStringLiteral("Invalid Boolean at position 7 : tru}"));

    JSON::Parse(q("{\"n\": nul}"));
    EXPECT_TRUE(JSON::ParserErrors().startsWith(QStringLiteral("Invalid null value at position 7 : nul}")));

    // In an array the misspelt value ends the array instead of being read forever.
    const JSON::Value list = JSON::Parse(q("[tru, 1]"));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(JSON::ParserErrors(), QStringLiteral("Invalid Boolean at position 2 : tru, 1]\r\n"));
}

TEST(JsonParse, KeyBlanksAreDroppedAndBadKeysLogged)
{
    EXPECT_EQ(JSON::Parse(q("{\"first name\": 1}"))["firstname"].toText(), QStringLiteral("1"));
    EXPECT_EQ(JSON::Parse(q("{\"a:b\": 1}"))["a:b"].toText(), QStringLiteral("1"));

    const JSON::Value v = JSON::Parse(q("{\"a\" 1}"));
    EXPECT_EQ(v["a"].toText(), QStringLiteral("1"));
    EXPECT_EQ(JSON::ParserErrors(), QStringLiteral("Invalid Key at position 6 : a\r\n"));
}

TEST(JsonParse, UnreadableValueEndsItsContainerWithALogLine)
{
    const JSON::Value list = JSON::Parse(q("[1, x, 3]"));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(JSON::ParserErrors(), QStringLiteral("No value at position 5: x, 3]\r\n"));

    const JSON::Value obj = JSON::Parse(q("{\"a\":1, \"b\": 1-2, \"c\": 3}"));
    EXPECT_EQ(obj.count(), 1);
    EXPECT_EQ(JSON::ParserErrors(), QStringLiteral("Invalid number 1-2 at position 14: b\r\n"));

    // The enclosing reader goes on after a nested failure.
    const JSON::Value nested = JSON::Parse(q("{\"a\":[1,x],\"b\":2}"));
    EXPECT_EQ(nested["a"].count(), 1);
    EXPECT_FALSE(JSON::ParserErrors().isEmpty());
}

TEST(JsonParse, ErrorLogIsClearedByEachParse)
{
    JSON::Parse(q("nonsense"));
    EXPECT_FALSE(JSON::ParserErrors().isEmpty());
    JSON::Parse(q("{}"));
    EXPECT_EQ(JSON::ParserErrors(), QString());
}

TEST(JsonParse, NestingIsBoundedWithAClearLine)
{
    const auto nested = [](int depth) { return QString(depth, u'[') + QStringLiteral("1") + QString(depth, u']'); };
    JSON::Parse(nested(JSON::MaxDepth));
    EXPECT_EQ(JSON::ParserErrors(), QString());

    const JSON::Value v = JSON::Parse(nested(JSON::MaxDepth + 1));
    EXPECT_EQ(v.kind(), Kind::Array);
    EXPECT_TRUE(JSON::ParserErrors().startsWith(QStringLiteral("Nesting deeper than 512 levels at position 513")));

    // Far deeper than any stack would take.
    JSON::Parse(QString(1'000'000, u'['));
    EXPECT_TRUE(JSON::ParserErrors().contains(QStringLiteral("Nesting deeper than")));
    JSON::Parse(QStringLiteral("{\"a\":").repeated(200'000));
    EXPECT_TRUE(JSON::ParserErrors().contains(QStringLiteral("Nesting deeper than")));
}

TEST(JsonParse, ErrorLogStaysBoundedOnTextsFullOfFaults)
{
    // Each misspelt literal would log the whole rest of the text.
    QString text = QStringLiteral("{");
    for (int i = 0; i < 100'000; ++i)
        text += QStringLiteral("k%1:tru,").arg(i);
    text += u'}';
    JSON::Parse(text);
    const QString errors = JSON::ParserErrors();
    EXPECT_LE(errors.size(), (1 << 20) + 200);
    EXPECT_TRUE(errors.endsWith(QStringLiteral("Further errors were not recorded: the log is full\r\n")));
}

// Faults that used to lose the rest of a document: each is logged, and the
// members after it are still read.
TEST(JsonParse, FaultsThatLeaveTheRestReadable)
{
    const struct {
        const char* json;
        const char* member; // this member of the object (or element 0 of the array) ...
        const char* text; // ... reads as this text (nullptr: the empty value)
        const char* after; // and this member after it reads as "2"
        const char* logged; // a log line starting with this, or nullptr for none
    } cases[] = {
        // Numbers the decimal type cannot hold read as the empty value.
        {"{\"a\":1.0e+28,\"b\":2}", "a", nullptr, "b", "Number out of range 1.0e+28 at position 6"},
        {"{\"a\":123e45,\"b\":2}", "a", nullptr, "b", "Number out of range 123e45 at position 6"},
        {"{\"a\":-99999999999999999999999999999,\"b\":2}", "a", nullptr, "b", "Number out of range"},
        {"{\"a\":1e-40,\"b\":2}", "a", "0", "b", nullptr}, // too small rounds to 0, as before
        // In a double-quoted key an apostrophe is ordinary; \" does not end it.
        {"{\"it's\":1,\"b\":2}", "it's", "1", "b", nullptr},
        {"{'say \"hi\"':1,\"b\":2}", "say\"hi\"", "1", "b", nullptr},
        {"{\"q\\\"x\":1,\"b\":2}", "q\"x", "1", "b", nullptr},
        {"{\"back\\\\\":1,\"b\":2}", "back\\", "1", "b", nullptr},
        {"{\"a:b\":1,\"b\":2}", "a:b", "1", "b", nullptr},
        // A short \u escape takes only its digits; the quote after it ends the string.
        {"{\"a\":\"x\\u41\",\"b\":2}", "a", "xA", "b", "Short \\u escape (2 hex digits) at position 8"},
        {"{\"a\":\"\\u\",\"b\":2}", "a", "", "b", "Short \\u escape (0 hex digits)"},
        {"{\"a\":\"\\u004\",\"b\":2}", "a", "\x04", "b", "Short \\u escape (3 hex digits)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const JSON::Value v = JSON::Parse(q(c.json));
        ASSERT_EQ(v.kind(), Kind::Object);
        const JSON::Value& m = v[q(c.member)];
        if (c.text) {
            EXPECT_EQ(m.toText(), q(c.text));
        } else {
            EXPECT_TRUE(m.isEmpty());
            EXPECT_EQ(v.count(), 2); // the member is there, holding the empty value
        }
        EXPECT_EQ(v[q(c.after)].toText(), QStringLiteral("2"));
        const QString errors = JSON::ParserErrors();
        if (c.logged) {
            EXPECT_TRUE(errors.startsWith(q(c.logged))) << errors.toStdString();
            EXPECT_EQ(errors.count(QStringLiteral("\r\n")), 1) << errors.toStdString();
        } else {
            EXPECT_EQ(errors, QString());
        }
    }

    // In an array the element reads as the empty value, and the elements after it are kept.
    const JSON::Value list = JSON::Parse(q("[1, 123e45, 3]"));
    ASSERT_EQ(list.count(), 3);
    EXPECT_TRUE(list.at(1).isEmpty());
    EXPECT_EQ(list.at(2).toText(), QStringLiteral("3"));
    // A malformed number still ends its container, as before.
    EXPECT_EQ(JSON::Parse(q("[1, 1e, 3]")).count(), 1);
    EXPECT_EQ(JSON::Parse(q("[1, 1.2.3, 3]")).count(), 1);
    // A bare key keeps reading quotes as quoting.
    EXPECT_EQ(JSON::Parse(q("{ab'c d':1}"))["abcd"].toText(), QStringLiteral("1"));
}
