#pragma once

#include <QByteArray>
#include <string_view>

namespace bw {

// Decodes one UTF-8 character at p (p < end). Returns its length; a byte that
// does not begin a valid sequence counts as one character U+FFFD.
int decodeUtf8(const char* p, const char* end, char32_t& codePoint);

// The token level of the program's one-pass JSON readers (the file list, chat
// messages): a cursor over the bytes that reads one string, number or word
// at a time and says what was wrong. Each reader builds its own structure,
// limits and error texts on top, reading p_ and end_ directly.
class JsonScanner {
  public:
    enum class Fault {
        None,
        UnexpectedEnd,       // the text ends inside a string
        ControlCharacter,    // a byte below 0x20 in a string
        BadEscape,           // a backslash before an unknown letter
        ShortUnicodeEscape,  // \u with fewer than four characters left
        BadUnicodeEscape,    // \u with something other than four hex digits
        BadNumber,
        ExpectedKey,         // something other than a string where a key belongs
        Expected,            // `expected_` was not the next character
    };

  protected:
    JsonScanner(const char* begin, const char* end) : begin_(begin), p_(begin), end_(end) {}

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

    // The members of the object at p_ (its '{'): each key is read into `key`,
    // then `member(key)` reads the value. A false from `member` ends the read
    // as it stands.
    template <typename Member> bool object(QByteArray& key, Utf8 utf8, Member&& member) {
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (p_ == end_ || *p_ != '"') {
                return setFault(Fault::ExpectedKey);
            }
            key.clear();
            if (!string(&key, utf8) || !take(':') || !member(key)) {
                return false;
            }
            if (!take(',')) {
                return take('}');
            }
        }
    }

    // The elements of the array at p_ (its '['), each read by
    // `element(index)`.
    template <typename Element> bool array(Element&& element) {
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (qsizetype index = 0;; ++index) {
            skipSpace();
            if (!element(index)) {
                return false;
            }
            if (!take(',')) {
                return take(']');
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
};

} // namespace bw
