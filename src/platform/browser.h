#pragma once

#include <QString>

namespace bw::platform {

// Opens an address in the user's default browser without waiting; a failure
// is ignored.
void openInBrowser(const QString& url);

} // namespace bw::platform
