#pragma once

#include <functional>

namespace bw::platform {

// For a command-line program's lifetime: a Windows console shows the UTF-8
// text the program writes and takes terminal escape sequences; the console's
// previous settings come back when the object goes. Elsewhere terminals
// speak UTF-8 already and nothing changes.
class Utf8Console {
  public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

  private:
    unsigned outputCodePage_ = 0;
    unsigned inputCodePage_ = 0;
    unsigned long errorMode_ = 0;
    bool errorModeSet_ = false;
};

// For a command-line program: calls `handler` once, on a thread of its own,
// when the user interrupts the program (Ctrl-C; elsewhere than Windows also
// a request to terminate). Later interrupts change nothing on POSIX and end
// the program on Windows. Called once, before the program starts threads.
void onInterrupt(std::function<void()> handler);

} // namespace bw::platform
