#pragma once

#include <QByteArray>

namespace bw::test {

// One text frame as a client sends it from a raw socket: masked, with a zero
// mask, which leaves the payload as it is.
inline QByteArray maskedTextFrame(const QByteArray& payload) {
    QByteArray frame(1, char(0x81));
    const quint64 size = quint64(payload.size());
    if (size < 126) {
        frame.append(char(0x80 | size));
    } else if (size <= 0xFFFF) {
        frame.append(char(0x80 | 126)).append(char(size >> 8)).append(char(size & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.append(char((size >> shift) & 0xFF));
        }
    }
    frame.append(4, '\0');
    return frame + payload;
}

} // namespace bw::test
