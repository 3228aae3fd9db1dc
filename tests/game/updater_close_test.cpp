#include "game_fixture.h"
#include "gui/updater_window.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <qpa/qwindowsysteminterface.h>

using namespace bw;
using namespace bw::test;

namespace {

// What is open over the updater window when the player closes it.
struct OpenOver {
    const char* name;
    // Opens it and gives it back.
    std::function<QWidget*(GameClientsTest&)> open;
    // It needs the running clients counted.
    bool countsClients = false;
    friend void PrintTo(const OpenOver& c, std::ostream* os) { *os << c.name; }
};

class UpdaterClose : public GameClientsTest, public testing::WithParamInterface<OpenOver> {
  public:
    using GameClientsTest::button;
    using GameClientsTest::startOutsideClient;
    QWidget* updater() const { return window; }
};

// The close request the window system sends for the title bar's close button.
// Qt drops it for a window that a modal dialog blocks.
void requestCloseFromTheSystem(QWidget* window) {
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window->windowHandle());
}

TEST_P(UpdaterClose, RunsTheCloseSequenceWhateverIsOpenOverIt) {
    if (GetParam().countsClients) {
        skipWhenTheListingIsEmpty();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
    }
    openUpdaterAndWaitReady();
    QProcess* other = startOutsideClient("QuillPlus.exe");

    QWidget* over = GetParam().open(*this);
    ASSERT_NE(over, nullptr);
    ASSERT_TRUE(over->isVisible());

    QTimer::singleShot(0, window, [this] { requestCloseFromTheSystem(window); });
    EXPECT_EQ(runUntilQuit(), 0);
    EXPECT_TRUE(other->state() == QProcess::NotRunning || other->waitForFinished(5000));
    EXPECT_EQ(countGameProcesses("Quill.exe"), 0);
}

template <typename T> T* waitForChild(QWidget* parent, const char* name) {
    T* found = nullptr;
    (void)test::waitUntil(
        [&] { return (found = parent->findChild<T*>(QString::fromLatin1(name))) != nullptr; },
        5000);
    return found;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdaterClose,
    testing::Values(
        // "Uyarı": four clients run, the press is refused.
        OpenOver{"GameLimitWarning",
                 [](GameClientsTest& t) -> QWidget* {
                     auto& test = static_cast<UpdaterClose&>(t);
                     for (int i = 0; i < 4; ++i) {
                         test.startOutsideClient("Quill.exe");
                     }
                     QTest::mouseClick(test.button("playButton"), Qt::LeftButton);
                     return waitForChild<QMessageBox>(test.updater(), "gameLimitDialog");
                 },
                 true},
        // A notes error ("Hata"): no report.ini.
        OpenOver{"NotesError",
                 [](GameClientsTest& t) -> QWidget* {
                     auto& test = static_cast<UpdaterClose&>(t);
                     QTest::mouseClick(test.button("updateNotesButton"), Qt::LeftButton);
                     return waitForChild<QMessageBox>(test.updater(), "notesErrorDialog");
                 }},
        // "Kişisel Notlarım" with its "Notları Sil" question over it.
        OpenOver{"NotesEditorAskingToDelete",
                 [](GameClientsTest& t) -> QWidget* {
                     auto& test = static_cast<UpdaterClose&>(t);
                     QTest::mouseClick(test.button("myNotesButton"), Qt::LeftButton);
                     auto* editor = waitForChild<QDialog>(test.updater(), "personalNotesDialog");
                     if (!editor) {
                         return nullptr;
                     }
                     QTest::mouseClick(editor->findChild<QPushButton*>("deleteNotesButton"),
                                       Qt::LeftButton);
                     return waitForChild<QMessageBox>(editor, "deleteNotesConfirm");
                 }}),
    [](const testing::TestParamInfo<OpenOver>& info) { return info.param.name; });

} // namespace
