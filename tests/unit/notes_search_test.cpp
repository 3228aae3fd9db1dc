/*
 * Tests searchNotes, which splits notes text into plain and highlighted segments. Lines without a
 * match are dropped, a shown line keeps its text around each highlight, and one line feed segment
 * separates shown lines. An empty search gives the whole text as one plain segment. Matching
 * ignores letter case by simple per-character mapping, never overlaps, and counts positions in
 * characters.
 */
#include "core/notes/notes_search.h"

#include <gtest/gtest.h>

using namespace bw;

namespace {

// Segments written compactly: (plain) and [highlight], with \r and \n shown.
std::string describe(const QList<NotesSegment>& segments) {
    QString out;
    for (const NotesSegment& s : segments) {
        QString text = s.text.toString();
        text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
        text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        out += s.highlight ? QLatin1Char('[') + text + QLatin1Char(']')
                           : QLatin1Char('(') + text + QLatin1Char(')');
    }
    return out.toStdString();
}

struct SearchCase {
    const char* name;
    const char* notes;
    const char* search;
    const char* expected;
    // gtest then shows only the case name for a failing parameter.
    friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
};

class NotesSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(NotesSearch, GivesSegments) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(describe(searchNotes(QString::fromUtf8(c.notes), QString::fromUtf8(c.search))),
              c.expected);
}

// The last argument names each instance after its case, so case names must stay valid identifiers.
// In CarriageReturnStaysInLine the middle line has no match, so a single (\n) separates the two
// shown lines and each \r stays at the end of its line.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotesSearch,
    testing::Values(
        SearchCase{"EmptySearchShowsAll", "bir\nİki\r\n", "", "(bir\\nİki\\r\\n)"},
        // I and İ lower-case to i by the simple mapping; ı stays ı.
        SearchCase{"SmallIFindsCapitals", "iki\nIşık\nİzmir\nkılıç", "i",
                   "[i](k)[i](\\n)[I](şık)(\\n)[İ](zm)[i](r)"},
        SearchCase{"DotlessIDoesNotFindI", "iki\nIşık\nİzmir\nkılıç", "ı",
                   "(Iş)[ı](k)(\\n)(k)[ı](l)[ı](ç)"},
        SearchCase{"UpperCaseSearchKeepsNotesCase", "İzmir\nizmit\nAnkara", "İZ",
                   "[İz](mir)(\\n)[iz](mit)"},
        SearchCase{"CapitalIBeforeMatch", "İstanbul", "stan", "(İ)[stan](bul)"},
        SearchCase{"CarriageReturnStaysInLine", "bir elma\r\niki armut\r\nüç elma\r\n", "elma",
                   "(bir )[elma](\\r)(\\n)(üç )[elma](\\r)"},
        SearchCase{"CarriageReturnCanMatch", "elma\r\nx", "a\r", "(elm)[a\\r]"},
        SearchCase{"TwoMatchesInOneLine", "x ab y ab z", "AB", "(x )[ab]( y )[ab]( z)"},
        SearchCase{"MatchesAtStartAndEnd", "ab y ab", "ab", "[ab]( y )[ab]"},
        SearchCase{"MatchesDoNotOverlap", "aaa", "aa", "[aa](a)"},
        SearchCase{"NoMatchLeavesNothing", "abc\ndef", "xyz", ""},
        SearchCase{"SingleSpaceIsNotTrimmed", "a b\ncd\ne f\n", " ", "(a)[ ](b)(\\n)(e)[ ](f)"},
        SearchCase{"WholeLinesAndTrailingLineFeed", "ab\nab\n", "ab", "[ab](\\n)[ab]"},
        // Positions count characters, not UTF-16 units.
        SearchCase{"OutsideBmpBeforeMatch", "😀ab😀\nxab", "ab", "(😀)[ab](😀)(\\n)(x)[ab]"},
        SearchCase{"OutsideBmpCaseMapping", "a𐐀b", "𐐨b", "(a)[𐐀b]"}),
    [](const testing::TestParamInfo<SearchCase>& info) { return info.param.name; });

} // namespace
