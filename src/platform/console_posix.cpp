#include "platform/console.h"

namespace bw::platform {

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;

} // namespace bw::platform
