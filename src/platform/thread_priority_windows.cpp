/*
 * Lowers the calling thread to the idle thread priority.
 */
#include "platform/thread_priority.h"

#include <windows.h>

namespace bw::platform {

void runWhenIdle() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_IDLE);
}

} // namespace bw::platform
