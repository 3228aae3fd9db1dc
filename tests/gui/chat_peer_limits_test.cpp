// What a chat server sends, turned into pixels, rows, windows and lines with
// a bound: pictures decoded only to the size they are shown at, the online
// list changed row by row, windows opened by private messages limited,
// outside text unable to reorder its line, the own nickname never blocked,
// and a text counted as sent only once it is written. The public chat window
// on the offscreen platform, logged in to a scripted WebSocket peer.

#include "core/chat/chat_client.h"
#include "gui/app_services.h"
#include "gui/chat_lines.h"
#include "gui/chat_window.h"
#include "gui/image_view.h"
#include "gui/private_chat_window.h"
#include "online_list.h"
#include "raw_chat_peer.h"
#include "scripted_chat_peer.h"
#include "test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace bw;

namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 20);
    return bytes;
}

QString imageMessage(const QByteArray& bytes, const char* type = "image",
                     const QString& nickname = "sen") {
    return QStringLiteral(R"({"type":"%1","nickname":"%2","target":"ben","image_data":"%3"})")
        .arg(QString::fromLatin1(type), nickname, QString::fromLatin1(bytes.toBase64()));
}

QList<QWidget*> topLevels(const QString& objectName) {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == objectName && w->isVisible()) {
            out << w;
        }
    }
    return out;
}

class ChatPeerLimits : public testing::Test {
  protected:
    gui::AppServices services{test::folderWithoutGameFiles()};
    void SetUp() override { ASSERT_TRUE(peer.listening()); }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            w->close();
        }
        test::waitUntil([this] { return services.chatClient().chatConn() == nullptr; }, 2000);
    }
    // Opens the public window and confirms the login as "ben" to host.
    void logIn(const QString& host) {
        services.chatClient().setChatServerHost(host);
        window = gui::showChatWindow(services);
        window->findChild<QLineEdit*>("nicknameEntry")->setText("ben");
        window->findChild<QPushButton*>("connectBtn")->click();
        window->findChild<QDialog*>("loginDialog")
            ->findChild<QPushButton*>("loginConfirm")
            ->click();
    }
    // Logged in to the scripted peer with users online.
    void logInToPeer(const QStringList& users = {"ben", "sen"}) {
        logIn(peer.host());
        ASSERT_TRUE(test::waitUntil([this] { return !peer.received.isEmpty(); }));
        QString list;
        for (const QString& user : users) {
            list += (list.isEmpty() ? "" : ",") + QStringLiteral(R"({"nickname":"%1"})").arg(user);
        }
        send(R"({"type":"user_list","user_list":[)" + list + "]}");
        ASSERT_TRUE(
            test::waitUntil([this, users] { return test::listedUsers(window) == users; }, 10000));
    }
    void send(const QString& json) { peer.send(json); }
    QLineEdit* messageEntry() { return window->findChild<QLineEdit*>("messageEntry"); }
    QWidget* history() { return window->findChild<QWidget*>("chatHistory"); }
    // What a screen reader reads of each line, system lines by their text.
    QStringList lines() {
        QStringList out;
        for (QLabel* label : history()->findChildren<QLabel*>()) {
            out << (label->objectName() == "chatLine" ? label->accessibleName() : label->text());
        }
        return out;
    }
    // Sends a marker line and waits for it: everything sent before is shown.
    void shownUpToHere() {
        const QString mark = QStringLiteral("işaret %1").arg(++marks);
        send(QStringLiteral(R"({"type":"system_error","message":"%1"})").arg(mark));
        ASSERT_TRUE(
            test::waitUntil([this, mark] { return lines().contains("Sunucu: " + mark); }, 20000));
    }
    int marks = 0;

    test::ScriptedChatPeer peer;
    QPointer<gui::PublicChatWindow> window;
};

} // namespace

