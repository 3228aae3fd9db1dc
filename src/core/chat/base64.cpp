/*
 * Decodes four characters at a time. Each character is looked up in a table built at compile time,
 * with -1 for anything outside the alphabet, and collected into quad. A full quad becomes three
 * bytes, fewer by its padding count.
 */
#include "core/chat/base64.h"

#include <array>

namespace bw {

namespace {

constexpr std::array<signed char, 256> decodeTable = [] {
    std::array<signed char, 256> table{};
    table.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}();

} // namespace

Result<QByteArray> decodeBase64Strict(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size() / 4 * 3 + 3);
    unsigned quad[4];
    int filled = 0;
    int padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            continue;
        }
        const auto bad = [i] {
            return fail(QStringLiteral("geçersiz Base64 verisi (bayt %1)").arg(i));
        };
        // Once padding has been seen, a completed quad ends the data, so any further character
        // fails.
        if (padding > 0 && filled == 0) {
            return bad(); // data after the padding
        }
        if (c == '=') {
            // "=" may only stand third or fourth, since one output byte needs two real characters.
            if (filled < 2) {
                return bad();
            }
            ++padding;
            quad[filled++] = 0;
        } else {
            if (padding > 0) {
                return bad();
            }
            const int value = decodeTable[c];
            if (value < 0) {
                return bad();
            }
            quad[filled++] = unsigned(value);
        }
        if (filled == 4) {
            const unsigned bits = (quad[0] << 18) | (quad[1] << 12) | (quad[2] << 6) | quad[3];
            const char bytes[3] = {char(bits >> 16), char(bits >> 8), char(bits)};
            // Example: "TQ==" gives 19 and 16, bits 0x4D0000, and with padding 2 only the byte
            // 0x4D is appended.
            out.append(bytes, 3 - padding);
            filled = 0;
        }
    }
    // Characters left over mean the input, with line breaks skipped, was not a multiple of four;
    // the error names the text's size as the position.
    if (filled != 0) {
        return fail(QStringLiteral("geçersiz Base64 verisi (bayt %1)").arg(text.size()));
    }
    return out;
}

} // namespace bw
