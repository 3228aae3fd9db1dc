/*
 * Implements game folder access on Windows, where calls take full path names rather than folder
 * handles. holdParentFolders opens each folder above the leaf without following reparse points and
 * without delete sharing. It keeps the handles in a HeldFolders until that goes out of scope, so
 * the path cannot be changed while a public function works on the leaf by its full name.
 * removeNode deletes a node of any kind and descends only into real folders. openGameFile checks
 * the opened handle before handing it to a QFile through a C runtime descriptor.
 */
#include "platform/game_files.h"
#include "platform/game_files_internal.h"

#include <QFile>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace bw::platform {

namespace {

// Folders nested deeper than this are not removed.
constexpr int kMaxRemoveDepth = 64;

std::wstring wide(const QString& path) {
    QString native = path;
    // Wide Win32 calls are given backslashes; Qt paths use '/'.
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return native.toStdWString();
}

// What the handle is: attributes and link count, or false.
bool describe(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileInformationByHandle(handle, &info) != 0;
}

// Removes `path` whatever it is, following no reparse point: an empty text
// or the cause.
QString removeNode(const std::wstring& path, bool folders, int depth = 0) {
    // For a link or junction, GetFileAttributesW reports the attributes of the link itself.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // A missing file or folder counts as removed.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                   ? QString()
                   : windowsErrorText(code);
    }
    // The read-only attribute would make DeleteFileW or RemoveDirectoryW fail, so it is cleared
    // first.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    }
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // A junction or a folder link goes as a folder, without entering it.
    if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Without `folders`, a real folder is refused with the folder text and left untouched.
        if (!folders) {
            return QStringLiteral("bir klasör");
        }
        if (depth >= kMaxRemoveDepth) {
            return windowsErrorText(ERROR_FILENAME_EXCED_RANGE);
        }
        WIN32_FIND_DATAW item;
        // Lists path\* and removes each entry except . and .. depth-first; if the listing cannot
        // be opened, RemoveDirectoryW is still tried and its error returned.
        const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &item);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = item.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                // The first entry that fails stops the walk, with the find handle closed.
                if (const QString error = removeNode(path + L"\\" + name, true, depth + 1);
                    !error.isEmpty()) {
                    FindClose(find);
                    return error;
                }
            } while (FindNextFileW(find, &item));
            FindClose(find);
        }
    }
    // A folder that is a reparse point goes through RemoveDirectoryW, which removes the link
    // itself; everything that is not a folder goes through DeleteFileW.
    const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    return removed ? QString() : windowsErrorText(GetLastError());
}

} // namespace

HeldFolders::~HeldFolders() {
    for (const HANDLE handle : handles) {
        CloseHandle(handle);
    }
}

QString windowsErrorText(DWORD code) {
    wchar_t* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text, so the address of the
    // pointer is passed and the buffer is freed with LocalFree.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // trimmed drops the line break that system messages end with; a code with no message gets a
    // text holding the bare number.
    QString result = length ? QString::fromWCharArray(text, int(length)).trimmed()
                            : QStringLiteral("Windows hata kodu %1").arg(code);
    LocalFree(text);
    return result;
}

QString holdParentFolders(const GameFolder& folder, const QString& path, bool create,
                          HeldFolders& held) {
    QStringList folders = gamePathElements(path);
    if (folders.isEmpty()) {
        return windowsErrorText(ERROR_FILE_NOT_FOUND);
    }
    folders.removeLast();
    QString prefix;
    for (const QString& element : std::as_const(folders)) {
        // prefix grows by one element per pass: for a/b/c.txt, folder a is opened and then a/b.
        prefix += (prefix.isEmpty() ? QString() : QStringLiteral("/")) + element;
        const std::wstring name = wide(folder.filePath(prefix));
        // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, and FILE_FLAG_OPEN_REPARSE_POINT
        // opens a junction or link itself instead of its target.
        const auto open = [&name] {
            // No FILE_SHARE_DELETE: the folder cannot be moved or removed
            // while it is held.
            return CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        };
        HANDLE handle = open();
        // With create set, a missing folder is made and opened again; ERROR_ALREADY_EXISTS covers
        // one made in between.
        if (handle == INVALID_HANDLE_VALUE && create &&
            (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) &&
            (CreateDirectoryW(name.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)) {
            handle = open();
        }
        if (handle == INVALID_HANDLE_VALUE) {
            return windowsErrorText(GetLastError());
        }
        // The handle is kept before it is checked, so even a refused one is closed by the
        // HeldFolders destructor.
        held.handles.push_back(handle);
        BY_HANDLE_FILE_INFORMATION info;
        if (!describe(handle, info)) {
            return windowsErrorText(GetLastError());
        }
        // Because reparse points are not followed, this flag means a junction or link stands at
        // this element.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            return linkRefusedText();
        }
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return windowsErrorText(ERROR_DIRECTORY);
        }
    }
    return {};
}

