// libFuzzer target: the lenient JSON reader on any text. It must never crash,
// hang, throw or read out of bounds, and what it returns stays readable.
#include "common/json/JSON.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace JSON = dbmaint::JSON;

namespace {

// Touches every value the way callers do.
void walk(const JSON::Value& v, int depth)
{
    (void)v.toText();
    (void)v.toNumber().toFixed(4);
    (void)v.toBool();
    if (depth > 64)
        return;
    for (const JSON::Value& item : v.items())
        walk(item, depth + 1);
    for (const auto& [key, member] : v.members()) {
        (void)v[key];
        walk(member, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Read as UTF-8, as replies are; an input that starts with 0xFF has the
    // rest read as raw UTF-16 units instead (lone surrogates included).
    QString input;
    if (size > 0 && data[0] == 0xFF) {
        input = QString(qsizetype((size - 1) / 2), Qt::Uninitialized);
        std::memcpy(input.data(), data + 1, std::size_t(input.size()) * 2);
    } else {
        input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    const JSON::Value v = JSON::Parse(input);
    walk(v, 0);
    (void)JSON::ParserErrors();
    return 0;
}
