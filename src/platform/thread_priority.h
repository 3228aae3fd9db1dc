#pragma once

namespace bw::platform {

// Lets the calling thread run only when a core has nothing else to do: for
// work done ahead on a guess, which must not slow the work that is sure.
void runWhenIdle();

} // namespace bw::platform
