/*
 * Keeps a QString that holds exactly the used text and beside it a byte capacity that grows only
 * in whole chunk steps. Every change to the text first calls reserveFor, which enforces the 2 GB
 * limit, and then sets usedBytes_ again from the buffer's size.
 */
#include "common/json/cStringBuilder.h"

#include <limits>
#include <stdexcept>

namespace dbmaint {

namespace {
// The largest byte size a signed 32-bit count can hold.
constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int32_t>::max();
}

void cStringBuilder::setChunkSize(std::int32_t characters)
{
    // A step of nothing would never make room; one past 2 GB cannot be stored.
    if (characters < 1 || std::int64_t(characters) * 2 > kMaxBytes)
        throw std::out_of_range("cStringBuilder: chunk size out of range");
    // The product cannot overflow, because the check above limits characters to at most half of
    // kMaxBytes.
    chunkBytes_ = characters * 2;
}

void cStringBuilder::reserveFor(std::int64_t characters)
{
    const std::int64_t needed = characters * 2;
    if (needed > kMaxBytes)
        throw std::length_error("cStringBuilder: text would exceed 2 GB");
    if (needed <= capacityBytes_)
        return;
    // This rounds the missing bytes up to whole steps. For example, with a capacity of 0, a step
    // of 16384 and a need of 10 characters (20 bytes), steps = (20 + 16383) / 16384 = 1, so the
    // capacity becomes 16384.
    const std::int64_t steps = (needed - capacityBytes_ + chunkBytes_ - 1) / chunkBytes_;
    const std::int64_t capacity = capacityBytes_ + steps * chunkBytes_;
    // The capacity is capped at the largest whole multiple of the step that stays within
    // kMaxBytes, so it always remains a sum of steps.
    capacityBytes_ = std::int32_t(std::min(capacity, kMaxBytes - kMaxBytes % chunkBytes_));
    if (capacityBytes_ < needed) // the last whole step would pass 2 GB
        throw std::length_error("cStringBuilder: text would exceed 2 GB");
}

void cStringBuilder::setTheString(const QString& text)
{
    // An empty text releases everything, including the capacity, just as Clear does.
    if (text.isEmpty()) {
        Clear();
        return;
    }
    reserveFor(text.size());
    buffer_ = text;
    usedBytes_ = std::int32_t(text.size() * 2);
}

void cStringBuilder::Clear()
{
    buffer_ = QString();
    usedBytes_ = 0;
    // The chunk size is kept, so a later append grows again by the same step.
    capacityBytes_ = 0;
}

void cStringBuilder::AppendNL(const QString& text)
{
    Append(text);
    Append(QStringLiteral("\r\n"));
}

void cStringBuilder::Append(const QString& text)
{
    reserveFor(std::int64_t(Length()) + text.size());
    buffer_.append(text);
    usedBytes_ = std::int32_t(buffer_.size() * 2);
}

void cStringBuilder::Append(QChar c)
{
    // When the buffer still has room, no reserveFor call is needed.
    if (usedBytes_ + 2 > capacityBytes_)
        reserveFor(std::int64_t(Length()) + 1);
    buffer_.append(c);
    usedBytes_ += 2;
}

void cStringBuilder::Insert(std::int32_t index, const QString& text)
{
    if (index < 0 || index > Length())
        throw std::out_of_range("cStringBuilder: Insert index out of range");
    reserveFor(std::int64_t(Length()) + text.size());
    buffer_.insert(index, text);
    usedBytes_ = std::int32_t(buffer_.size() * 2);
}

void cStringBuilder::Remove(std::int32_t index, std::int32_t count)
{
    if (index < 0 || count < 0 || std::int64_t(index) + count > Length())
        throw std::out_of_range("cStringBuilder: Remove range out of range");
    buffer_.remove(index, count);
    usedBytes_ = std::int32_t(buffer_.size() * 2);
}

std::int32_t cStringBuilder::Find(const QString& text, std::int32_t start, CompareMethod compare) const
{
    if (text.isEmpty())
        return 0;
    // This turns the 1-based start into Qt's 0-based index. A start of 0 or below searches from
    // the beginning.
    const qsizetype from = start < 1 ? 0 : qsizetype(start) - 1;
    if (from >= buffer_.size())
        return 0;
    // Text comparison ignores case. Binary comparison matches exactly.
    const auto cs = compare == CompareMethod::Text ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const qsizetype at = buffer_.indexOf(text, from, cs);
    return at < 0 ? 0 : std::int32_t(at + 1);
}

void cStringBuilder::HeapMinimize()
{
    // Shrinking happens only when more than one whole step is unused.
    if (capacityBytes_ - usedBytes_ <= chunkBytes_)
        return;
    // Each pass removes one step until at most one step of spare room is left. For example, with a
    // capacity of 49152 and 100 bytes used, the loop goes to 32768 and then to 16384.
    while (capacityBytes_ - usedBytes_ > chunkBytes_)
        capacityBytes_ -= chunkBytes_;
    buffer_.squeeze();
}

} // namespace dbmaint
