// Writes a UTF-8 script as the product ships its scripts: UTF-16 little
// endian with a byte order mark and CR LF line ends.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: kit_encode IN.sql OUT.sql\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::cerr << "kit_encode: cannot read " << argv[1] << "\n";
        return 1;
    }
    // The output starts with U+FEFF, which the low-byte-first writing below turns into the byte
    // order mark FF FE.
    std::u16string out = u"\xFEFF";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        int len;
        // The lead byte picks the sequence length (below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, otherwise four) and keeps only its payload bits. For example, C3 A9 gives cp =
        // 0x03, then (0x03 << 6) | (0xA9 & 0x3f) = 0xE9.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1f;
            len = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0f;
            len = 3;
        } else {
            cp = c & 0x07;
            len = 4;
        }
        for (int k = 1; k < len && i + std::size_t(k) < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + std::size_t(k)]) & 0x3f);
        i += std::size_t(len);
        // CR is dropped and a CR is put before every LF, so both LF and CR LF input end as one CR
        // LF.
        if (cp == U'\r')
            continue;
        if (cp == U'\n')
            out += u'\r';
        // Above the BMP a surrogate pair is written. For example, U+1F600 less 0x10000 is 0xF600,
        // which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3ff));
        } else {
            out += char16_t(cp);
        }
    }
    std::ofstream f(argv[2], std::ios::binary | std::ios::trunc);
    // The low byte goes first, which is the little-endian order.
    for (char16_t u : out) {
        f.put(char(u & 0xff));
        f.put(char(u >> 8));
    }
    // The stream's state reflects every put, so any failed write returns 1.
    return f ? 0 : 1;
}
