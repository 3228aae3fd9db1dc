#pragma once

#include <QList>
#include <QString>

namespace bw {

// One piece of the beginner notes view: plain text or a highlighted match.
struct NotesSegment {
    QString text;
    bool highlight = false;

    bool operator==(const NotesSegment&) const = default;
};

// The search of the beginner notes. An empty search text gives the whole
// notes as one plain segment. Otherwise only the lines (split at line feeds;
// a carriage return stays in its line) that contain the search text are
// kept, ignoring letter case by the Unicode simple lower-case mapping without
// locale rules; every non-overlapping occurrence becomes a highlighted
// segment holding the line's own characters, the text around it plain, each
// kept line followed by a plain line feed except the last one. The search
// text is not trimmed. Positions count characters, not UTF-16 units.
QList<NotesSegment> searchNotes(const QString& notes, const QString& searchText);

} // namespace bw
