#include "platform/console.h"

#include <atomic>
#include <windows.h>

namespace bw::platform {

namespace {

std::function<void()> interruptHandler;
std::atomic<bool> interrupted{false};

// The system calls this on a thread of its own.
BOOL WINAPI onConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT || interrupted.exchange(true)) {
        return FALSE; // the default: the program ends
    }
    interruptHandler();
    return TRUE;
}

} // namespace

Utf8Console::Utf8Console() {
    // Zero when the process has no console (output into a pipe or a file,
    // which gets the UTF-8 bytes as they are).
    outputCodePage_ = GetConsoleOutputCP();
    inputCodePage_ = GetConsoleCP();
    if (outputCodePage_ != 0) {
        SetConsoleOutputCP(CP_UTF8);
    }
    if (inputCodePage_ != 0) {
        SetConsoleCP(CP_UTF8);
    }
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode)) {
        errorMode_ = mode;
        errorModeSet_ = SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
}

Utf8Console::~Utf8Console() {
    if (errorModeSet_) {
        SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), DWORD(errorMode_));
    }
    if (outputCodePage_ != 0) {
        SetConsoleOutputCP(outputCodePage_);
    }
    if (inputCodePage_ != 0) {
        SetConsoleCP(inputCodePage_);
    }
}

void onInterrupt(std::function<void()> handler) {
    interruptHandler = std::move(handler);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

} // namespace bw::platform
