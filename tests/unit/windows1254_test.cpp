/*
 * Checks that decodeWindows1254 turns each byte into exactly one UTF-16 character: Turkish
 * letters, the euro sign and CR/LF come out as expected, and empty input gives an empty string.
 * Every one of the 256 bytes is compared with ICU's windows-1254 converter, except seven bytes,
 * which must decode to U+FFFD.
 */
#include "core/notes/windows1254.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

using namespace bw;

namespace {

TEST(Windows1254, DecodesTurkishLetters) {
    EXPECT_EQ(decodeWindows1254("\xF0\xDD\xFE\xFD\xD0\xDE"), QString::fromUtf8("ğİşıĞŞ"));
    EXPECT_EQ(decodeWindows1254("Oyun \x80 1\r\n"), QString::fromUtf8("Oyun € 1\r\n"));
    // The same letters stored as UTF-8 come out as two characters each.
    EXPECT_EQ(decodeWindows1254(QByteArray("ğİşı")), QString::fromUtf8("ÄŸÄ°ÅŸÄ±"));
    EXPECT_EQ(decodeWindows1254(QByteArray()), QString());
}

TEST(Windows1254, EveryByteIsOneCharacterMatchingTheCodePage) {
    // These bytes have no character in the code page and are not compared with ICU.
    const QByteArray undefined("\x81\x8D\x8E\x8F\x90\x9D\x9E");
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-1254", &status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    for (int byte = 0; byte < 256; ++byte) {
        const char c = char(byte);
        const QString decoded = decodeWindows1254(QByteArrayView(&c, 1));
        ASSERT_EQ(decoded.size(), 1) << byte;
        if (undefined.contains(c)) {
            EXPECT_EQ(decoded.at(0), QChar(0xFFFD)) << std::hex << byte;
            continue;
        }
        UChar expected[4];
        status = U_ZERO_ERROR;
        // ICU converts the same single byte; a length of 1 confirms it also gives one UTF-16 unit.
        const int length = ucnv_toUChars(converter, expected, 4, &c, 1, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        ASSERT_EQ(length, 1);
        EXPECT_EQ(decoded.at(0).unicode(), expected[0]) << std::hex << byte;
    }
    ucnv_close(converter);
}

} // namespace
