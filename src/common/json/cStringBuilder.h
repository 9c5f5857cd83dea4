#pragma once

#include <QString>

#include <cstdint>

namespace dbmaint {

// A growable text buffer that grows in whole chunks (8192 characters unless
// ChunkSize says otherwise). Sizes are kept in bytes, two per character, as
// 32-bit signed numbers; every public count is in characters.
//
// Capacity follows the chunk rule exactly; the storage underneath grows
// geometrically, so appending one character at a time stays linear however
// long the text gets. Insert and Remove throw std::out_of_range for an index
// or count outside the text and leave it unchanged; a text that would pass
// 2 GB of buffer throws std::length_error.
class cStringBuilder {
public:
    enum class CompareMethod { Binary, Text };

    cStringBuilder() = default;

    std::int32_t Length() const { return usedBytes_ / 2; }
    std::int32_t Capacity() const { return capacityBytes_ / 2; }
    std::int32_t ChunkSize() const { return chunkBytes_ / 2; }
    void setChunkSize(std::int32_t characters);

    QString toString() const { return buffer_; }
    void setTheString(const QString& text);

    void Clear();
    void AppendNL(const QString& text);
    void Append(const QString& text);
    void Append(QChar c);
    void AppendByVal(QString text) { Append(text); }
    void Insert(std::int32_t index, const QString& text);
    void InsertByVal(std::int32_t index, QString text) { Insert(index, text); }
    void Remove(std::int32_t index, std::int32_t count);
    // 1-based position of `text` within the used content at or after `start`
    // (from the first character when start is below 1), or 0. A match must lie
    // wholly inside the used content; an empty text is never found.
    std::int32_t Find(const QString& text, std::int32_t start = 1, CompareMethod compare = CompareMethod::Binary) const;
    void HeapMinimize();

private:
    void reserveFor(std::int64_t characters);

    QString buffer_; // exactly the used characters
    std::int32_t chunkBytes_ = 16384; // growth step
    std::int32_t usedBytes_ = 0; // always buffer_.size() * 2
    std::int32_t capacityBytes_ = 0; // 0 or a sum of growth steps
};

} // namespace dbmaint
