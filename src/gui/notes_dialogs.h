#pragma once

class QWidget;

namespace bw::gui {

// The three notes dialogs, each opened over the window whose button was pressed.
void showUpdateNotesDialog(QWidget* parent);
void showBeginnerNotesViewer(QWidget* parent);
void showPersonalNotesEditor(QWidget* parent);

} // namespace bw::gui
