#pragma once

#include <QByteArrayView>
#include <QString>

namespace bw {

// Decodes Windows-1254 (Turkish) text: every byte becomes one character. The
// seven bytes the code page leaves undefined (81, 8D, 8E, 8F, 90, 9D, 9E)
// become U+FFFD.
QString decodeWindows1254(QByteArrayView bytes);

} // namespace bw