QString openGameFile(const GameFolder& folder, const QString& path, GameFileMode mode,
                     QFile& file) {
    HeldFolders held;
    // held stays in scope until the function returns, so the folders above stay fixed while the
    // leaf is opened by its full path.
    if (const QString error = holdParentFolders(folder, path, false, held); !error.isEmpty()) {
        return error;
    }
    const std::wstring name = wide(folder.filePath(path));
    if (mode == GameFileMode::Create) {
        // Create clears the leaf first; CREATE_NEW then fails if anything stands there again.
        if (const QString error = removeNode(name, true); !error.isEmpty()) {
            return error;
        }
    }
    const DWORD access = GENERIC_READ | (mode == GameFileMode::Read ? 0 : GENERIC_WRITE);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link at the leaf itself, so the checks below see it and
    // refuse it.
    const HANDLE handle =
        CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    mode == GameFileMode::Create ? CREATE_NEW : OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return windowsErrorText(GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info;
    QString refusal;
    if (!describe(handle, info)) {
        refusal = windowsErrorText(GetLastError());
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        refusal = linkRefusedText();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
               GetFileType(handle) != FILE_TYPE_DISK) {
        refusal = notRegularFileText();
    } else if (mode == GameFileMode::Resume && info.nNumberOfLinks != 1) {
        refusal = QStringLiteral("dosyanın başka adları da var (sabit bağ)");
    }
    if (!refusal.isEmpty()) {
        CloseHandle(handle);
        return refusal;
    }
    // The C runtime descriptor takes ownership of the handle and is what QFile::open accepts.
    const int fd = _open_osfhandle(intptr_t(handle),
                                   _O_BINARY | (mode == GameFileMode::Read ? _O_RDONLY : _O_RDWR));
    if (fd < 0) {
        CloseHandle(handle);
        // The handle is still owned here and is closed; the failure is reported as too many open
        // files.
        return windowsErrorText(ERROR_TOO_MANY_OPEN_FILES);
    }
    const QIODevice::OpenMode openMode =
        (mode == GameFileMode::Read ? QIODevice::ReadOnly : QIODevice::ReadWrite) |
        QIODevice::Unbuffered;
    if (!file.open(fd, openMode, QFileDevice::AutoCloseHandle)) {
        // The descriptor now owns the handle, so _close releases both.
        _close(fd);
        return file.errorString();
    }
    return {};
}

QString makeGameFolders(const GameFolder& folder, const QString& path) {
    HeldFolders held;
    return holdParentFolders(folder, path, true, held);
}

QString removeGameFile(const GameFolder& folder, const QString& path, bool folders) {
    HeldFolders held;
    if (const QString error = holdParentFolders(folder, path, false, held); !error.isEmpty()) {
        // A missing folder above the leaf means nothing stands there, so it counts as removed.
        return error == windowsErrorText(ERROR_FILE_NOT_FOUND) ||
                       error == windowsErrorText(ERROR_PATH_NOT_FOUND)
                   ? QString()
                   : error;
    }
    // removeNode follows no reparse point at the leaf or inside folders it empties.
    return removeNode(wide(folder.filePath(path)), folders);
}

bool isLink(const GameFolder& folder, const QString& path) {
    const DWORD attributes = GetFileAttributesW(wide(folder.filePath(path)).c_str());
    // Only the leaf is examined; junctions and symbolic links both carry
    // FILE_ATTRIBUTE_REPARSE_POINT.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace bw::platform
