#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace bw {

// Where the chunk index of a listed file is (the entry's "delta" object).
struct FileDelta {
    QString url;
    QString sha256; // of the index file
    qint64 size = -1;
    // The whole file's XXH64, when the list gives it (16 hex digits): a
    // quick first look at whether a local file is of another version.
    std::optional<quint64> xxh64 = {};
};

// One game file as the update server lists it.
struct FileEntry {
    QString name;     // display name for status texts and failure messages
    QString path;     // relative to the game folder, "/" or "\" as separator
    QString url;      // where the content is fetched from
    QString sha256;   // 64 lower-case hex digits
    qint64 size = -1; // bytes, when the list gives them

    // Where the file's chunk index is, when the list names one.
    std::optional<FileDelta> delta = {};
};

// The update server's filelist.json.
struct FileList {
    QList<FileEntry> files;
};

// A file list as read from the server, held compactly: the text of every
// field once, in UTF-8, so that even a list at the size cap (over a million
// entries) takes little more memory than its JSON. Entries are made on
// demand.
class PackedFileList {
  public:
    qsizetype size() const { return qsizetype(entries_.size()); }
    FileEntry at(qsizetype index) const;

  private:
    friend class FileListReader;
    struct Entry {
        quint32 offset[4] = {};
        quint32 length[4] = {};
        qint64 size = -1;
    };
    // The few entries with a chunk index, in list order.
    struct Delta {
        qsizetype entry = 0;
        quint32 offset[3] = {}; // url, sha256, xxh64
        quint32 length[3] = {};
        qint64 size = -1;
    };
    QByteArray text_;
    std::vector<Entry> entries_;
    std::vector<Delta> deltas_;
};

// Reads a file list as parseFileList does, into the compact form. The JSON
// is read in one pass without building a document of it.
Result<PackedFileList> readFileList(const QByteArray& json);

// Reads a file list: one JSON value; keys matched without regard to letter
// case; unknown keys ignored; a missing key or null leaves its field empty;
// a value of another JSON type makes the whole list unreadable. The optional
// keys "size" (a whole number of bytes; -1 when missing) and "delta" (an
// object with the chunk index's "url", "sha256" and "size") are read when
// they are well formed and ignored otherwise, as readers without them do.
Result<FileList> parseFileList(const QByteArray& json);

// Writes a file list as indented JSON, entries in the order given (`size`
// where it is known).
QByteArray writeFileList(const FileList& list);

// Called after each file with the number of files done and found, so that
// long generations can show progress.
using FileListProgress = std::function<void(int done, int total)>;

// Fills in an entry's digest (and may add more) for the file at `path`; the
// default hashes the file.
using FileListHasher = std::function<Result<void>(const QString& path, FileEntry& entry)>;

// Hashes every regular file under `dir` (subfolders included) and lists it
// with `path` relative to `dir` (forward slashes), `name` equal to `path`,
// `url` = baseUrl + "/" + the percent-encoded path, the lower-case digest
// and the size. Entries are sorted by path. Relative paths listed in `skip` (for
// example the file list itself) are left out, and so are chunk indexes
// (NAME.bwidx beside a file NAME).
Result<FileList> generateFileList(const QString& dir, const QString& baseUrl,
                                  const QStringList& skip = {},
                                  const FileListProgress& progress = {},
                                  const FileListHasher& hasher = {});

} // namespace bw
