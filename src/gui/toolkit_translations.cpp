/*
 * Loads Qt's Turkish catalogue from the application's resources and installs it application-wide.
 */
#include "gui/toolkit_translations.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QTranslator>

namespace bw::gui {

QTranslator* installToolkitTranslations(QCoreApplication& app) {
    // The translator is a child of app, so it lives as long as app. On a failed load it is deleted
    // at once.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/translations/qtbase_tr.qm"))) {
        delete translator;
        logLine(QStringLiteral("Qt'nin Türkçe metinleri yüklenemedi"));
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

} // namespace bw::gui
