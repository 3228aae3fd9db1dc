#pragma once

#include <QString>

namespace bw {

// The game folder: launcher.ini, report.ini, the notes, the game client and
// every file of the file list. It is built once when a program starts (the
// launcher from its working directory, brambleway-cli from its argument) and
// handed to whatever reads or writes there; nothing below reads the working
// directory.
class GameFolder {
  public:
    // `path` made absolute (a relative one against the working directory)
    // and clean: "/" between elements, no "." or "..", no trailing "/".
    explicit GameFolder(const QString& path);

    const QString& path() const { return path_; }
    // The full path of `relative`, a name or a "/"-separated path inside the
    // folder.
    QString filePath(const QString& relative) const;

  private:
    QString path_;
};

} // namespace bw
