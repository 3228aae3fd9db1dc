#include "platform/replace_file.h"

#include "platform/game_files_internal.h"

#include <QDir>
#include <string>
#include <vector>
#include <windows.h>

namespace bw::platform {

namespace {

std::wstring nativePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// A name replaceFile gives to a file it moved aside: the marker followed by
// the number it chose, and nothing else.
bool isAsideName(const QString& name) {
    const qsizetype at = name.lastIndexOf(kAsideMarker, -1, Qt::CaseInsensitive);
    if (at < 0 || at + kAsideMarker.size() == name.size()) {
        return false;
    }
    for (qsizetype i = at + kAsideMarker.size(); i < name.size(); ++i) {
        if (!name[i].isDigit()) {
            return false;
        }
    }
    return true;
}

// Renames the plain file `target` to the first free aside name beside it and
// hides it; the empty text when it cannot be moved.
std::wstring moveAside(const std::wstring& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return {};
    }
    const std::wstring base = target + QString(kAsideMarker).toStdWString();
    for (int number = 1; number <= 1000; ++number) {
        const std::wstring aside = base + std::to_wstring(number);
        if (MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
            // Hidden, and no longer read-only, so that it can be deleted.
            SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_HIDDEN);
            return aside;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) {
            return {};
        }
    }
    return {};
}

} // namespace

QString replaceFile(const GameFolder& folder, const QString& source, const QString& target) {
    // The folders along the way are held, so that none can be swapped for a
    // link during the move; a link at the target is replaced, not followed.
    HeldFolders held;
    if (const QString error = holdParentFolders(folder, target, false, held); !error.isEmpty()) {
        return error;
    }
    // Wide paths, so that every name the game folder may hold survives;
    // MOVEFILE_REPLACE_EXISTING replaces a target that exists, and
    // MOVEFILE_WRITE_THROUGH returns only once the move is on disk.
    const std::wstring from = nativePath(folder.filePath(source));
    const std::wstring to = nativePath(folder.filePath(target));
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) {
        return windowsErrorText(code);
    }

    // A running program or a file held open cannot be overwritten, but it
    // can be renamed: it goes aside and the new file takes its name.
    const DWORD attributes = GetFileAttributesW(to.c_str());
    const std::wstring aside = moveAside(to);
    if (aside.empty()) {
        return windowsErrorText(code);
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD failed = GetLastError();
        if (MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
            SetFileAttributesW(to.c_str(), attributes);
        }
        return windowsErrorText(failed);
    }
    // Gone at once when nothing holds it any more.
    DeleteFileW(aside.c_str());
    return {};
}

void removeAsideFiles(const GameFolder& folder) {
    std::vector<std::wstring> folders{nativePath(folder.path())};
    while (!folders.empty()) {
        const std::wstring current = std::move(folders.back());
        folders.pop_back();
        WIN32_FIND_DATAW found;
        const HANDLE search =
            FindFirstFileExW((current + L"\\*").c_str(), FindExInfoBasic, &found,
                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE) {
            continue;
        }
        do {
            const std::wstring name = found.cFileName;
            // Links and junctions may lead out of the folder: never followed.
            if (name == L"." || name == L".." ||
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                continue;
            }
            const std::wstring path = current + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                folders.push_back(path);
            } else if (isAsideName(QString::fromStdWString(name))) {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
                }
                DeleteFileW(path.c_str()); // still in use: stays for a later call
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

} // namespace bw::platform