// The services' picture worker decodes in the order asked, to the bound
// given, skips what no one is left to show, and finishes its work when it
// ends with the services.
TEST(PictureWorker, DecodesInOrderToTheBoundAndEndsWithTheServices) {
    const auto png = [](int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::red);
        return encoded(image, "PNG");
    };
    QWidget owner;
    QStringList shown;
    const auto record = [&shown](const char* name) {
        return [&shown, name](const QImage& image) {
            shown << QStringLiteral("%1 %2x%3").arg(name).arg(image.width()).arg(image.height());
        };
    };
    {
        gui::AppServices services{test::folderWithoutGameFiles()};
        gui::PictureWorker& worker = services.pictureWorker();
        worker.decodeFor(&owner, png(400, 200), QSize(100, 100), record("large"));
        auto* gone = new QWidget;
        worker.decodeFor(gone, png(50, 50), QSize(100, 100), record("gone"));
        delete gone;
        worker.decodeFor(&owner, png(30, 40), QSize(100, 100), record("small"));
        worker.decodeFor(&owner, "no picture", QSize(100, 100), record("broken"));
    }
    ASSERT_TRUE(test::waitUntil([&shown] { return shown.size() == 3; }))
        << shown.join('|').toStdString();
    EXPECT_EQ(shown, QStringList({"large 100x50", "small 30x40", "broken 0x0"}));
}

// A picture beyond the cap is a line that says so, its pixels never decoded;
// a 48-megapixel photo gets a small icon, and the viewer holds it at no more
// than the screen's size and lets it go when it closes.
TEST_F(ChatPeerLimits, PicturesAreDecodedOnlyToTheSizeTheyAreShownAt) {
    logInToPeer();
    QImage huge(9000, 8000, QImage::Format_Mono); // 72 million pixels in 9 MB
    huge.fill(0);
    QImage photo(8000, 6000, QImage::Format_RGB888);
    photo.fill(QColor(30, 90, 160));
    send(imageMessage(encoded(huge, "PNG")));
    send(imageMessage(encoded(photo, "JPEG")));
    photo = QImage();
    shownUpToHere();

    const auto tooLarge = history()->findChildren<QLabel*>("pictureTooLarge");
    ASSERT_EQ(tooLarge.size(), 1);
    EXPECT_EQ(tooLarge[0]->text(), "Resim çok büyük, gösterilmiyor (9000 × 8000 piksel)");
    const auto buttons = history()->findChildren<QPushButton*>("imageButton");
    ASSERT_EQ(buttons.size(), 1); // the photo's only
    QPushButton* button = buttons[0];
    ASSERT_TRUE(test::waitUntil([button] { return !button->icon().isNull(); }, 20000));
    for (const QSize& size : button->icon().availableSizes()) {
        EXPECT_LE(std::max(size.width(), size.height()), 3 * 20) << size.width();
    }

    button->click();
    ASSERT_EQ(topLevels("imageViewer").size(), 1);
    QPointer<QWidget> viewer = topLevels("imageViewer")[0];
    auto* view = dynamic_cast<gui::ImageView*>(viewer->findChild<QWidget*>("imageView"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::waitUntil([view] { return !view->picture().isNull(); }, 20000));
    QScreen* screen = viewer->screen();
    const QSize screenPixels = screen->size() * screen->devicePixelRatio();
    const QSize shown = view->picture().size();
    EXPECT_LE(shown.width(), screenPixels.width());
    EXPECT_LE(shown.height(), screenPixels.height());
    EXPECT_NEAR(double(shown.width()) / shown.height(), 8000.0 / 6000.0, 0.01);
    viewer->close();
    ASSERT_TRUE(test::waitUntil([&viewer] { return viewer.isNull(); }));
}

// A join adds one row at the end and a leave takes away the rows of one
// nickname; the other rows stay where they are (their indexes live on) and
// the user menu works on the rows that came and went.
TEST_F(ChatPeerLimits, OnlineListChangesRowByRow) {
    QStringList users{"ben"};
    for (int i = 1; i < 300; ++i) {
        users << QStringLiteral("oyuncu%1").arg(i);
    }
    logInToPeer(users);
    QAbstractItemModel* model = test::userListView(window)->model();
    const QPersistentModelIndex kept = model->index(150, 0);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);

    send(R"({"type":"join","nickname":"yeni","is_verified":true})");
    send(R"({"type":"join","nickname":"oyuncu7"})"); // listed: no change
    send(R"({"type":"leave","nickname":"oyuncu3"})");
    send(R"({"type":"leave","nickname":"hiç"})"); // not listed: no change
    shownUpToHere();

    EXPECT_EQ(resets.size(), 0);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 300);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 3);
    ASSERT_TRUE(kept.isValid());
    EXPECT_EQ(kept.data().toString(), "oyuncu150");
    EXPECT_EQ(kept.row(), 149);
    users.removeAt(3);
    users << "yeni";
    EXPECT_EQ(test::listedUsers(window), users);
    EXPECT_FALSE(model->index(299, 0).data(Qt::DecorationRole).isNull()); // yeni is verified

    test::selectUser(window, 299);
    QMenu* menu = window->findChild<QMenu*>("userMenu");
    ASSERT_NE(menu, nullptr);
    menu->actions().value(0)->trigger();
    EXPECT_NE(services.privateChatWindows().find("yeni"), nullptr);
}

