#pragma once

#include "core/notes/notes_search.h"

class QTextEdit;

namespace bw::gui {

// Replaces the notes view's content by the segments: plain ones in the
// theme's foreground colour, highlighted ones bold in its "primary" colour.
// Scrolls back to the top.
void showNotesSegments(QTextEdit* view, const QList<NotesSegment>& segments);

} // namespace bw::gui
