#include "platform/replace_file.h"

#include "platform/game_files_internal.h"

#include <QDir>
#include <string>
#include <windows.h>

namespace bw::platform {

namespace {

QString lastErrorText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString result = length ? QString::fromWCharArray(text, int(length)).trimmed()
                            : QStringLiteral("Windows hata kodu %1").arg(code);
    LocalFree(text);
    return result;
}

} // namespace

QString replaceFile(const QString& source, const QString& target) {
    // The folders along the way are held, so that none can be swapped for a
    // link during the move; a link at the target is replaced, not followed.
    HeldFolders held;
    if (const QString error = holdParentFolders(target, false, held); !error.isEmpty()) {
        return error;
    }
    // Wide paths, so that every name the game folder may hold survives;
    // MOVEFILE_REPLACE_EXISTING replaces a target that exists, and
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
    const std::wstring from = QDir::toNativeSeparators(source).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    if (!MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return lastErrorText(GetLastError());
    }
    return {};
}

} // namespace bw::platform
