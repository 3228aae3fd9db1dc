// brambleway-cli chat: the public chat in a terminal. Logs in with the
// launcher's own chat client, prints each received message as one line and
// sends each typed line ("/pm NAME text" sends a private message).

#include "commands.h"

#include "command_line.h"
#include "core/chat/chat_client.h"
#include "core/chat/outside_text.h"
#include "core/config/config.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

using namespace bw;

namespace {

// Characters that would let a message drive the terminal or reorder what
// is shown: controls (line breaks, escapes) and the bidirectional controls.
bool blankedInOutput(char16_t c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || // C0, DEL, C1
           isBidiControl(c);
}

// One line of output, every such character a blank.
void say(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        if (blankedInOutput(c.unicode())) {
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

// The typed lines on their way: every one is written to the socket before
// the command ends, and one that is not makes it fail.
struct Sending {
    int waiting = 0;     // lines handed to the chat client, not yet written
    bool failed = false; // a line was not sent
    bool inputEnded = false;
};

void notSent(Sending& sending, const QString& why) {
    std::fprintf(stderr, "brambleway-cli: Mesaj gönderilemedi: %s\n", why.toUtf8().constData());
    sending.failed = true;
}

// Sends one typed line; finished runs when the last line waited for is out.
void sendLine(ChatClient& chat, QObject* context, Sending& sending, const QString& text,
              const std::function<void()>& finished) {
    auto done = [&sending, finished](const Result<void>& written) {
        --sending.waiting;
        if (!written) {
            notSent(sending, written.error().message);
        }
        finished();
    };
    bool started = false;
    if (text.startsWith(QLatin1String("/pm "))) {
        const QString rest = text.mid(4).trimmed();
        const qsizetype space = rest.indexOf(QLatin1Char(' '));
        if (space <= 0 || rest.mid(space + 1).trimmed().isEmpty()) {
            std::fputs("brambleway-cli: /pm NAME MESSAGE\n", stderr);
            return;
        }
        started = chat.sendPrivateText(rest.left(space).toUtf8(), rest.mid(space + 1).trimmed(),
                                       context, done);
    } else {
        started = chat.sendPublicText(text, context, done);
    }
    if (started) {
        ++sending.waiting;
    } else {
        notSent(sending, QStringLiteral("bağlantı kapalı"));
    }
}

} // namespace

int runChat(const QStringList& arguments) {
    const QString command = QStringLiteral("chat");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The public chat in a terminal: each line typed is sent, \"/pm NAME "
                       "MESSAGE\" sends a private message."));
    const QCommandLineOption nickOption(QStringLiteral("nick"), QStringLiteral("Nickname."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption passwordOption(
        QStringLiteral("password-file"), QStringLiteral("File whose first line is the password."),
        QStringLiteral("FILE"));
    const QCommandLineOption hostOption(
        QStringLiteral("host"),
        QStringLiteral("Chat server (default: the host of report.ini's [Report] BaseURL)."),
        QStringLiteral("HOST:PORT"));
    parser.addOptions({nickOption, passwordOption, hostOption});
    if (const auto exit = bw::tools::parseArguments(parser, arguments, command)) {
        return *exit;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return bw::tools::usageError(
            parser,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()),
            command);
    }
    const QString nick = parser.value(nickOption).trimmed();
    if (nick.isEmpty()) {
        return bw::tools::usageError(parser, QStringLiteral("--nick NAME is required"), command);
    }
    const QString passwordFile = parser.value(passwordOption);
    QString host = parser.value(hostOption);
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
        const auto report =
            ReadReportConfig(GameFolder(QDir::currentPath()), QString::fromLatin1(kReportIni));
        if (!report) {
            std::fprintf(stderr, "brambleway-cli: %s\n",
                         report.error().message.toUtf8().constData());
            return 1;
        }
        host = report->chatServerHost;
    }

