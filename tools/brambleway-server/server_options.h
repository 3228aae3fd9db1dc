#pragma once

#include "chat_service.h"
#include "http_service.h"

#include <QCommandLineParser>
#include <optional>

namespace bw::server {

// The command-line options of the chat server (--chat-users and its limits)
// and of the HTTP server (its limits), kept together so that main() only
// adds and reads them.
void addChatOptions(QCommandLineParser& parser);
void addHttpOptions(QCommandLineParser& parser);
// The options as given; nullopt with the reason for a value that is not valid.
std::optional<ChatService::Options> chatOptions(const QCommandLineParser& parser, QString* error);
std::optional<HttpService::Limits> httpLimits(const QCommandLineParser& parser, QString* error);

} // namespace bw::server
