#include "platform/console.h"

#include <windows.h>

namespace bw::platform {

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

} // namespace bw::platform
