/*
 * Starts the launcher. The log handler is installed first, so that Qt's own messages already go
 * through it. The metadata is set before the QApplication exists. Then come the translations and
 * two build properties, and control passes to StartGUI.
 */
#include "base/log.h"
#include "build_settings.h"
#include "gui/launcher_window.h"
#include "gui/toolkit_translations.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    bw::installLogHandler();
    // The fixed application metadata, given before the application exists.
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationName(QStringLiteral("launcher.exe"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(bw::build::kVersion));
    QApplication app(argc, argv);
    bw::gui::installToolkitTranslations(app);
    app.setProperty("buildNumber", 1);
    app.setProperty("releaseBuild", false);

    bw::gui::StartGUI(app);
    return 0;
}
