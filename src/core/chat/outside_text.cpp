/*
 * Blanks out bidirectional control characters in outside text and, when the text contains
 * right-to-left characters, wraps it in an isolate. isolatedText tests each UTF-16 unit with
 * isBidiControl.
 */
#include "core/chat/outside_text.h"

namespace bw {

bool isBidiControl(char16_t c) {
    return c == 0x200e || c == 0x200f || c == 0x061c || // LRM, RLM, ALM
           (c >= 0x202a && c <= 0x202e) ||              // embeddings, overrides
           (c >= 0x2066 && c <= 0x2069);                // isolates
}

QString isolatedText(const QString& outside) {
    QString text = outside;
    bool rightToLeft = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        // All the controls lie in the Basic Multilingual Plane, so testing one UTF-16 unit is
        // enough. Replacing each with a space keeps lengths and positions: "a", U+202E, "b"
        // becomes "a b".
        if (isBidiControl(char16_t(c))) {
            text[i] = QLatin1Char(' ');
            continue;
        }
        // A surrogate pair is read as one code point, so letters outside the BMP get their real
        // direction; a lone surrogate is looked up as it is.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i).unicode(), text.at(i + 1).unicode());
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirR:
        case QChar::DirAL:
        // DirAN counts too, so Arabic-Indic digits alone trigger the isolate.
        case QChar::DirAN:
            rightToLeft = true;
            break;
        default:
            break;
        }
    }
    if (!rightToLeft) {
        return text;
    }
    return QChar(0x2068) + text + QChar(0x2069); // FSI ... PDI
}

} // namespace bw
