// brambleway-cli chat: the public chat in a terminal. Logs in with the
// launcher's own connection, prints each received message as one line and
// sends each typed line ("/pm NAME text" sends a private message).

#include "commands.h"
#include "core/chat/chat_server_host.h"
#include "core/chat/chat_session.h"
#include "core/config/config.h"

#include <QDateTime>
#include <QFile>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace bw;

namespace {

std::atomic<bool> quitting = false;

// One line of output: control characters (line breaks, terminal escapes)
// become blanks so that a message can neither span lines nor drive the
// terminal.
void say(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f ||
            (c.unicode() >= 0x80 && c.unicode() < 0xa0)) {
            c = QLatin1Char(' ');
        }
    }
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString stamp(qint64 timestamp) {
    return QDateTime::fromSecsSinceEpoch(timestamp).toLocalTime().toString(
        QStringLiteral("[HH:mm] "));
}

QString body(const ChatMessage& m) {
    if (!m.ImageData.isEmpty()) {
        return QStringLiteral("[resim %1, %2 bayt Base64]")
            .arg(QString::fromUtf8(m.ImageFormat))
            .arg(m.ImageData.size());
    }
    return QString::fromUtf8(m.Message);
}

class TerminalSink : public ChatEventSink {
  public:
    std::shared_ptr<OnlineUsers> users = std::make_shared<OnlineUsers>();

    void showError(const QString& text) override {
        std::fprintf(stderr, "brambleway-cli: %s\n", text.toUtf8().constData());
    }
    void loggedIn() override {}
    void addSystemMessage(const QString& text) override {
        if (!quitting) { // closing on end of input is no lost connection
            say(QStringLiteral("* ") + text);
        }
    }
    void addPublicMessage(const ChatMessage& m) override {
        if (chatState().isUserBlocked(m.Nickname)) {
            return;
        }
        say(stamp(m.Timestamp) + QString::fromUtf8(m.Nickname) + QStringLiteral(": ") + body(m));
    }
    void refreshUserList() override {
        QStringList names;
        {
            std::lock_guard lock(chatState().userStatusMutex);
            for (const QByteArray& name : users->userListData) {
                names << QString::fromUtf8(name) + (chatState().userStatus.value(name)
                                                        ? QStringLiteral(" ✓")
                                                        : QString());
            }
        }
        say(QStringLiteral("* Aktif Kullanıcılar: ") + names.join(QStringLiteral(", ")));
    }
    bool deliverPrivateMessage(const QByteArray&, const ChatMessage& m) override {
        say(stamp(m.Timestamp) + QStringLiteral("(özel) ") + QString::fromUtf8(m.Nickname) +
            QStringLiteral(" → ") + QString::fromUtf8(m.Target) + QStringLiteral(": ") + body(m));
        return true;
    }
    void connectionEnded() override {
        std::fflush(stdout);
        std::_Exit(quitting ? 0 : 1);
    }
};

int usage() {
    std::fputs("usage: brambleway-cli chat --nick NAME [--password-file FILE] [--host HOST:PORT]\n",
               stderr);
    return 2;
}

} // namespace

int runChat(const QStringList& arguments) {
    QString nick;
    QString passwordFile;
    QString host;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (i + 1 >= arguments.size()) {
            return usage();
        }
        if (arg == QLatin1String("--nick")) {
            nick = arguments[++i];
        } else if (arg == QLatin1String("--password-file")) {
            passwordFile = arguments[++i];
        } else if (arg == QLatin1String("--host")) {
            host = arguments[++i];
        } else {
            return usage();
        }
    }
    nick = nick.trimmed();
    if (nick.isEmpty()) {
        return usage();
    }
    QByteArray password;
    if (!passwordFile.isEmpty()) {
        QFile file(passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "brambleway-cli: cannot read the password file: %s\n",
                         qUtf8Printable(file.errorString()));
            return 1;
        }
        password = file.readLine();
        while (password.endsWith('\n') || password.endsWith('\r')) {
            password.chop(1);
        }
    }
    if (host.isEmpty()) {
        const auto report = ReadReportConfig(QString::fromLatin1(kReportIni));
        if (!report) {
            std::fprintf(stderr, "brambleway-cli: %s\n",
                         report.error().message.toUtf8().constData());
            return 1;
        }
        host = report->chatServerHost;
    }
    setChatServerHost(host);

    auto sink = std::make_shared<TerminalSink>();
    startChatConnection(sink, nick.toUtf8(), password, sink->users);
    password.fill('\0');
    if (!chatState().chatConn()) {
        return 1;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        const QString text = QString::fromStdString(line).trimmed();
        if (text.isEmpty()) {
            continue;
        }
        const auto session = chatState().session();
        if (!session.chatConn) {
            break;
        }
        ChatMessage message;
        message.Nickname = session.userNickname;
        if (text.startsWith(QLatin1String("/pm "))) {
            const QString rest = text.mid(4).trimmed();
            const qsizetype space = rest.indexOf(QLatin1Char(' '));
            if (space <= 0 || rest.mid(space + 1).trimmed().isEmpty()) {
                std::fputs("brambleway-cli: /pm NAME MESSAGE\n", stderr);
                continue;
            }
            message.Type = "private_message";
            message.Target = rest.left(space).toUtf8();
            message.Message = rest.mid(space + 1).trimmed().toUtf8();
        } else {
            message.Type = "chat";
            message.Message = text.toUtf8();
        }
        if (auto sent = session.chatConn->send(message); !sent) {
            std::fprintf(stderr, "brambleway-cli: Mesaj gönderilemedi: %s\n",
                         sent.error().message.toUtf8().constData());
        }
    }
    quitting = true;
    closeChatConnection();
    // The receive task ends the process once it has seen the close.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
