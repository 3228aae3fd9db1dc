// Quill.exe: a stand-in for the game client, for the demo and the tests.
//
// It appends one line to a record file: its process id, its working
// directory and its arguments, separated by tabs. The file is named by the
// environment variable QUILL_RECORD, else it is quill-started.txt in the
// working directory. Then it stays up until it is ended, or until
// QUILL_EXIT_AFTER_MS milliseconds have passed when that variable is set.
// On Windows it also appends its whole command line, as the system handed it
// over, to quill-command-lines.txt beside the record file.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

int main(int argc, char* argv[]) {
    std::string line = std::to_string(getpid());
    std::error_code error;
    line += '\t';
    const std::u8string folder = std::filesystem::current_path(error).u8string();
    line.append(folder.begin(), folder.end());
    for (int i = 1; i < argc; ++i) {
        line += '\t';
        line += argv[i];
    }
    line += '\n';

    const char* record = std::getenv("QUILL_RECORD");
    const std::filesystem::path recordPath = record && *record ? record : "quill-started.txt";
#ifdef _WIN32
    std::FILE* file = _wfopen(recordPath.c_str(), L"ab");
#else
    std::FILE* file = std::fopen(recordPath.c_str(), "ab");
#endif
    if (file) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
#ifdef _WIN32
    const std::filesystem::path commandLines = recordPath.parent_path() / "quill-command-lines.txt";
    if (std::FILE* file = _wfopen(commandLines.c_str(), L"ab")) {
        const wchar_t* wide = GetCommandLineW();
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(size_t(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
        utf8 += '\n';
        std::fwrite(utf8.data(), 1, utf8.size(), file);
        std::fclose(file);
    }
#endif

    const char* exitAfter = std::getenv("QUILL_EXIT_AFTER_MS");
    if (exitAfter && *exitAfter) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::strtoll(exitAfter, nullptr, 10)));
        return 0;
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}
