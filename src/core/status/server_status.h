#pragma once

#include <QString>
#include <QtGlobal>

namespace bw {

// The 7-byte packet the probe sends to the login server.
inline constexpr char kProbePacket[] = {'\xAA', '\x55', '\x01', '\x11', '\x12', '\x55', '\xAA'};
inline constexpr int kProbeTimeoutMs = 3000;

// Connects to host:port within 3 seconds (name resolution included), sends the
// probe packet in one write and hangs up without reading. Blocks the calling
// thread; reasons for "closed" go to standard output.
bool checkServerStatus(const QString& host, qint64 port);

} // namespace bw