// Received private messages open only a few windows in a period; the others
// wait, each peer named once in the public window with a button that opens
// its conversation, its messages in order.
TEST_F(ChatPeerLimits, PrivateMessagesOpenABoundedNumberOfWindows) {
    services.privateChatWindows().setIncomingWindowLimit(2, std::chrono::hours(1));
    logInToPeer();
    auto privateMessage = [](const QString& from, const QString& text) {
        return QStringLiteral(
                   R"({"type":"private_message","nickname":"%1","target":"ben","message":"%2"})")
            .arg(from, text);
    };
    for (const char* from : {"a", "b", "c", "d", "a"}) {
        send(privateMessage(from, "ilk"));
    }
    send(privateMessage("c", "ikinci"));
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::red);
    send(imageMessage(encoded(small, "PNG"), "private_message", "d"));
    shownUpToHere();

    EXPECT_EQ(topLevels("privateChatWindow").size(), 2);
    EXPECT_NE(services.privateChatWindows().find("a"), nullptr);
    EXPECT_NE(services.privateChatWindows().find("b"), nullptr);
    // One line for the peers that wrote one after another.
    const auto waiting = history()->findChildren<QWidget*>("heldBackLine");
    ASSERT_EQ(waiting.size(), 1);
    EXPECT_EQ(waiting[0]->findChild<QLabel*>()->text(), "c ve d size özel mesaj gönderdi.");
    auto openFromMenu = [&waiting](int item) {
        waiting[0]->findChild<QPushButton*>("openPrivateBtn")->click();
        QMenu* menu = waiting[0]->findChild<QMenu*>("heldBackMenu");
        ASSERT_NE(menu, nullptr);
        menu->actions().value(item)->trigger();
        menu->close();
    };

    openFromMenu(0);
    gui::privateChatWindow* c = services.privateChatWindows().find("c");
    ASSERT_NE(c, nullptr);
    QStringList texts;
    for (QLabel* label : c->findChildren<QLabel*>("chatLine")) {
        texts << label->accessibleName();
    }
    EXPECT_EQ(texts,
              QStringList({gui::timeRunText(0) + "c: ilk", gui::timeRunText(0) + "c: ikinci"}));
    // Later messages of a waiting peer wait with the others; of an open one,
    // go to its window.
    send(privateMessage("d", "üçüncü"));
    send(privateMessage("c", "üçüncü"));
    ASSERT_TRUE(test::waitUntil([c] { return c->findChildren<QLabel*>("chatLine").size() == 3; }));
    openFromMenu(1);
    gui::privateChatWindow* d = services.privateChatWindows().find("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChildren<QPushButton*>("imageButton").size(), 1);
    EXPECT_EQ(d->findChildren<QLabel*>("chatLine").size(), 3);
    EXPECT_EQ(history()->findChildren<QWidget*>("heldBackLine").size(), 1); // no new notice

    // A single waiting peer opens at once; later peers after another line get
    // a line of their own.
    send(privateMessage("e", "merhaba"));
    shownUpToHere();
    const auto lines = history()->findChildren<QWidget*>("heldBackLine");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1]->findChild<QLabel*>()->text(), "e size özel mesaj gönderdi.");
    lines[1]->findChild<QPushButton*>("openPrivateBtn")->click();
    EXPECT_NE(services.privateChatWindows().find("e"), nullptr);
}

