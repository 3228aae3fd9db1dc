#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QByteArrayView>

namespace bw {

// Standard Base64 (RFC 4648, "+" and "/"): "=" padding required, carriage
// returns and line feeds skipped, anything else outside the alphabet fails.
Result<QByteArray> decodeBase64Strict(QByteArrayView text);

} // namespace bw