    ChatClient chat;
    chat.setChatServerHost(host);
    Sending sending;
    // At the end of the input, once every line is written: close, and fail
    // when a line was not sent.
    auto finishWhenSent = [&chat, &sending] {
        if (sending.inputEnded && sending.waiting == 0) {
            chat.closeChatConnection();
            QCoreApplication::exit(sending.failed ? 1 : 0);
        }
    };

    QObject::connect(&chat, &ChatClient::loginFailed, [](const QString& text) {
        std::fprintf(stderr, "brambleway-cli: %s\n", text.toUtf8().constData());
        QCoreApplication::exit(1);
    });
    QObject::connect(&chat, &ChatClient::systemMessage, [&sending](const QString& text) {
        if (!sending.inputEnded) {
            say(QStringLiteral("* ") + text);
        }
    });
    QObject::connect(&chat, &ChatClient::publicMessage, [&chat](const ChatMessage& m) {
        if (!chat.dropsMessagesFrom(m.Nickname)) {
            say(stamp(m.Timestamp) + QString::fromUtf8(m.Nickname) + QStringLiteral(": ") +
                body(m));
        }
    });
    auto sayUsers = [&chat] {
        QStringList names;
        for (const QByteArray& name : chat.userListData()) {
            names << QString::fromUtf8(name) +
                         (chat.userStatus().value(name) ? QStringLiteral(" ✓") : QString());
        }
        say(QStringLiteral("* Aktif Kullanıcılar: ") + names.join(QStringLiteral(", ")));
    };
    OnlineUsers& users = chat.onlineUsers();
    QObject::connect(&users, &OnlineUsers::rowsInserted, sayUsers);
    QObject::connect(&users, &OnlineUsers::rowsRemoved, sayUsers);
    QObject::connect(&users, &OnlineUsers::modelReset, sayUsers);
    QObject::connect(&chat, &ChatClient::privateMessage,
                     [](const QByteArray&, const ChatMessage& m) {
                         say(stamp(m.Timestamp) + QStringLiteral("(özel) ") +
                             QString::fromUtf8(m.Nickname) + QStringLiteral(" → ") +
                             QString::fromUtf8(m.Target) + QStringLiteral(": ") + body(m));
                     });
    // Lines still on their way have been reported as not sent by now.
    QObject::connect(&chat, &ChatClient::disconnected, [&sending] {
        QCoreApplication::exit(sending.inputEnded && !sending.failed ? 0 : 1);
    });

    // Standard input is read on a thread of its own (a console cannot be
    // waited on by the event loop everywhere); each line is handed to the
    // event loop, in order.
    QObject lines;
    QThread* reader = QThread::create([&lines, &chat, &sending, &finishWhenSent] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromStdString(line).trimmed();
            if (!text.isEmpty()) {
                QMetaObject::invokeMethod(
                    &lines,
                    [&lines, &chat, &sending, &finishWhenSent, text] {
                        sendLine(chat, &lines, sending, text, finishWhenSent);
                    },
                    Qt::QueuedConnection);
            }
        }
        QMetaObject::invokeMethod(
            &lines,
            [&sending, &finishWhenSent] {
                sending.inputEnded = true;
                finishWhenSent();
            },
            Qt::QueuedConnection);
    });
    // Typed lines wait until the login is through.
    QObject::connect(&chat, &ChatClient::loggedIn, reader, [reader] { reader->start(); });

    QMetaObject::invokeMethod(
        &chat,
        [&chat, &password, nick] {
            chat.startChatConnection(nick.toUtf8(), password);
            password.fill('\0');
        },
        Qt::QueuedConnection);
    const int code = QCoreApplication::exec();
    std::fflush(stdout);
    if (reader->isRunning()) {
        // The reader is blocked in a read of the terminal that nothing can
        // interrupt portably; the process ends around it.
        std::fflush(stderr);
        std::_Exit(code);
    }
    reader->wait();
    delete reader;
    return code;
}
