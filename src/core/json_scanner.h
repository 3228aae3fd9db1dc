#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <string_view>
#include <utility>

namespace bw {

// Decodes one UTF-8 character at p (p < end). Returns its length; a byte that
// does not begin a valid sequence counts as one character U+FFFD.
int decodeUtf8(const char* p, const char* end, char32_t& codePoint);

// The token level of the program's one-pass JSON readers (the file list, chat
// messages): a cursor over the bytes that reads one value at a time, keeps
// the nesting within a reader's limit and says what was wrong. Each reader
// builds its own structure and error texts on top, reading p_ and end_
// directly.
class JsonScanner {
  public:
    enum class Fault {
        None,
        UnexpectedEnd,      // the text ends inside a string
        ControlCharacter,   // a byte below 0x20 in a string
        BadEscape,          // a backslash before an unknown letter
        ShortUnicodeEscape, // \u with fewer than four characters left
        BadUnicodeEscape,   // \u with something other than four hex digits
        BadNumber,
        BadWord,      // a letter that begins no true, false or null
        MissingValue, // the text ends where a value belongs
        TooDeep,      // an array or object nested past the limit
        ExpectedKey,  // something other than a string where a key belongs
        Expected,     // `expected_` was not the next character
    };

    // Whether `key` names `field` (lower-case ASCII) without regard to case:
    // ASCII letters in either case, and the two other letters whose case
    // folding is an ASCII one, U+017F (long s) for s and U+212A (Kelvin sign)
    // for k. No other non-ASCII character matches.
    static bool keyIs(QByteArrayView key, std::string_view field);
    // The index in `fields` of the one `key` names, or N when none.
    template <size_t N>
    static size_t keyIndex(QByteArrayView key, const std::string_view (&fields)[N]) {
        size_t index = 0;
        while (index < N && !keyIs(key, fields[index])) {
            ++index;
        }
        return index;
    }

  protected:
    // maxDepth: how many arrays and objects may stand one inside another.
    JsonScanner(const char* begin, const char* end, int maxDepth)
        : begin_(begin), p_(begin), end_(end), maxDepth_(maxDepth) {}

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
            ++p_;
        }
    }

    // Takes `word` (true, false, null) if it comes next.
    bool literal(std::string_view word);

    enum class Utf8 { AsItStands, ReplaceInvalid };
    // A string at p_, which points at its opening quote: its text is appended
    // to `out` as UTF-8 (out may be null to skip it). Lone surrogates become
    // U+FFFD; with ReplaceInvalid so does each byte of invalid UTF-8.
    bool string(QByteArray* out, Utf8 utf8);

    // A number at p_; `integer` tells whether it has neither fraction nor
    // exponent. A missing integer part leaves p_ where the number began.
    bool number(bool* integer);

    // What the value after any blanks is, as far as its first character
    // tells (anything unknown counts as a number); nothing is taken.
    enum class Value { Null, False, True, Number, String, Array, Object };
    Value peek();

    // Any value after blanks, checked and not kept.
    bool skipValue();

    // Takes `c` if it comes next, after any blanks.
    bool take(char c) {
        skipSpace();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        expected_ = c;
        return setFault(Fault::Expected);
    }

    // The members of the object at p_ (its '{'): each key is read as it
    // stands, then `member(key)` reads the value. A false from `member` ends
    // the read as it stands. The key is only valid until the value is read.
    template <typename Member> bool object(Member&& member) {
        if (!enter()) {
            return false;
        }
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            return leave('}');
        }
        for (;;) {
            skipSpace();
            if (p_ == end_ || *p_ != '"') {
                return setFault(Fault::ExpectedKey);
            }
            key_.clear();
            if (!string(&key_, Utf8::AsItStands) || !take(':') || !member(std::as_const(key_))) {
                return false;
            }
            if (!take(',')) {
                return leave('}');
            }
        }
    }

    // The elements of the array at p_ (its '['), each read by
    // `element(index)`.
    template <typename Element> bool array(Element&& element) {
        if (!enter()) {
            return false;
        }
        skipSpace();
        if (p_ < end_ && *p_ == ']') {
            return leave(']');
        }
        for (qsizetype index = 0;; ++index) {
            skipSpace();
            if (!element(index)) {
                return false;
            }
            if (!take(',')) {
                return leave(']');
            }
        }
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    Fault fault_ = Fault::None;
    char expected_ = 0;

  private:
    bool setFault(Fault fault) {
        fault_ = fault;
        return false;
    }
    bool hex4(char32_t* out);
    bool word(std::string_view text) { return literal(text) || setFault(Fault::BadWord); }
    // Past the opening bracket at p_, one level deeper; refused at the limit
    // with p_ left on the bracket.
    bool enter() {
        if (depth_ == maxDepth_) {
            return setFault(Fault::TooDeep);
        }
        ++depth_;
        ++p_;
        return true;
    }
    bool leave(char close) {
        if (!take(close)) {
            return false;
        }
        --depth_;
        return true;
    }

    const int maxDepth_;
    int depth_ = 0;
    QByteArray key_;
};

} // namespace bw
