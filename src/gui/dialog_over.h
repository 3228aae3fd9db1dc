#pragma once

class QDialog;

namespace bw::gui {

// Shows a dialog over its parent's window and returns at once. While it is
// open the window's content takes no input, as under a window-modal dialog,
// but Qt's own modality is not used: Qt drops the close request of a window
// that a modal dialog blocks, and the updater window must run its close
// sequence whatever is open over it. The dialog is deleted when closed.
void openOver(QDialog* dialog);

} // namespace bw::gui
