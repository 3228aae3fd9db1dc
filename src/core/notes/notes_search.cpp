#include "core/notes/notes_search.h"

#include <string_view>
#include <unicode/uchar.h>
#include <vector>

namespace bw {

namespace {

char32_t lowerCase(char32_t c) {
    if (c < 0x80) {
        return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
    }
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// The lower-cased characters of text[begin, end) and, for each of them, its
// UTF-16 index in text (plus the end), so that matches map back to the
// line's own characters. A lone surrogate counts as one character.
void lowerLine(const QChar* text, qsizetype begin, qsizetype end, std::u32string& lower,
               std::vector<qsizetype>& index) {
    lower.clear();
    index.clear();
    qsizetype i = begin;
    while (i < end) {
        index.push_back(i);
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < end && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        lower.push_back(lowerCase(c));
    }
    index.push_back(end);
}

std::u32string lowerText(const QString& text) {
    std::u32string lower;
    std::vector<qsizetype> index;
    lowerLine(text.constData(), 0, text.size(), lower, index);
    return lower;
}

} // namespace

QList<NotesSegment> searchNotes(const QString& notes, const QString& searchText) {
    if (searchText.isEmpty()) {
        return {NotesSegment{notes, false}};
    }
    const std::u32string term = lowerText(searchText);
    const std::u32string_view termView(term);
    const QString lineFeed(QLatin1Char('\n'));

    QList<NotesSegment> segments;
    std::u32string lower;
    std::vector<qsizetype> index;
    const QChar* text = notes.constData();
    const qsizetype size = notes.size();
    qsizetype lineStart = 0;
    while (lineStart <= size) {
        qsizetype lineEnd = notes.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0) {
            lineEnd = size;
        }
        lowerLine(text, lineStart, lineEnd, lower, index);
        const std::u32string_view line(lower);
        size_t match = line.find(termView);
        if (match != std::u32string_view::npos) {
            size_t position = 0;
            while (true) {
                if (match == std::u32string_view::npos) {
                    segments.append({notes.sliced(index[position], lineEnd - index[position])});
                    break;
                }
                if (match > position) {
                    segments.append(
                        {notes.sliced(index[position], index[match] - index[position])});
                }
                const size_t after = match + term.size();
                segments.append({notes.sliced(index[match], index[after] - index[match]), true});
                position = after;
                if (position == line.size()) {
                    break;
                }
                match = line.find(termView, position);
            }
            segments.append({lineFeed});
        }
        lineStart = lineEnd + 1;
    }
    if (!segments.isEmpty() && !segments.last().highlight && segments.last().text == lineFeed) {
        segments.removeLast();
    }
    return segments;
}

} // namespace bw
