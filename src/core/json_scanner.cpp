/*
 * Does the byte-level reading for the JSON scanner: UTF-8 validation, literal words, strings with
 * their escapes, number syntax, peeking at and skipping values, and case-insensitive key matching.
 * Every reader moves p_ forward over end_ and, on failure, returns false through setFault, so
 * fault_ holds the first reason. object() and array() in the header call back into skipValue()
 * here for values a reader does not want. The depth count in enter() bounds that recursion.
 */
#include "core/json_scanner.h"

#include <cstring>

namespace bw {

// On any failure, the result is U+FFFD with length 1, so callers step over one byte. Lead bytes
// 0x80 to 0xC1 and 0xF5 to 0xFF never begin a sequence. For example, C3 A9 gives 0x03, then (0x03
// << 6) | 0x29 = 0xE9.
int decodeUtf8(const char* p, const char* end, char32_t& codePoint) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    }
    codePoint = 0xFFFD;
    int length = 0;
    char32_t value = 0;
    // The allowed range of the first continuation byte. E0, ED, F0 and F4 narrow it, and from the
    // second continuation byte on it is always 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) {
            low = 0xA0; // no overlong forms
        } else if (b0 == 0xED) {
            high = 0x9F; // no surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) {
            low = 0x90;
        } else if (b0 == 0xF4) {
            high = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return 1;
    }
    // A sequence cut off by the end is one invalid byte, not a read past end.
    if (end - p < length) {
        return 1;
    }
    for (int i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b < low || b > high) {
            return 1;
        }
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    codePoint = value;
    return length;
}

namespace {

// Expects c at most 0x10FFFF. The callers here give either a four-digit value or a surrogate pair,
// whose largest result is 0x10FFFF. For example, 0xE9 gives C3 A9.
void appendUtf8(QByteArray& out, char32_t c) {
    char buffer[4];
    int length = 0;
    if (c < 0x80) {
        buffer[length++] = char(c);
    } else if (c < 0x800) {
        buffer[length++] = char(0xC0 | (c >> 6));
        buffer[length++] = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        buffer[length++] = char(0xE0 | (c >> 12));
        buffer[length++] = char(0x80 | ((c >> 6) & 0x3F));
        buffer[length++] = char(0x80 | (c & 0x3F));
    } else {
        buffer[length++] = char(0xF0 | (c >> 18));
        buffer[length++] = char(0x80 | ((c >> 12) & 0x3F));
        buffer[length++] = char(0x80 | ((c >> 6) & 0x3F));
        buffer[length++] = char(0x80 | (c & 0x3F));
    }
    out.append(buffer, length);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool JsonScanner::literal(std::string_view word) {
    // Only the bytes of the word are compared; whatever follows is left for the caller.
    if (size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
        return false;
    }
    p_ += word.size();
    return true;
}

bool JsonScanner::hex4(char32_t* out) {
    // On either fault, p_ stays where the digits would begin.
    if (end_ - p_ < 4) {
        return setFault(Fault::ShortUnicodeEscape);
    }
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p_[i]);
        if (digit < 0) {
            return setFault(Fault::BadUnicodeEscape);
        }
        // Digits are read most significant first: "00e9" gives 0xE9.
        value = (value << 4) | char32_t(digit);
    }
    p_ += 4;
    *out = value;
    return true;
}

