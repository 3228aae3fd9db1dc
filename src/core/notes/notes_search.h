#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace bw {

// One piece of the beginner notes view: plain text or a highlighted match.
// The text is a view into the notes that were searched: keep them alive.
struct NotesSegment {
    QStringView text;
    bool highlight = false;
};

// The search of the beginner notes. An empty search text gives the whole
// notes as one plain segment. Otherwise only the lines (split at line feeds;
// a carriage return stays in its line) that contain the search text are
// kept, ignoring letter case by the Unicode simple lower-case mapping without
// locale rules; every non-overlapping occurrence becomes a highlighted
// segment holding the line's own characters, the text around it plain, each
// kept line followed by a plain line feed except the last one. The search
// text is not trimmed. Positions count characters, not UTF-16 units. Every
// segment, line feeds included, is a piece of notes itself, so nothing is
// copied.
QList<NotesSegment> searchNotes(const QString& notes, const QString& searchText);

// The Unicode simple lower-case mapping of one code point, without locale
// rules (U+0130 gives U+0069, U+0049 gives U+0069, U+0131 stays). The same
// on every platform: it needs no ICU.
char32_t simpleLowerCase(char32_t c);

} // namespace bw
