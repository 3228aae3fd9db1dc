/*
 * Implements game folder access on POSIX with calls relative to folder descriptors.
 * openParentFolder starts from a descriptor of the game folder and opens each folder element with
 * openat and O_NOFOLLOW. Every public function then works on the leaf name relative to the
 * descriptor it returns. removeAt deletes a node of any kind without following links, descending
 * into real folders down to a fixed depth. openGameFile runs its type and link-count checks with
 * fstat on the opened descriptor, so they apply to the object actually opened and not to a name
 * that could change.
 */
#include "platform/game_files.h"
#include "platform/game_files_internal.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bw::platform {

namespace {

// Folders nested deeper than this are not removed (a hostile tree cannot
// exhaust the stack).
constexpr int kMaxRemoveDepth = 64;

QString systemText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// Why `name` in `dir` could not be opened as asked.
QString openFailure(int dir, const QByteArray& name, int code) {
    struct stat st {};
    // fstatat with AT_SYMLINK_NOFOLLOW looks at the name itself, so any failure where the name is
    // a symbolic link is reported as the link refusal instead of the errno text.
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return linkRefusedText();
    }
    return systemText(code);
}

// Removes `name` in `dir` whatever it is, following no link: 0 or errno.
int removeAt(int dir, const char* name, bool folders, int depth = 0) {
    // With flags 0, unlinkat removes a file, link or FIFO without following it; a missing name
    // counts as removed.
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) {
        return 0;
    }
    // A folder makes unlinkat fail with EISDIR (Linux) or EPERM (as POSIX allows); only then, and
    // only when folders is set, is it emptied and removed.
    if ((errno != EISDIR && errno != EPERM) || !folders) {
        return errno;
    }
    if (depth >= kMaxRemoveDepth) {
        return ENAMETOOLONG;
    }
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int code = errno;
        ::close(fd);
        return code;
    }
    // All names are read before any is removed, so readdir never runs over a folder that is
    // changing under it.
    std::vector<QByteArray> names;
    while (const dirent* item = ::readdir(listing)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
            names.emplace_back(item->d_name);
        }
    }
    int code = 0;
    for (const QByteArray& inner : names) {
        // Each entry is removed relative to the listing's descriptor, never through a path name;
        // the first failure stops the walk and is returned after the listing is closed.
        if ((code = removeAt(::dirfd(listing), inner.constData(), true, depth + 1)) != 0) {
            break;
        }
    }
    ::closedir(listing);
    if (code != 0) {
        return code;
    }
    // The folder is empty by now; ENOENT means it is already gone.
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

QByteArray leafOf(const QString& path) {
    return QFile::encodeName(path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty));
}

} // namespace

int openParentFolder(const GameFolder& folder, const QString& path, bool create, QString& error) {
    QStringList folders = gamePathElements(path);
    // An empty or all-slash path has no leaf and fails as ENOENT.
    if (folders.isEmpty()) {
        error = systemText(ENOENT);
        return -1;
    }
    // Only the folders above the leaf are walked; the leaf is left to the caller.
    folders.removeLast();
    int dir =
        ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = systemText(errno);
        return -1;
    }
    for (const QString& element : std::as_const(folders)) {
        const QByteArray name = QFile::encodeName(element);
        int next = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // With create set, a missing folder is made and then opened; EEXIST covers one made by
        // someone else in between.
        if (next < 0 && errno == ENOENT && create &&
            (::mkdirat(dir, name.constData(), 0777) == 0 || errno == EEXIST)) {
            next = ::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            error = openFailure(dir, name, errno);
            ::close(dir);
            return -1;
        }
        ::close(dir);
        dir = next;
    }
    return dir;
}

QString openGameFile(const GameFolder& folder, const QString& path, GameFileMode mode,
                     QFile& file) {
    QString error;
    const int dir = openParentFolder(folder, path, false, error);
    if (dir < 0) {
        return error;
    }
    const QByteArray leaf = leafOf(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (mode == GameFileMode::Create) {
        // Create clears whatever stands at the leaf; O_CREAT|O_EXCL then fails if anything appears
        // there before the open, instead of opening it.
        if (const int code = removeAt(dir, leaf.constData(), true); code != 0) {
            ::close(dir);
            return systemText(code);
        }
        flags |= O_RDWR | O_CREAT | O_EXCL;
    } else {
        flags |= mode == GameFileMode::Read ? O_RDONLY : O_RDWR;
    }
    const int fd = ::openat(dir, leaf.constData(), flags, 0666);
    if (fd < 0) {
        error = openFailure(dir, leaf, errno);
        ::close(dir);
        return error;
    }
    ::close(dir);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (mode == GameFileMode::Resume && st.st_nlink != 1)) {
        ::close(fd);
        return S_ISREG(st.st_mode) ? QStringLiteral("dosyanın başka adları da var (sabit bağ)")
                                   : notRegularFileText();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const QIODevice::OpenMode openMode =
        (mode == GameFileMode::Read ? QIODevice::ReadOnly : QIODevice::ReadWrite) |
        QIODevice::Unbuffered;
    // AutoCloseHandle hands the descriptor to `file`, which closes it; it is closed here only when
    // that open fails.
    if (!file.open(fd, openMode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
}

QString makeGameFolders(const GameFolder& folder, const QString& path) {
    QString error;
    const int dir = openParentFolder(folder, path, true, error);
    if (dir >= 0) {
        ::close(dir);
    }
    return error;
}

QString removeGameFile(const GameFolder& folder, const QString& path, bool folders) {
    QString error;
    const int dir = openParentFolder(folder, path, false, error);
    if (dir < 0) {
        // A missing folder on the path means nothing stands at the leaf, so it counts as removed;
        // the match is made on the ENOENT text.
        return error == systemText(ENOENT) ? QString() : error;
    }
    const int code = removeAt(dir, leafOf(path).constData(), folders);
    ::close(dir);
    return code == 0 ? QString() : systemText(code);
}

bool isLink(const GameFolder& folder, const QString& path) {
    struct stat st {};
    // lstat looks at the leaf without following it.
    return ::lstat(QFile::encodeName(folder.filePath(path)).constData(), &st) == 0 &&
           S_ISLNK(st.st_mode);
}

} // namespace bw::platform
