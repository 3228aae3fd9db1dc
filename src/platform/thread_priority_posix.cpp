#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace bw::platform {

void runWhenIdle() {
#ifdef __linux__
    // On Linux every thread has a nice value of its own.
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), 19);
#endif
}

} // namespace bw::platform
