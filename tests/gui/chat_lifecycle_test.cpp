// The chat windows through their life as a player meets it: closed during
// the login, opened twice, left open after the connection ends, files
// dropped anywhere on them, and outside text shown as it stands. Real
// widgets offscreen, a scripted WebSocket peer on loopback.

#include "core/chat/chat_client.h"
#include "gui/app_services.h"
#include "gui/chat_window.h"
#include "gui/private_chat_window.h"
#include "online_list.h"
#include "scripted_chat_peer.h"
#include "test_support.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace bw;

namespace {

// Drags urls (offered as text too, as file managers do) over target and
// drops them, through the window system's own routing of the top-level
// window.
void dropOn(QWidget* target, const QList<QUrl>& urls) {
    QWidget* top = target->window();
    QWindow* handle = top->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint at = target->mapTo(top, target->rect().center());
    QMimeData mime;
    mime.setUrls(urls);
    mime.setText(urls.value(0).toString());
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &drop);
}

class ChatLifecycle : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer.listening());
        host = peer.host();
        chat().setChatServerHost(host);
    }
    ChatClient& chat() { return services.chatClient(); }

    gui::PublicChatWindow* openWindow() {
        gui::PublicChatWindow* w = gui::showChatWindow(services);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        return w;
    }
    template <typename T> static T* child(QWidget* w, const char* name) {
        auto* found = w->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Fills the nickname and confirms the login dialog.
    static void confirmLogin(QWidget* w, const QString& nick) {
        child<QLineEdit>(w, "nicknameEntry")->setText(nick);
        child<QPushButton>(w, "connectBtn")->click();
        auto* dialog = child<QDialog>(w, "loginDialog");
        ASSERT_NE(dialog, nullptr);
        child<QPushButton>(dialog, "loginConfirm")->click();
    }
    // Logs w in as "ben" with "ben" and "sen" online.
    void logIn(QWidget* w) {
        peer.received.clear();
        confirmLogin(w, "ben");
        ASSERT_TRUE(test::waitUntil([this] { return !peer.received.isEmpty(); }));
        peer.send(
            R"({"type":"user_list","user_list":[{"nickname":"ben","is_verified":true},{"nickname":"sen"}]})");
        ASSERT_TRUE(test::waitUntil([w] { return test::listedUsers(w).size() == 2; }));
        peer.received.clear();
    }
    static QStringList lines(QWidget* w) {
        QStringList out;
        for (QLabel* label : w->findChild<QWidget*>("chatHistory")->findChildren<QLabel*>()) {
            out << (label->objectName() == "systemLine" ? label->text() : label->accessibleName());
        }
        return out;
    }
    // Selects a row of w's online list; the user menu it opened, if any.
    static QMenu* select(QWidget* w, int row) {
        for (QMenu* old : w->findChildren<QMenu*>("userMenu")) {
            old->close();
        }
        test::selectUser(w, row);
        for (QMenu* menu : w->findChildren<QMenu*>("userMenu")) {
            if (menu->isVisible()) {
                return menu;
            }
        }
        return nullptr;
    }

    gui::AppServices services{test::folderWithoutGameFiles()};
    test::ScriptedChatPeer peer;
    QString host;
};

} // namespace

// Closing "Ortak Sohbet" while the connection is dialled or the login answer
// is awaited ends that login; the next window logs in without an error.
TEST_F(ChatLifecycle, ClosingDuringTheLoginLetsTheNextWindowLogIn) {
    QTcpServer silent; // takes the connection, never answers the handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const struct {
        const char* what;
        QString host;
        ChatClient::State state;
    } cases[] = {
        {"while dialling", QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()),
         ChatClient::State::Dialling},
        {"while the answer is awaited", host, ChatClient::State::LoggingIn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chat().setChatServerHost(c.host);
        QPointer<gui::PublicChatWindow> first = openWindow();
        peer.received.clear();
        confirmLogin(first, "ben");
        ASSERT_TRUE(test::waitUntil([&] {
            return c.state == ChatClient::State::Dialling ? silent.hasPendingConnections()
                                                          : !peer.received.isEmpty();
        }));
        EXPECT_EQ(chat().state(), c.state);
        first->close();
        EXPECT_EQ(chat().state(), ChatClient::State::None);
        EXPECT_EQ(chat().chatConn(), nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return first.isNull(); })); // deleted when closed

        chat().setChatServerHost(host);
        gui::PublicChatWindow* second = openWindow();
        logIn(second);
        EXPECT_EQ(second->findChild<QMessageBox*>("chatErrorDialog"), nullptr);
        EXPECT_TRUE(child<QLineEdit>(second, "messageEntry")->isEnabled());
        second->close();
        ASSERT_EQ(chat().chatConn(), nullptr);
    }
}

