#pragma once

namespace bw {

// Asks the running application to quit. Safe from any thread and harmless
// when called more than once.
void quitApplication();

} // namespace bw
