#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace bw {

// The theme colour names that nicknames are coloured with, in order.
const QStringList& colorNamePalette();

// The colour name of a nickname: the sum of its code points (a byte that does
// not begin valid UTF-8 counts as U+FFFD) modulo the palette's length; the
// same nickname always gets the same colour.
QString getColorForNick(const QByteArray& nickname);

} // namespace bw
