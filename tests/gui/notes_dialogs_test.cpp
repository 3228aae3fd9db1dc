/*
 * Drives the three notes dialogs through their real widgets. The update and beginner notes viewers
 * fetch text over HTTP from a local test server, which they find through report.ini. The personal
 * notes editor reads and writes notlarim.txt in a temporary game folder, and the tests check the
 * bytes that end up on disk. The NotesDialogs fixture owns the folder, the server root and a
 * parent window with a probe button that shows whether the window is locked. serveNotes must run
 * before a fetching dialog opens. Every dialog part is found by its object name.
 */
#include "gui/app_services.h"
#include "gui/launcher_window.h"
#include "gui/notes_dialogs.h"
#include "gui/theme.h"
#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextLayout>
#include <functional>
#include <gtest/gtest.h>

using namespace bw;

namespace {

// The notes as the content server stores them (Windows-1254) and as shown.
const QByteArray kStoredNotes = "Ba\xFEla\xF0\xFDn:\r\nK\xFDl\xFD\xE7 ve kalkan al.\n"
                                "\xDDksir i\xE7in ana\xE7 ile konu\xFE.\nKALKAN tamir edilir.";
// The carriage return of the stored text is still here, but the views hold no '\r', so assertions
// strip it with remove() before comparing.
const QString kShownNotes = QString::fromUtf8("Başlağın:\r\nKılıç ve kalkan al.\n"
                                              "İksir için anaç ile konuş.\nKALKAN tamir edilir.");

// A game folder, a window to open the dialogs over, and (on demand) the
// local server publishing notes under /notes.
class NotesDialogs : public testing::Test {
  protected:
    // The probe button is a child of the window, so its isEnabled() turns false whenever the
    // window itself is disabled while a dialog is open.
    void SetUp() override {
        inWindow = new QPushButton(QStringLiteral("pencerede"), &window);
        window.show();
    }

    void serveNotes(const QByteArray& updateNotes, const QByteArray& beginnerNotes) {
        // QFile::open does not create missing directories, so the folder has to exist before the
        // writes below.
        QDir(root.path()).mkpath(QStringLiteral("notes"));
        for (const auto& [name, bytes] :
             {std::pair{"updatenotes.txt", updateNotes}, std::pair{"oynanis.txt", beginnerNotes}}) {
            // The check is isNull rather than isEmpty, so a default QByteArray() skips the file
            // while an empty literal would still write an empty one.
            if (!bytes.isNull()) {
                QFile file(root.filePath(QStringLiteral("notes/") + QLatin1String(name)));
                // A fatal assertion in this void helper returns only from the helper; the calling
                // test goes on with the failure recorded.
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(bytes);
            }
        }
        // The server serves root, so the URL path /notes/ maps onto the folder written above.
        server = std::make_unique<test::ServerProcess>(root.path());
        ASSERT_TRUE(server->ok());
        // Only the [Bad] section names the test server's port; [Report] points elsewhere, so a
        // dialog must read [Bad] to see the served notes.
        folder.write("report.ini", QStringLiteral("[Report]\nBaseURL=http://127.0.0.1:9/\n"
                                                  "[Bad]\nBaseURL=http://127.0.0.1:%1/notes/\n")
                                       .arg(server->port("http"))
                                       .toUtf8());
    }

    // Searches every descendant of the window by object name and returns the first match of type
    // T, or nullptr if none is found.
    template <typename T> T* child(const char* name) const {
        return window.findChild<T*>(QString::fromLatin1(name));
    }