// Bidirectional controls in a nickname or a text cannot reorder the line
// around them: they show as blanks, and right-to-left text stands in an
// isolate of its own.
TEST_F(ChatPeerLimits, OutsideTextCannotReorderItsLine) {
    logInToPeer();
    send(QStringLiteral(R"({"type":"chat","nickname":"\u202eadmin","message":"merhaba\u2069x"})"));
    send(QStringLiteral(R"({"type":"chat","nickname":"שלום","message":"abc 12"})"));
    send(QStringLiteral(R"({"type":"join","nickname":"\u202enimda"})"));
    send(QStringLiteral(
        R"({"type":"private_message","nickname":"\u202eadmin","target":"ben","message":"\u202bgizli"})"));
    shownUpToHere();
    const QString at = gui::timeRunText(0);
    const QString fsi(QChar(0x2068));
    const QString pdi(QChar(0x2069));
    const QStringList shown = lines();
    EXPECT_TRUE(shown.contains(at + " admin: merhaba x"));
    EXPECT_TRUE(shown.contains(at + fsi + "שלום" + pdi + ": abc 12"));
    EXPECT_TRUE(shown.contains(" nimda sohbete katıldı."));
    for (QLabel* label : history()->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->text().contains(QChar(0x202e))) << label->text().toStdString();
    }
    gui::privateChatWindow* pm = services.privateChatWindows().find("\u202eadmin");
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(pm->windowTitle(), "Özel Sohbet:  admin");
    EXPECT_EQ(pm->findChild<QLabel*>("chatLine")->accessibleName(), at + " admin:  gizli");
}

// A nickname blocked earlier in the run and then taken for a login is the own
// one: its messages and private windows still show.
TEST_F(ChatPeerLimits, TheOwnNicknameIsNeverBlocked) {
    services.chatClient().blockUser("ben"); // not connected: the list only
    logInToPeer();
    send(R"({"type":"chat","nickname":"ben","message":"kendi sözüm"})");
    send(R"({"type":"private_message","nickname":"ben","target":"sen","message":"sana"})");
    send(R"({"type":"join","nickname":"ben"})");
    shownUpToHere();
    EXPECT_TRUE(lines().contains(gui::timeRunText(0) + "ben: kendi sözüm"));
    gui::privateChatWindow* pm = services.privateChatWindows().find("sen");
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(pm->findChild<QLabel*>("chatLine")->accessibleName(),
              gui::timeRunText(0) + "Siz: sana");
    EXPECT_TRUE(services.chatClient().isUserBlocked("ben")); // the menu still says so
}

// Return sends the text, and the entry is emptied only once it is written; a
// connection that ends first leaves the text in the entry and says so.
TEST_F(ChatPeerLimits, TextStaysInTheEntryUntilItIsWritten) {
    test::RawPeer raw({}, test::RawPeer::frame(R"({"type":"user_list"})"), false);
    raw.stopReadingAfterLogin();
    logIn(QStringLiteral("127.0.0.1:%1").arg(raw.port()));
    ASSERT_TRUE(test::waitUntil([this] { return messageEntry()->isEnabled(); }));
    // More than the system's buffers hold, ahead of the text.
    ASSERT_TRUE(services.chatClient().send([] {
        ChatMessage filler;
        filler.Type = "chat";
        filler.Message = QByteArray(48 << 20, 'x');
        return filler;
    }()));
    QLineEdit* entry = messageEntry();
    entry->setText("  selam  ");
    QTest::keyClick(entry, Qt::Key_Return);
    QTest::keyClick(entry, Qt::Key_Return); // once on its way, not sent again
    ASSERT_TRUE(test::waitUntil([&raw] { return raw.unread() > 0; }));
    EXPECT_EQ(entry->text(), "  selam  ");
    raw.abort();
    ASSERT_TRUE(test::waitUntil([this] { return lines().contains("Sunucu bağlantısı koptu."); }));
    EXPECT_EQ(entry->text(), "  selam  ");
    EXPECT_EQ(lines().filter("Mesaj gönderilemedi: bağlantı kapandı").size(), 1);
}
