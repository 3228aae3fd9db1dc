#pragma once

#include "base/error.h"
#include "base/game_folder.h"

#include <QHash>
#include <QString>

namespace bw {

// An INI file read with the launcher's dialect: UTF-8 with an optional
// byte-order mark, "#"/";" comments, "=" or ":" between key and value,
// inline comments, quoted values and backslash continuation lines.
class IniFile {
  public:
    enum class Names { CaseSensitive, FoldToLower };

    // Reads and parses the file `fileName` of the game folder; fails with the
    // platform's text (naming the file as given) when it cannot be opened, or
    // with the parser's text when a line is malformed.
    static Result<IniFile> read(const GameFolder& folder, const QString& fileName, Names names);
    static Result<IniFile> parse(const QByteArray& bytes, Names names);

    bool hasSection(const QString& section) const;
    // The value as read, or the empty text when the section or key is missing.
    QString value(const QString& section, const QString& key) const;

  private:
    QString fold(const QString& name) const;

    Names names_ = Names::CaseSensitive;
    QHash<QString, QHash<QString, QString>> sections_;
};

} // namespace bw