    test::TempGameFolder folder;
    QTemporaryDir root;
    std::unique_ptr<test::ServerProcess> server;
    // The window is destroyed before the server and the folders, because members are destroyed in
    // reverse order, so dialogs parented to it go first.
    QWidget window;
    // The window owns this button; the pointer is only valid during the test.
    QPushButton* inWindow = nullptr;
};

TEST_F(NotesDialogs, UpdateNotesShowTheFetchedText) {
    // QByteArray(400, 'x').replace('x', "uzun ") yields 2000 bytes with no line feed, so the notes
    // end in one very long line.
    serveNotes(kStoredNotes + QByteArray(400, 'x').replace('x', "uzun "), QByteArray());
    gui::showUpdateNotesDialog(folder.gameFolder(), &window);

    // QPointer turns null once the dialog is deleted, which is how the close is detected below.
    QPointer<QDialog> dialog = child<QDialog>("updateNotesDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), &window);
    // The window takes no input while the dialog is open, yet is not blocked
    // by Qt's modality (which would swallow its close request).
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_FALSE(inWindow->isEnabled());
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Güncelleme Notları"));
    EXPECT_GE(dialog->width(), 550);
    EXPECT_GE(dialog->height(), 350);
    auto* text = dialog->findChild<QPlainTextEdit*>("updateNotesText");
    ASSERT_NE(text, nullptr);
    // startsWith is used because the long generated line follows the stored notes.
    EXPECT_TRUE(text->toPlainText().startsWith(QString(kShownNotes).remove(QLatin1Char('\r'))));
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->minimumSize(), QSize(500, 300));
    // The long line wraps instead of widening the view.
    EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The last block is the long line. More than 4 layout lines proves it wrapped to the widget
    // width instead of widening the view, and the test waits because layout may happen only after
    // events are processed.
    EXPECT_TRUE(test::waitUntil(
        [&] { return text->document()->lastBlock().layout()->lineCount() > 4; }, 5000));

    auto* close = dialog->findChild<QPushButton*>("updateNotesDialogDismiss");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Kapat");
    close->click();
    // Closing must delete the dialog and enable the window again.
    EXPECT_TRUE(test::waitUntil([&] { return dialog.isNull(); }, 5000));
    EXPECT_TRUE(inWindow->isEnabled());
}

// Notes of 2 MB open in a view made for long text (a word-wrapped label
// froze the window for seconds): read-only, whole, laid out as shown.
TEST_F(NotesDialogs, LongUpdateNotesOpenInATextView) {
    QByteArray notes;
    // Each generated line ends in '\n' and the loop stops once the buffer reaches 2,000,000 bytes,
    // so the last line is complete.
    while (notes.size() < 2'000'000) {
        notes += "Sat\xFDr " + QByteArray::number(notes.size()) + ": yeni k\xFDl\xFD\xE7\n";
    }
    serveNotes(notes, QByteArray());
    gui::showUpdateNotesDialog(folder.gameFolder(), &window);
    QPointer<QDialog> dialog = child<QDialog>("updateNotesDialog");
    ASSERT_NE(dialog, nullptr);
    auto* text = dialog->findChild<QPlainTextEdit*>("updateNotesText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    // The notes end in a line feed, so the document has one empty block more than there are line
    // feeds.
    EXPECT_EQ(text->document()->blockCount(), notes.count('\n') + 1);
    // The tail matches the last generated line, so nothing was cut off while loading.
    EXPECT_TRUE(text->toPlainText().endsWith(QString::fromUtf8(": yeni kılıç\n")));
    // reject() closes the dialog the same way the dismiss button does.
    dialog->reject();
    EXPECT_TRUE(test::waitUntil([&] { return dialog.isNull(); }, 5000));
}

// One row of the failure suite: which configuration to set up, which viewer to open, and which
// error text to expect.
struct FailureCase {
    const char* name;
    const char* reportIni; // nullptr: no report.ini; "" : the notes server's
    bool beginner;
    const char* expected;
    // When true, only the start of the message is compared, for cases whose tail the test does not
    // fix.
    bool prefixOnly = false;
    // Makes gtest print the case name instead of the struct's raw bytes.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Each case gets a fresh fixture, with its own folder, server and window.
class NotesFailures : public NotesDialogs, public testing::WithParamInterface<FailureCase> {};

TEST_P(NotesFailures, ShowTheErrorAndNoDialog) {
    const FailureCase& c = GetParam();
    // An empty reportIni serves both files as missing, a non-empty one is written as report.ini
    // with no server, and nullptr leaves report.ini absent.
    if (c.reportIni && !*c.reportIni) {
        serveNotes(QByteArray(), QByteArray()); // both files missing: 404
    } else if (c.reportIni) {
        folder.write("report.ini", c.reportIni);
    }
    // The beginner flag selects which viewer's failure path is checked.
    c.beginner ? gui::showBeginnerNotesViewer(folder.gameFolder(), &window)
               : gui::showUpdateNotesDialog(folder.gameFolder(), &window);

    // On failure neither viewer dialog may exist, whichever one was asked for.
    EXPECT_EQ(child<QDialog>("updateNotesDialog"), nullptr);
    EXPECT_EQ(child<QDialog>("beginnerNotesDialog"), nullptr);
    // The error box is parented under the window, so child() finds it there.
    auto* error = child<QMessageBox>("notesErrorDialog");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->windowTitle(), "Hata");
    if (c.prefixOnly) {
        EXPECT_TRUE(error->text().startsWith(QString::fromUtf8(c.expected)))
            << qPrintable(error->text());
    } else {
        EXPECT_EQ(error->text(), QString::fromUtf8(c.expected)) << qPrintable(error->text());
    }
}

// The last argument names each instance by its case, so gtest requires every name to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotesFailures,
    testing::Values(FailureCase{"NoReportIni", nullptr, false, "yapılandırma okunamadı: ", true},
                    FailureCase{"NoBadSection", "[Report]\nBaseURL=http://x/\n", true,
                                "yapılandırma okunamadı: [Bad] bölümü bulunamadı"},
                    FailureCase{"NoBaseUrl", "[Bad]\nBaseURL=\n", false,
                                "yapılandırma okunamadı: Bad BaseURL bulunamadı"},
                    FailureCase{"UpdateNotesMissing", "", false,
                                "güncelleme notları sunucudan alınamadı: sunucu 404 döndü"},
                    FailureCase{"BeginnerNotesMissing", "", true,
                                "oynanış notları sunucudan alınamadı: sunucu 404 döndü"},
                    FailureCase{"ServerDown", "[Bad]\nBaseURL=http://127.0.0.1:1/notes\n", true,
                                "oynanış notları sunucudan alınamadı: ", true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The view's runs as (text)/[text], checking each run's style on the way.
std::string viewRuns(QTextBrowser* view) {
    // Highlighted runs must use the theme's primary color and all other runs its foreground color;
    // each fragment is checked as it is read.
    const QColor primary = gui::theme::color(QStringLiteral("primary"));
    const QColor foreground = gui::theme::color(QStringLiteral("foreground"));
    QString runs;
    // Blocks are joined with "/", so a view showing two lines "a" and "b" gives "a/b".
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (block != view->document()->begin()) {
            runs += QStringLiteral("/");
        }
        // Each fragment is a run of text sharing one character format, so a highlight splits a
        // line into several runs.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Bold is what marks a run as a search hit.
            const bool highlight = format.fontWeight() == QFont::Bold;
            EXPECT_EQ(format.foreground().color(), highlight ? primary : foreground)
                << qPrintable(fragment.text());
            // For the search "Kalk", the line "Kılıç ve kalkan al." comes out as "Kılıç ve
            // [kalk]an al.", with the text's own case kept inside the brackets.
            runs +=
                highlight ? QLatin1Char('[') + fragment.text() + QLatin1Char(']') : fragment.text();
        }
    }
    // Returns a std::string so gtest can print it on a mismatch.
    return runs.toStdString();
}

TEST_F(NotesDialogs, BeginnerNotesNarrowToMatchingLines) {
    // Only oynanis.txt is served here; the update notes file is left missing.
    serveNotes(QByteArray(), kStoredNotes);
    gui::showBeginnerNotesViewer(folder.gameFolder(), &window);

    QPointer<QDialog> dialog = child<QDialog>("beginnerNotesDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Yeni Başlayanlar İçin Notlar"));
    auto* search = dialog->findChild<QLineEdit*>("beginnerNotesSearch");
    auto* view = dialog->findChild<QTextBrowser*>("beginnerNotesView");
    ASSERT_TRUE(search && view);
    EXPECT_EQ(search->placeholderText(), QString::fromUtf8("Notlarda ara..."));
    EXPECT_TRUE(search->text().isEmpty());
    // An empty search shows every line, with no highlight and no '\r'.
    EXPECT_EQ(viewRuns(view), std::string("Başlağın:/Kılıç ve kalkan al./"
                                          "İksir için anaç ile konuş./KALKAN tamir edilir."));

    // Every change recomputes the view from the whole notes.
    QTest::keyClicks(search, QStringLiteral("Kalk"));
    // Matching ignores case: "Kalk" hits both "kalk" and "KALK". Lines without a hit are dropped
    // from the view.
    EXPECT_EQ(viewRuns(view), std::string("Kılıç ve [kalk]an al./[KALK]AN tamir edilir."));
    search->setText(QStringLiteral("i"));
    // "i" matches "i" and "İ" but not "ı". That is why "Başlağın:" and "Kılıç ve kalkan al."
    // disappear, while the other two lines stay with every hit bracketed.
    EXPECT_EQ(viewRuns(view), std::string("[İ]ks[i]r [i]ç[i]n anaç [i]le konuş./"
                                          "KALKAN tam[i]r ed[i]l[i]r."));
    search->setText(QStringLiteral("yok"));
    // With no matching line, the view is left completely empty.
    EXPECT_EQ(view->toPlainText(), QString());
    search->clear();
    // Clearing the search brings back all of the notes, unhighlighted.
    EXPECT_EQ(view->toPlainText(), QString(kShownNotes).remove(QLatin1Char('\r')));

    dialog->findChild<QPushButton*>("beginnerNotesDialogDismiss")->click();
    EXPECT_TRUE(test::waitUntil([&] { return dialog.isNull(); }, 5000));
}

// The personal notes editor over the window, with its parts.
struct Editor {
    // Opens an editor over the window and collects its parts by name; every pointer stays null if
    // no dialog was found.
    Editor(const GameFolder& folder, QWidget& window) {
        gui::showPersonalNotesEditor(folder, &window);
        // The newest one: a closed editor goes away only later.
        const auto all = window.findChildren<QDialog*>("personalNotesDialog");
        dialog = all.isEmpty() ? nullptr : all.last();
        if (dialog) {
            edit = dialog->findChild<QPlainTextEdit*>("personalNotesEdit");
            save = dialog->findChild<QPushButton*>("saveNotesButton");
            remove = dialog->findChild<QPushButton*>("deleteNotesButton");
            cancel = dialog->findChild<QPushButton*>("personalNotesDialogDismiss");
        }
    }
    // Tests assert this before touching any of the part pointers.
    bool ok() const { return dialog && edit && save && remove && cancel; }
    // "Sil", then the answer in the confirmation.
    void deleteNotes(bool confirm) {
        // The delete button opens a confirmation box under the editor dialog, named
        // deleteNotesConfirm.
        remove->click();
        // The newest one: an answered box goes away only later.
        const auto boxes = dialog->findChildren<QMessageBox*>("deleteNotesConfirm");
        ASSERT_FALSE(boxes.isEmpty());
        QMessageBox* box = boxes.last();
        EXPECT_EQ(box->windowTitle(), QString::fromUtf8("Notları Sil"));
        EXPECT_EQ(box->text(),
                  QString::fromUtf8("Tüm notlarınız kalıcı olarak silinecek. Emin misiniz?"));
        // The answer buttons are found by object name, not by their text.
        box->findChild<QPushButton*>(confirm ? "deleteNotesYes" : "deleteNotesNo")->click();
    }
    // The editor's errors are parented to its dialog, unlike the viewers' errors, which sit under
    // the window.
    QMessageBox* error() const { return dialog->findChild<QMessageBox*>("notesErrorDialog"); }