// A second window opened and closed without logging in leaves the first
// one's connection and its public lines alone.
TEST_F(ChatLifecycle, AnUnusedSecondWindowDoesNotTakeThePublicLines) {
    gui::PublicChatWindow* first = openWindow();
    logIn(first);
    gui::PublicChatWindow* second = openWindow();
    second->close();
    ASSERT_NE(chat().chatConn(), nullptr);

    auto* entry = child<QLineEdit>(first, "messageEntry");
    entry->setText("merhaba");
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 1; }));
    peer.send(R"({"type":"chat","nickname":"ben","message":"merhaba"})");
    peer.send(R"({"type":"chat","nickname":"sen","message":"selam"})");
    ASSERT_TRUE(test::waitUntil([first] { return lines(first).size() == 3; }));
    EXPECT_TRUE(lines(first)[1].endsWith("ben: merhaba"));
    EXPECT_TRUE(lines(first)[2].endsWith("sen: selam"));

    // A window whose login is refused because another is connected takes
    // nothing either, and closing it keeps the connection.
    gui::PublicChatWindow* third = openWindow();
    confirmLogin(third, "ikinci");
    auto* box = third->findChild<QMessageBox*>("chatErrorDialog");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Sohbete bağlanılamadı: sohbet bağlantısı zaten açık");
    peer.send(R"({"type":"chat","nickname":"sen","message":"yine"})");
    ASSERT_TRUE(test::waitUntil([first] { return lines(first).size() == 4; }));
    EXPECT_TRUE(lines(third).isEmpty());
    third->close();
    EXPECT_NE(chat().chatConn(), nullptr);
}

// When the connection ends the list keeps its rows and the own nickname
// stays the own one: no menu for it, and the other rows keep theirs.
TEST_F(ChatLifecycle, AfterTheEndTheOwnRowStillHasNoMenu) {
    gui::PublicChatWindow* w = openWindow();
    logIn(w);
    peer.send(R"({"type":"private_message","nickname":"ben","target":"sen","message":"son söz"})");
    peer.socket->close();
    ASSERT_TRUE(test::waitUntil([w] { return lines(w).contains("Sunucu bağlantısı koptu."); }));
    EXPECT_EQ(chat().chatConn(), nullptr);
    EXPECT_EQ(chat().userNickname(), "ben");
    EXPECT_EQ(test::listedUsers(w).size(), 2);
    EXPECT_EQ(select(w, 0), nullptr);
    QMenu* menu = select(w, 1);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().value(1)->text(), "Engelle");
    // The private line that came before the end shows as the own one.
    gui::privateChatWindow* pm = services.privateChatWindows().find("sen");
    ASSERT_NE(pm, nullptr);
    const auto pmLines = pm->findChildren<QLabel*>("chatLine");
    ASSERT_EQ(pmLines.size(), 1);
    EXPECT_TRUE(pmLines[0]->accessibleName().endsWith("Siz: son söz"));
    // Controls stay as they were; sending does nothing.
    EXPECT_FALSE(child<QPushButton>(w, "connectBtn")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(w, "messageEntry")->isEnabled());
}

