#pragma once

#include <QString>

namespace bw {

// The characters that change the order in which the text around them is
// shown: the marks LRM, RLM and ALM, the embeddings and overrides, and the
// isolates.
bool isBidiControl(char16_t c);

// Text from outside (a nickname, a message, a server's notice) made safe to
// stand inside a line of our own: its bidirectional controls become blanks,
// and when it holds right-to-left letters or digits it is set in a first-
// strong isolate (FSI ... PDI), so it can reorder neither the time stamp nor
// the words around it. Left-to-right text comes back unchanged.
QString isolatedText(const QString& outside);

} // namespace bw