    // This turns null once the editor dialog is deleted, for example after a save or a cancel.
    QPointer<QDialog> dialog;
    // The dialog owns these widgets, so the pointers are only valid while the dialog lives.
    QPlainTextEdit* edit = nullptr;
    QPushButton* save = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* cancel = nullptr;
};

TEST_F(NotesDialogs, EditorSavesExactlyTheText) {
    Editor editor(folder.gameFolder(), window);
    ASSERT_TRUE(editor.ok());
    EXPECT_EQ(editor.dialog->windowTitle(), QString::fromUtf8("Kişisel Notlarım"));
    EXPECT_EQ(editor.cancel->text(), QString::fromUtf8("Vazgeç"));
    EXPECT_TRUE(editor.edit->toPlainText().isEmpty());
    EXPECT_EQ(editor.edit->placeholderText(),
              QString::fromUtf8("Kişisel notlarınızı buraya yazın..."));
    EXPECT_EQ(editor.edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    // The text area must show at least 15 lines of the editor's font.
    EXPECT_GE(editor.edit->viewport()->height(), 15 * editor.edit->fontMetrics().lineSpacing());

    QTest::keyClicks(editor.edit, QStringLiteral("Sifre: yok"));
    QTest::keyClick(editor.edit, Qt::Key_Return);
    // The non-breaking space must survive as U+00A0 and not be turned into an ordinary space.
    editor.edit->insertPlainText(QString::fromUtf8("ılık\u00A0şu"));
    editor.save->click();
    // A new file is written as UTF-8, and the typed Return becomes a single '\n'.
    EXPECT_EQ(folder.read("notlarim.txt"), QString::fromUtf8("Sifre: yok\nılık\u00A0şu").toUtf8());
    // A successful save also closes the editor.
    EXPECT_TRUE(test::waitUntil([&] { return editor.dialog.isNull(); }, 5000));

    // Saving an empty editor leaves an empty file, not none.
    Editor again(folder.gameFolder(), window);
    ASSERT_TRUE(again.ok());
    // The reopened editor loads what was just saved.
    EXPECT_TRUE(again.edit->toPlainText().startsWith(QStringLiteral("Sifre: yok\n")));
    again.edit->clear();
    again.save->click();
    EXPECT_TRUE(QFile::exists(folder.path() + "/notlarim.txt"));
    // Saving cleared text truncates the file to zero bytes instead of deleting it.
    EXPECT_EQ(QFileInfo(folder.path() + "/notlarim.txt").size(), 0);
}

TEST_F(NotesDialogs, EditorSavesEveryLineBreakItShowsAsALineFeed) {
    // Shift+Return makes a break inside a paragraph (U+2028 in the editor).
    Editor typed(folder.gameFolder(), window);
    ASSERT_TRUE(typed.ok());
    QTest::keyClicks(typed.edit, QStringLiteral("bir"));
    QTest::keyClick(typed.edit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(typed.edit, QStringLiteral("iki"));
    QTest::keyClick(typed.edit, Qt::Key_Return);
    QTest::keyClicks(typed.edit, QStringLiteral("uc"));
    typed.save->click();
    // The in-paragraph break typed with Shift+Return is written as '\n', just like the paragraph
    // break.
    EXPECT_EQ(folder.read("notlarim.txt"), QByteArray("bir\niki\nuc"));

    // A file that holds U+2028 or U+2029 shows them as breaks; saved, even
    // unchanged, they become line feeds.
    folder.write("notlarim.txt", "a\xE2\x80\xA8"
                                 "b\xE2\x80\xA9"
                                 "c");
    Editor loaded(folder.gameFolder(), window);
    ASSERT_TRUE(loaded.ok());
    // U+2029 splits the text into blocks while U+2028 stays inside a block, so "a", "b", "c" make
    // 2 blocks.
    EXPECT_EQ(loaded.edit->document()->blockCount(), 2);
    loaded.save->click();
    // Both separators are written as '\n' even though nothing was edited.
    EXPECT_EQ(folder.read("notlarim.txt"), "a\nb\nc");
}

TEST_F(NotesDialogs, EditorKeepsTheFilesOwnBytes) {
    // Windows line ends and bytes that are not UTF-8 survive a save.
    const QByteArray windows = "bir\r\niki\r\n";
    const QByteArray latin = "caf\xE9\n";
    // Saving without changes writes back the loaded bytes, both the CRLF endings and the byte that
    // is not valid UTF-8.
    for (const QByteArray& bytes : {windows, latin}) {
        folder.write("notlarim.txt", bytes);
        Editor editor(folder.gameFolder(), window);
        ASSERT_TRUE(editor.ok());
        editor.save->click();
        EXPECT_EQ(folder.read("notlarim.txt"), bytes);
    }
    folder.write("notlarim.txt", windows);
    Editor edited(folder.gameFolder(), window);
    ASSERT_TRUE(edited.ok());
    edited.edit->moveCursor(QTextCursor::End);
    edited.edit->insertPlainText(QStringLiteral("üç"));
    edited.save->click();
    // After an edit the file is UTF-8, the untouched lines keep "\r\n", and the appended text has
    // no line end.
    EXPECT_EQ(folder.read("notlarim.txt"), QString::fromUtf8("bir\r\niki\r\nüç").toUtf8());
}

// A file written in Windows-1254 (older Notepad's "ANSI") shows its Turkish
// letters and is saved in UTF-8 once edited; lines the player did not touch
// keep their own line ends, mixed as they are.
TEST_F(NotesDialogs, EditorReadsWindows1254AndKeepsLineEnds) {
    const struct {
        const char* what;
        QByteArray file;
        QString shown;
        // Changes the freshly loaded editor; the result must then equal saved.
        std::function<void(QPlainTextEdit*)> edit;
        QByteArray saved;
    } cases[] = {
        {"Windows-1254", "Notlar\xFDm\r\n\xDE\xF0\xFE\xDD\xFD\xD0\r\n",
         QString::fromUtf8("Notlarım\nŞğşİıĞ\n"),
         [](QPlainTextEdit* edit) {
             edit->moveCursor(QTextCursor::End);
             edit->insertPlainText(QString::fromUtf8("çok güzel"));
         },
         QString::fromUtf8("Notlarım\r\nŞğşİıĞ\r\nçok güzel").toUtf8()},
        {"mixed line ends, one line edited", "a\r\nb\nc\rd", "a\nb\nc\nd",
         [](QPlainTextEdit* edit) {
             // The cursor sits at the start of block 1 ("b"), so inserting gives "Bb". Every line
             // still keeps its own ending: "\r\n", "\n", "\r", then none.
             QTextCursor cursor(edit->document()->findBlockByNumber(1));
             cursor.insertText(QStringLiteral("B"));
         },
         "a\r\nBb\nc\rd"},
        {"mixed line ends, lines added and removed", "a\r\nb\nc\rd\n", "a\nb\nc\nd\n",
         [](QPlainTextEdit* edit) {
             QTextCursor cursor(edit->document()->findBlockByNumber(2));
             cursor.select(QTextCursor::BlockUnderCursor);
             // Removing block 2 drops "c" together with its own "\r", and "b" keeps its "\n" in
             // front of "d".
             cursor.removeSelectedText(); // "c" and the break before it
             edit->moveCursor(QTextCursor::Start);
             // The inserted line is written with a plain "\n"; the old lines keep theirs.
             edit->insertPlainText(QStringLiteral("yeni\n"));
         },
         "yeni\na\r\nb\nd\n"},
    };
    for (const auto& c : cases) {
        // Labels any failure in this iteration with the case's description.
        SCOPED_TRACE(c.what);
        folder.write("notlarim.txt", c.file);
        Editor editor(folder.gameFolder(), window);
        ASSERT_TRUE(editor.ok());
        // Every kind of line end shows as one line feed in the editor.
        EXPECT_EQ(editor.edit->toPlainText(), c.shown);
        editor.save->click(); // unchanged: the file's own bytes
        EXPECT_EQ(folder.read("notlarim.txt"), c.file);
        // The second editor starts from the bytes just saved, which equal the original file.
        Editor edited(folder.gameFolder(), window);
        ASSERT_TRUE(edited.ok());
        c.edit(edited.edit);
        edited.save->click();
        EXPECT_EQ(folder.read("notlarim.txt"), c.saved);
    }
}

TEST_F(NotesDialogs, EditorDeletesAfterConfirmation) {
    folder.write("notlarim.txt", "eski notlar");
    Editor editor(folder.gameFolder(), window);
    ASSERT_TRUE(editor.ok());
    EXPECT_EQ(editor.edit->toPlainText(), "eski notlar");

    // Answering no keeps both the text and the file.
    editor.deleteNotes(false);
    EXPECT_EQ(editor.edit->toPlainText(), "eski notlar");
    EXPECT_EQ(folder.read("notlarim.txt"), "eski notlar");

    editor.deleteNotes(true);
    // Answering yes removes the file and empties the editor, but the dialog stays open.
    EXPECT_FALSE(QFile::exists(folder.path() + "/notlarim.txt"));
    EXPECT_TRUE(editor.edit->toPlainText().isEmpty());
    EXPECT_TRUE(editor.dialog->isVisible());

    // Again, now without a file: no error.
    editor.edit->setPlainText(QStringLiteral("yeni"));
    // Deleting when no file exists still empties the editor and raises no error box.
    editor.deleteNotes(true);
    EXPECT_TRUE(editor.edit->toPlainText().isEmpty());
    EXPECT_EQ(editor.error(), nullptr);

    // "Vazgeç" after a delete leaves no file.
    editor.cancel->click();
    EXPECT_TRUE(test::waitUntil([&] { return editor.dialog.isNull(); }, 5000));
    EXPECT_FALSE(QFile::exists(folder.path() + "/notlarim.txt"));
}

TEST_F(NotesDialogs, EditorCancelDiscardsChanges) {
    folder.write("notlarim.txt", "eski");
    Editor editor(folder.gameFolder(), window);
    ASSERT_TRUE(editor.ok());
    // Only the editor's text is changed; the file is not touched before cancel.
    editor.edit->setPlainText(QStringLiteral("yeni"));
    editor.cancel->click();
    EXPECT_TRUE(test::waitUntil([&] { return editor.dialog.isNull(); }, 5000));
    EXPECT_EQ(folder.read("notlarim.txt"), "eski");
}

TEST_F(NotesDialogs, EditorReportsAFileItCannotWriteOrDelete) {
    // A folder in the file's place can be neither written nor removed as a file.
    ASSERT_TRUE(QDir(folder.path()).mkpath("notlarim.txt/icerik"));
    Editor editor(folder.gameFolder(), window);
    ASSERT_TRUE(editor.ok());
    // A directory in the file's place loads as empty notes with no error.
    EXPECT_TRUE(editor.edit->toPlainText().isEmpty());
    EXPECT_EQ(editor.error(), nullptr);
    editor.edit->setPlainText(QStringLiteral("kaybolmasın"));

    // The failed save shows an error box over the editor, which stays open with the text kept.
    editor.save->click();
    QPointer<QMessageBox> error = editor.error();
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_TRUE(editor.dialog->isVisible());
    EXPECT_EQ(editor.edit->toPlainText(), "kaybolmasın");
    // The box's OK button dismisses it and the box gets deleted.
    error->findChild<QPushButton*>("notesErrorOk")->click();
    EXPECT_TRUE(test::waitUntil([&] { return error.isNull(); }, 5000));

    // The failed delete shows an error too, and unlike a successful delete it keeps the editor
    // text.
    editor.deleteNotes(true);
    ASSERT_NE(editor.error(), nullptr);
    EXPECT_FALSE(editor.error()->text().isEmpty());
    EXPECT_EQ(editor.edit->toPlainText(), "kaybolmasın");
    EXPECT_TRUE(QFileInfo(folder.path() + "/notlarim.txt").isDir());
}

TEST_F(NotesDialogs, LauncherButtonsOpenThemWithTheDemoNotes) {
    ASSERT_TRUE(root.isValid());
    for (const char* name : {"updatenotes.txt", "oynanis.txt"}) {
        QDir(root.path()).mkpath("notes");
        // The demo notes are copied from the source tree into the server's notes folder.
        ASSERT_TRUE(QFile::copy(QStringLiteral(BW_SOURCE_DIR "/tools/demo-content/notes/") + name,
                                root.filePath(QStringLiteral("notes/") + name)));
    }
    // Null arrays make serveNotes write nothing, so the copied demo files are the ones served.
    serveNotes(QByteArray(), QByteArray());
    folder.write("notlarim.txt", "benim notum");
    gui::AppServices services(folder.gameFolder());
    // The dialogs open under the launcher, so they are looked up as its children, not the fixture
    // window's.
    std::unique_ptr<QWidget> launcher(new gui::LauncherWindow(services));
    launcher->show();

    launcher->findChild<QPushButton*>("updateNotesButton")->click();
    QPointer<QDialog> update = launcher->findChild<QDialog*>("updateNotesDialog");
    ASSERT_NE(update, nullptr);
    const QString updateText = update->findChild<QPlainTextEdit*>("updateNotesText")->toPlainText();
    // The demo notes must have several lines, a Turkish letter, and no U+FFFD, which would mean a
    // byte failed to decode.
    EXPECT_GT(updateText.count(QLatin1Char('\n')), 5);
    EXPECT_TRUE(updateText.contains(QString::fromUtf8("ş")));
    EXPECT_FALSE(updateText.contains(QChar(0xFFFD)));
    update->reject();

    launcher->findChild<QPushButton*>("beginnerNotesButton")->click();
    QPointer<QDialog> viewer = launcher->findChild<QDialog*>("beginnerNotesDialog");
    ASSERT_NE(viewer, nullptr);
    // The viewer's text browser is found by type, because it is the only one there.
    const QString beginnerText = viewer->findChild<QTextBrowser*>()->toPlainText();
    EXPECT_GT(beginnerText.count(QLatin1Char('\n')), 20);
    EXPECT_TRUE(beginnerText.contains(QString::fromUtf8("ğ")));
    EXPECT_FALSE(beginnerText.contains(QChar(0xFFFD)));
    viewer->reject();

    launcher->findChild<QPushButton*>("myNotesButton")->click();
    auto* editor = launcher->findChild<QPlainTextEdit*>("personalNotesEdit");
    ASSERT_NE(editor, nullptr);
    // The editor opened from the launcher loads the folder's notlarim.txt.
    EXPECT_EQ(editor->toPlainText(), "benim notum");
}

} // namespace
