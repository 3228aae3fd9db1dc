#pragma once

#include "base/game_folder.h"

#include <QDialog>
#include <QSize>
#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QTextBrowser;
class QVBoxLayout;

namespace bw::gui {

// The three notes dialogs, each opened over the window whose button was
// pressed (the launcher or the updater window). They fetch or read what
// they show (report.ini and notlarim.txt of the game folder), then open and
// return at once.
void showUpdateNotesDialog(const GameFolder& folder, QWidget* parent);
void showBeginnerNotesViewer(const GameFolder& folder, QWidget* parent);
void showPersonalNotesEditor(const GameFolder& folder, QWidget* parent);

// A dialog of the notes: a title, its content above a centred dismiss button
// that closes it, and a first size.
class NotesDialog : public QDialog {
    Q_OBJECT

  protected:
    NotesDialog(QWidget* parent, const QString& objectName, const QString& title,
                const QString& dismissText, QSize size);
    // Puts the content above the dismiss button.
    void setContent(QWidget* content);

  private:
    QVBoxLayout* layout_ = nullptr;
};

// "Güncelleme Notları": the update notes in a wrapped label that scrolls
// vertically.
class UpdateNotesDialog : public NotesDialog {
    Q_OBJECT

  public:
    UpdateNotesDialog(const QString& notes, QWidget* parent);
};

// "Yeni Başlayanlar İçin Notlar": the beginner notes with a search field that
// narrows the view to the matching lines on every change.
class BeginnerNotesViewer : public NotesDialog {
    Q_OBJECT

  public:
    BeginnerNotesViewer(const QString& notes, QWidget* parent);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void search(const QString& text);

    const QString notes_;
    QTextBrowser* view_ = nullptr;
    QLineEdit* searchField_ = nullptr;
};

// "Kişisel Notlarım": edits notlarim.txt of the game folder.
class PersonalNotesEditor : public NotesDialog {
    Q_OBJECT

  public:
    PersonalNotesEditor(GameFolder folder, QWidget* parent);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void load();
    void save();
    void askToDelete();
    void removeConfirmed();
    QString editorText() const;

    const GameFolder folder_;
    QPlainTextEdit* editor_ = nullptr;
    // What the editor was opened with. The text widget turns every line end
    // into its own line break, so the file's bytes are kept: unchanged text
    // is saved as those very bytes, and in edited text (saved as UTF-8) the
    // lines the player did not touch keep their own line ends.
    QByteArray loadedBytes_;
    QString loadedText_;
    QStringList loadedLines_; // as the editor showed them
    QStringList loadedEnds_;  // the file's line end after each of them
    bool keepLoadedBytes_ = false;
};

} // namespace bw::gui
