#pragma once

namespace bw::gui {

// Asks the running application to quit: at once on the GUI thread, handed to
// it from any other thread. Harmless when called more than once.
void quitApplication();

} // namespace bw::gui
