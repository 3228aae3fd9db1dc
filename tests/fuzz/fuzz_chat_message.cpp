// The chat message reader on arbitrary bytes. A message that reads must
// survive being written and read again unchanged.
#include "core/chat/chat_message.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto message =
        bw::readChatMessage(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!message) {
        return 0;
    }
    const QByteArray written = bw::writeChatMessage(*message);
    const auto again = bw::readChatMessage(written);
    if (!again || !(*again == *message)) {
        __builtin_trap();
    }
    return 0;
}