// Files dropped on any part of a chat window, entries included, in every
// state, reach the window's drop rule; no entry takes a file's address as
// text.
TEST_F(ChatLifecycle, DropsReachTheDropRuleAnywhereInEveryState) {
    test::TempGameFolder folder;
    folder.write("resim.png", "PNG");
    const QList<QUrl> urls{QUrl::fromLocalFile(folder.path() + "/resim.png")};

    gui::PublicChatWindow* w = openWindow();
    QSignalSpy publicDrops(w, &gui::ChatWindowFrame::filesDropped);
    const char* loggedOut[] = {"nicknameEntry", "messageEntry", "chatHistory", "userList",
                               "connectBtn"};
    for (const char* name : loggedOut) {
        SCOPED_TRACE(name);
        QWidget* target = child<QWidget>(w, name);
        const int before = int(publicDrops.size());
        dropOn(target, urls);
        EXPECT_EQ(publicDrops.size(), before + 1);
        if (auto* entry = qobject_cast<QLineEdit*>(target)) {
            EXPECT_TRUE(entry->text().isEmpty());
        }
    }

    logIn(w);
    auto* entry = child<QLineEdit>(w, "messageEntry");
    entry->setText("yazı");
    dropOn(entry, urls);
    EXPECT_EQ(entry->text(), "yazı");
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 1; }));
    EXPECT_EQ(
        peer.received[0],
        R"({"type":"image","nickname":"ben","image_data":"UE5H","image_format":"png","timestamp":0})"
        "\n");

    gui::privateChatWindow* pm = services.privateChatWindows().showPrivateChatWindow("sen");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pm));
    auto* pmEntry = child<QLineEdit>(pm, "privateMessageEntry");
    for (QWidget* target : {static_cast<QWidget*>(pmEntry), child<QWidget>(pm, "privateHistory")}) {
        dropOn(target, urls);
    }
    EXPECT_TRUE(pmEntry->text().isEmpty());
    ASSERT_TRUE(test::waitUntil([this] { return peer.received.size() == 3; }));
    EXPECT_TRUE(peer.received[1].contains(R"("target":"sen")"));
    EXPECT_TRUE(peer.received[2].contains(R"("image_data":"UE5H")"));

    // Text dragged from elsewhere still lands in the entry.
    QMimeData text;
    text.setText("sürüklenen");
    const QPoint at = pmEntry->mapTo(pm, pmEntry->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pm->windowHandle(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pm->windowHandle(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pm->windowHandle(), &drop);
    EXPECT_EQ(pmEntry->text(), "sürüklenen");
}

// Server texts and nicknames are shown as they stand, never as markup.
TEST_F(ChatLifecycle, OutsideTextIsPlainText) {
    const QString markup =
        QStringLiteral("<b>kalın</b><img src=\"x.png\"><a href=\"http://x\">bağ</a>");
    gui::PublicChatWindow* w = openWindow();
    peer.received.clear();
    confirmLogin(w, markup);
    auto* nickLabel = w->findChild<QLabel*>("loginNickname");
    ASSERT_NE(nickLabel, nullptr);
    EXPECT_EQ(nickLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(nickLabel->text(), markup);
    ASSERT_TRUE(test::waitUntil([this] { return !peer.received.isEmpty(); }));
    peer.send(QStringLiteral(R"({"type":"system_error","message":"%1"})")
                  .arg(QString(markup).replace('"', "\\\"")));
    ASSERT_TRUE(test::waitUntil([w] { return w->findChild<QMessageBox*>("chatErrorDialog"); }));
    auto* box = w->findChild<QMessageBox*>("chatErrorDialog");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "Giriş Başarısız: " + markup);
    box->close();

    logIn(w);
    peer.send(QStringLiteral(R"({"type":"system_error","message":"%1"})")
                  .arg(QString(markup).replace('"', "\\\"")));
    ASSERT_TRUE(test::waitUntil([w] { return lines(w).size() == 2; }));
    auto* notice =
        w->findChild<QWidget*>("chatHistory")->findChildren<QLabel*>("systemLine").last();
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice->text(), "Sunucu: " + markup);
}

// The verified mark is drawn at the list's icon size, no taller than a line
// of text, so verified and other rows are equally tall.
TEST_F(ChatLifecycle, VerifiedMarkKeepsRowsEvenlyTall) {
    gui::PublicChatWindow* w = openWindow();
    logIn(w);
    auto* list = child<QListView>(w, "userList");
    const int textHeight = list->fontMetrics().height();
    EXPECT_LE(list->iconSize().height(), textHeight);
    const QModelIndex first = list->model()->index(0, 0);
    const QModelIndex second = list->model()->index(1, 0);
    const auto mark = first.data(Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(mark.isNull());
    EXPECT_LE(mark.actualSize(QSize(64, 64)).height(), list->iconSize().height());
    EXPECT_TRUE(second.data(Qt::DecorationRole).isNull());
    const QRect verified = list->visualRect(first);
    const QRect plain = list->visualRect(second);
    EXPECT_EQ(verified.height(), plain.height());
    EXPECT_LE(verified.height(), textHeight + 8);
}
