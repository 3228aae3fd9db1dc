#include "gui/updater_window.h"

namespace bw::gui {

void startUpdaterFromLauncher(QWidget*, QApplication&) {
    // The updater window does not exist yet.
}

} // namespace bw::gui
