#pragma once

#include "chat_service.h"

#include <QCommandLineParser>
#include <optional>

// The chat server's command-line options (--chat-users and its limits), kept
// together so that main() only adds and reads them.
void addChatOptions(QCommandLineParser& parser);
// The options as given; nullopt with the reason for a value that is not valid.
std::optional<ChatService::Options> chatOptions(const QCommandLineParser& parser, QString* error);
