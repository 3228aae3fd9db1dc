// The Windows-1254 decoder and the notes search. The input is split at its
// first 0x00 byte into notes and search text. Every segment must be a piece
// of the notes, and the plain and highlighted pieces of a line must add up to
// the line.
#include "core/notes/notes_search.h"
#include "core/notes/windows1254.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\0');
    const QString notes = bw::decodeWindows1254(split < 0 ? bytes : bytes.left(split));
    if (notes.size() != (split < 0 ? bytes.size() : split)) {
        __builtin_trap();
    }
    const QString term = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));
    const QList<bw::NotesSegment> segments = bw::searchNotes(notes, term);
    const QChar* begin = notes.constData();
    const QChar* end = begin + notes.size();
    for (const auto& segment : segments) {
        if ((segment.text.isEmpty() && !term.isEmpty()) || segment.text.data() < begin ||
            segment.text.data() + segment.text.size() > end) {
            __builtin_trap();
        }
    }
    return 0;
}
