/*
 * Subscribes a ChatEvents recorder to a chat client's signals and turns each into a short text
 * appended to events, with login failures going to errors and public messages also kept whole, so
 * a test can check what happened and in which order.
 */
#include "chat_test_support.h"

namespace bw::test {

ChatEvents::ChatEvents(ChatClient& client) {
    // Each connection captures this and uses the client as context, so the recorder must stay
    // alive as long as the client can still emit.
    QObject::connect(&client, &ChatClient::loginFailed, &client,
                     [this](const QString& text) { errors << text; });
    QObject::connect(&client, &ChatClient::loggedIn, &client, [this] { events << "loggedIn"; });
    QObject::connect(&client, &ChatClient::systemMessage, &client,
                     [this](const QString& text) { events << "system: " + text; });
    QObject::connect(&client, &ChatClient::publicMessage, &client, [this](const ChatMessage& m) {
        publicMessages << m;
        events << "public: " + QString::fromUtf8(m.Type + " " + m.Nickname + " " + m.Message);
    });
    // Every change of the online list, as the views see it.
    OnlineUsers* users = &client.onlineUsers();
    // Inserts, removes and resets all log the same "refresh", so a change that both removes and
    // inserts rows logs it twice.
    for (auto signal : {&OnlineUsers::rowsInserted, &OnlineUsers::rowsRemoved}) {
        QObject::connect(users, signal, &client, [this] { events << "refresh"; });
    }
    QObject::connect(users, &OnlineUsers::modelReset, &client, [this] { events << "refresh"; });
    QObject::connect(&client, &ChatClient::privateMessage, &client,
                     [this](const QByteArray& peer, const ChatMessage& m) {
                         events << "private: " + QString::fromUtf8(peer + " " + m.Message);
                     });
    QObject::connect(&client, &ChatClient::disconnected, &client,
                     [this] { events << "disconnected"; });
}

} // namespace bw::test
