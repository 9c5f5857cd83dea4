/*
 * Tests cStringBuilder's contract. Capacity grows only in whole multiples of a chunk size, 8192 by
 * default. The content can be replaced outright. Insert, Remove and setChunkSize throw
 * std::out_of_range on a bad argument and leave the builder unchanged. Find returns 1-based
 * positions, or 0, and looks only at the used text. HeapMinimize trims capacity down to whole
 * chunks.
 */
#include "common/json/cStringBuilder.h"

#include <gtest/gtest.h>

#include <stdexcept>

using dbmaint::cStringBuilder;

TEST(StringBuilder, GrowsInWholeChunks)
{
    cStringBuilder sb;
    EXPECT_EQ(sb.Length(), 0);
    EXPECT_EQ(sb.Capacity(), 0);
    EXPECT_EQ(sb.ChunkSize(), 8192);
    EXPECT_EQ(sb.toString(), QString());

    sb.Append(QStringLiteral("abc"));
    EXPECT_EQ(sb.Length(), 3);
    EXPECT_EQ(sb.Capacity(), 8192);
    sb.Append(QString(8189, u'x'));
    EXPECT_EQ(sb.Capacity(), 8192);
    sb.Append(QChar(u'y'));
    EXPECT_EQ(sb.Length(), 8193);
    // 8193 units no longer fit one chunk, so capacity rises to two.
    EXPECT_EQ(sb.Capacity(), 16384);
    // One append of many chunks' worth raises capacity by whole steps at once.
    sb.Append(QString(3 * 8192 - 1, u'z'));
    // 8193 + 24575 = 32768 units, exactly four chunks.
    EXPECT_EQ(sb.Capacity(), 4 * 8192);

    sb.setChunkSize(4);
    EXPECT_EQ(sb.ChunkSize(), 4);
    sb.Clear();
    EXPECT_EQ(sb.Capacity(), 0);
    sb.AppendNL(QStringLiteral("abc"));
    EXPECT_EQ(sb.toString(), QStringLiteral("abc\r\n"));
    // With chunk size 4, the five units abc\r\n need two chunks, 8.
    EXPECT_EQ(sb.Capacity(), 8);
}

TEST(StringBuilder, TheStringReplacesTheContent)
{
    cStringBuilder sb;
    sb.setChunkSize(4);
    sb.Append(QStringLiteral("0123456789"));
    // Ten units in chunks of 4 round up to 12.
    EXPECT_EQ(sb.Capacity(), 12);
    sb.setTheString(QStringLiteral("hi"));
    EXPECT_EQ(sb.toString(), QStringLiteral("hi"));
    EXPECT_EQ(sb.Capacity(), 12); // capacity is never lowered by a shorter text
    sb.setTheString(QString());
    EXPECT_EQ(sb.Length(), 0);
    // An empty text drops capacity to zero.
    EXPECT_EQ(sb.Capacity(), 0);
}

TEST(StringBuilder, InsertAndRemoveCheckTheirRange)
{
    cStringBuilder sb;
    sb.Append(QStringLiteral("bd"));
    sb.Insert(0, QStringLiteral("a"));
    sb.Insert(2, QStringLiteral("c"));
    sb.InsertByVal(sb.Length(), QStringLiteral("e"));
    EXPECT_EQ(sb.toString(), QStringLiteral("abcde"));

    EXPECT_THROW(sb.Insert(sb.Length() + 1, QStringLiteral("x")), std::out_of_range);
    EXPECT_THROW(sb.Insert(-1, QStringLiteral("x")), std::out_of_range);
    EXPECT_EQ(sb.toString(), QStringLiteral("abcde"));

    sb.Remove(1, 2);
    EXPECT_EQ(sb.toString(), QStringLiteral("ade"));
    // Remove is 0-based: (1, 3) runs past the end of the three-unit text, and (4, 0) starts beyond
    // it.
    for (auto [index, count] : {std::pair{-1, 1}, {0, -1}, {1, 3}, {4, 0}}) {
        SCOPED_TRACE(index);
        EXPECT_THROW(sb.Remove(index, count), std::out_of_range);
    }
    EXPECT_EQ(sb.toString(), QStringLiteral("ade"));
    sb.Remove(0, sb.Length());
    EXPECT_EQ(sb.Length(), 0);
    EXPECT_EQ(sb.toString(), QString());

    EXPECT_THROW(sb.setChunkSize(0), std::out_of_range);
    // The rejected size leaves the earlier one, 8192, in place.
    EXPECT_EQ(sb.ChunkSize(), 8192);
}

TEST(StringBuilder, FindLooksOnlyInTheUsedText)
{
    cStringBuilder sb;
    sb.Append(QStringLiteral("hello world"));
    using CM = cStringBuilder::CompareMethod;
    const struct {
        const char* text;
        int start;
        CM mode;
        int expected;
    } cases[] = {
        {"o", 1, CM::Binary, 5}, {"o", 6, CM::Binary, 8}, {"o", 0, CM::Binary, 5}, {"o", -5, CM::Binary, 5},
        {"WORLD", 1, CM::Binary, 0}, {"WORLD", 1, CM::Text, 7}, {"d", 11, CM::Binary, 11}, {"h", 12, CM::Binary, 0},
        {"x", 1, CM::Binary, 0}, {"", 1, CM::Binary, 0}, {"d ", 1, CM::Binary, 0}, // no match may run into unused room
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sb.Find(QString::fromLatin1(c.text), c.start, c.mode), c.expected);
    }
}

TEST(StringBuilder, HeapMinimizeGivesBackWholeUnusedChunks)
{
    cStringBuilder sb;
    sb.setChunkSize(4);
    sb.Append(QString(20, u'a'));
    EXPECT_EQ(sb.Capacity(), 20);
    sb.Remove(0, 15);
    sb.HeapMinimize();
    // Five units with chunk size 4 keep two chunks, 8.
    EXPECT_EQ(sb.Capacity(), 8);
    EXPECT_EQ(sb.toString(), QString(5, u'a'));
    sb.HeapMinimize(); // already within one chunk
    EXPECT_EQ(sb.Capacity(), 8);
}
