#pragma once

#include "base/error.h"

#include <QString>
#include <chrono>

namespace bw {

// One overall time-out per notes fetch: connection, redirects, headers and
// the whole body.
inline constexpr std::chrono::milliseconds kNotesFetchTimeout{5000};

// The update notes: content base URL + "/updatenotes.txt".
Result<QString> fetchUpdateNotes(const QString& baseUrl);
// The beginner notes: content base URL + "/oynanis.txt".
Result<QString> fetchOynanisNotes(const QString& baseUrl);

// GET of one notes file, decoded from Windows-1254. Redirects are followed;
// any final status but 200 gives "sunucu %d döndü"; other failures give the
// HTTP client's own error text. Keeps no state and may be called from any
// thread; the calling thread waits in a local event loop that leaves user
// input alone, so a window on the GUI thread still repaints.
Result<QString> fetchNotesFile(const QString& url,
                               std::chrono::milliseconds timeout = kNotesFetchTimeout);

} // namespace bw