bool JsonScanner::string(QByteArray* out, Utf8 utf8) {
    // Bytes copied as they stand stop the fast run only where they must.
    const unsigned runEnd = utf8 == Utf8::ReplaceInvalid ? 0x80 : 0x100;
    // Steps over the opening quote.
    ++p_;
    for (;;) {
        const char* run = p_;
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"' || c == '\\' || c < 0x20 || c >= runEnd) {
                break;
            }
            ++p_;
        }
        if (out && p_ > run) {
            out->append(run, p_ - run);
        }
        if (p_ == end_) {
            return setFault(Fault::UnexpectedEnd);
        }
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            return true;
        }
        if (c < 0x20) {
            return setFault(Fault::ControlCharacter);
        }
        if (c >= 0x80) {
            char32_t codePoint = 0;
            const int length = decodeUtf8(p_, end_, codePoint);
            if (out) {
                if (length == 1) {
                    // Each invalid byte becomes one U+FFFD, written in UTF-8. Valid sequences are
                    // copied as they are.
                    out->append("\xEF\xBF\xBD", 3);
                } else {
                    out->append(p_, length);
                }
            }
            p_ += length;
            continue;
        }
        // A backslash escape.
        ++p_;
        if (p_ == end_) {
            return setFault(Fault::UnexpectedEnd);
        }
        const char e = *p_++;
        char plain = 0;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            plain = e;
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u': {
            char32_t unit = 0;
            if (!hex4(&unit)) {
                return false;
            }
            char32_t codePoint = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                codePoint = 0xFFFD;
                if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                    const char* save = p_;
                    p_ += 2;
                    char32_t second = 0;
                    if (hex4(&second) && second >= 0xDC00 && second <= 0xDFFF) {
                        codePoint = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
                    } else {
                        p_ = save; // read the second escape on its own
                        // The look-ahead's fault is cleared. The second escape is read again on
                        // the next pass, which faults again if its digits are bad.
                        fault_ = Fault::None;
                    }
                }
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                codePoint = 0xFFFD;
            }
            if (out) {
                appendUtf8(*out, codePoint);
            }
            continue;
        }
        default:
            return setFault(Fault::BadEscape);
        }
        if (out) {
            out->append(plain);
        }
    }
}

bool JsonScanner::number(bool* integer) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') {
        ++p_;
    }
    const auto digits = [this] {
        const char* from = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            ++p_;
        }
        return p_ - from;
    };
    // The integer part must have digits with no leading zero: "0" and "-0" pass, while "01" and
    // "-" fail and rewind to the start. A bad fraction or exponent leaves p_ after the '.' or 'e'.
    const char* intStart = p_;
    const auto intDigits = digits();
    if (intDigits == 0 || (intDigits > 1 && *intStart == '0')) {
        p_ = start;
        return setFault(Fault::BadNumber);
    }
    *integer = true;
    if (p_ < end_ && *p_ == '.') {
        *integer = false;
        ++p_;
        if (digits() == 0) {
            return setFault(Fault::BadNumber);
        }
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        *integer = false;
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
            ++p_;
        }
        if (digits() == 0) {
            return setFault(Fault::BadNumber);
        }
    }
    return true;
}

JsonScanner::Value JsonScanner::peek() {
    skipSpace();
    // At the end of the text this gives Null without a fault. Only a later read tells it from a
    // real null.
    if (p_ == end_) {
        return Value::Null;
    }
    switch (*p_) {
    case 'n':
        return Value::Null;
    case 't':
        return Value::True;
    case 'f':
        return Value::False;
    case '"':
        return Value::String;
    case '[':
        return Value::Array;
    case '{':
        return Value::Object;
    default:
        return Value::Number;
    }
}

bool JsonScanner::skipValue() {
    skipSpace();
    if (p_ == end_) {
        return setFault(Fault::MissingValue);
    }
    switch (*p_) {
    case '"':
        return string(nullptr, Utf8::AsItStands);
    case '{':
        return object([this](const QByteArray&) { return skipValue(); });
    case '[':
        return array([this](qsizetype) { return skipValue(); });
    case 't':
        // Letters go through word(), so a misspelt literal faults as BadWord rather than
        // BadNumber.
        return word("true");
    case 'f':
        return word("false");
    case 'n':
        return word("null");
    default: {
        bool integer = false;
        return number(&integer);
    }
    }
}

bool JsonScanner::keyIs(QByteArrayView key, std::string_view field) {
    const char* p = key.data();
    const char* const end = p + key.size();
    for (const char wanted : field) {
        if (p == end) {
            return false;
        }
        char c = *p;
        if (static_cast<unsigned char>(c) < 0x80) {
            ++p;
            if (c >= 'A' && c <= 'Z') {
                c = char(c + ('a' - 'A'));
            }
        } else {
            char32_t codePoint = 0;
            p += decodeUtf8(p, end, codePoint);
            // Any other non-ASCII character maps to '\0', which matches no letter of a lower-case
            // field. An invalid byte advances by one.
            c = codePoint == 0x017F ? 's' : codePoint == 0x212A ? 'k' : '\0';
        }
        if (c != wanted) {
            return false;
        }
    }
    // The whole key must be used up: "sizes" does not name "size".
    return p == end;
}

} // namespace bw
