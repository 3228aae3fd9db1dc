#include "gui/notes_dialogs.h"

namespace bw::gui {

// The notes dialogs do not exist yet.
void showUpdateNotesDialog(QWidget*) {}
void showBeginnerNotesViewer(QWidget*) {}
void showPersonalNotesEditor(QWidget*) {}

} // namespace bw::gui
