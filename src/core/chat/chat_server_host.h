#pragma once

#include <QString>

namespace bw {

// The chat server's host (with its port when one is given), written once by
// the start-up task and read by the chat connection on another thread.
void setChatServerHost(const QString& host);
QString chatServerHost();

} // namespace bw
