#include "core/notes/notes_search.h"

#include <QChar>
#include <algorithm>
#include <string_view>
#include <vector>

namespace bw {

char32_t simpleLowerCase(char32_t c) {
    if (c < 0x80) {
        return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
    }
    // Qt's tables hold the simple mappings of UnicodeData.txt, except that
    // they leave U+0130 (capital I with dot above) as it is, whose simple
    // lower case is U+0069.
    if (c == 0x130) {
        return U'i';
    }
    return QChar::toLower(c);
}

namespace {

// A piece of text lower-cased character by character (by code point: a
// surrogate pair is one character, a lone surrogate too), with the UTF-16
// index where each character starts, so that matches map back to the text's
// own characters. Reused line after line, so its buffers are allocated once.
class LowerText {
  public:
    void assign(QStringView text) {
        const qsizetype size = text.size();
        const char16_t* units = text.utf16();
        pairs_ = std::any_of(units, units + size, [](char16_t u) { return QChar::isSurrogate(u); });
        lower_.resize(size_t(size));
        char32_t* out = lower_.data();
        if (!pairs_) {
            for (qsizetype i = 0; i < size; ++i) {
                out[i] = simpleLowerCase(units[i]);
            }
            return;
        }
        index_.clear();
        size_t n = 0;
        for (qsizetype i = 0; i < size; ++i) {
            index_.push_back(i);
            char32_t c = units[i];
            if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
                c = QChar::surrogateToUcs4(char16_t(c), units[i + 1]);
                ++i;
            }
            out[n++] = simpleLowerCase(c);
        }
        index_.push_back(size);
        lower_.resize(n);
    }

    std::u32string_view characters() const { return lower_; }
    // The UTF-16 index of character k (k may be the end).
    qsizetype unit(size_t k) const { return pairs_ ? index_[k] : qsizetype(k); }

  private:
    std::u32string lower_;
    std::vector<qsizetype> index_;
    bool pairs_ = false;
};

} // namespace

QList<NotesSegment> searchNotes(const QString& notes, const QString& searchText) {
    if (searchText.isEmpty()) {
        return {NotesSegment{notes, false}};
    }
    LowerText term;
    term.assign(searchText);
    const std::u32string_view needle = term.characters();
    const QStringView all(notes);

    QList<NotesSegment> segments;
    LowerText line;
    qsizetype lineStart = 0;
    while (lineStart <= all.size()) {
        qsizetype lineEnd = all.indexOf(u'\n', lineStart);
        if (lineEnd < 0) {
            lineEnd = all.size();
        }
        line.assign(all.sliced(lineStart, lineEnd - lineStart));
        const std::u32string_view lower = line.characters();
        const auto piece = [&](size_t from, size_t to) {
            return all.sliced(lineStart + line.unit(from), line.unit(to) - line.unit(from));
        };
        size_t match = lower.find(needle);
        if (match != std::u32string_view::npos) {
            size_t position = 0;
            while (true) {
                if (match == std::u32string_view::npos) {
                    segments.append({piece(position, lower.size())});
                    break;
                }
                if (match > position) {
                    segments.append({piece(position, match)});
                }
                position = match + needle.size();
                segments.append({piece(match, position), true});
                if (position == lower.size()) {
                    break;
                }
                match = lower.find(needle, position);
            }
            // The line feed after the line. The last line has none, but the
            // one it would get is always dropped below.
            if (lineEnd < all.size()) {
                segments.append({all.sliced(lineEnd, 1)});
            }
        }
        lineStart = lineEnd + 1;
    }
    if (!segments.isEmpty() && !segments.last().highlight && segments.last().text == u"\n") {
        segments.removeLast();
    }
    return segments;
}

} // namespace bw
