/*
 * Hands the address to QDesktopServices and ignores whether it succeeded.
 */
#include "platform/browser.h"

#include <QDesktopServices>
#include <QUrl>

namespace bw::platform {

void openInBrowser(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

} // namespace bw::platform
