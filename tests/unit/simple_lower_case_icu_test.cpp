// Built only where ICU is (not in the Windows build): the notes search's
// lower-case mapping agrees with ICU's u_tolower on every code point.
#include "core/notes/notes_search.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace {

TEST(SimpleLowerCase, AgreesWithIcuOnEveryCodePoint) {
    int differences = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const auto expected = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        if (bw::simpleLowerCase(c) != expected && ++differences <= 10) {
            ADD_FAILURE() << std::hex << "U+" << unsigned(c) << ": "
                          << unsigned(bw::simpleLowerCase(c)) << " instead of "
                          << unsigned(expected);
        }
    }
    EXPECT_EQ(differences, 0);
}

} // namespace
