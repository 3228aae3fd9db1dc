#include "base/log.h"
#include "build_settings.h"
#include "gui/launcher_window.h"
#include "gui/toolkit_translations.h"
#include "platform/replace_file.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

int main(int argc, char* argv[]) {
    bw::installLogHandler();
    // The fixed application metadata, given before the application exists.
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationName(QStringLiteral("launcher.exe"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(bw::build::kVersion));
    QApplication app(argc, argv);
    // A launcher.exe an update replaced while it ran is left aside until now.
    bw::platform::removeAsideFiles(QStringLiteral("."));
    bw::gui::installToolkitTranslations(app);
    app.setProperty("buildNumber", 1);
    app.setProperty("releaseBuild", false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Icon.png")));

    QImageReader iconReader(QStringLiteral("launcher.ico"));
    const QImage icon = iconReader.read();
    if (icon.isNull()) {
        bw::logLine(QStringLiteral("İkon yüklenemedi: ") + iconReader.errorString());
    } else {
        QApplication::setWindowIcon(QPixmap::fromImage(icon));
    }

    bw::gui::StartGUI(app);
    return 0;
}
