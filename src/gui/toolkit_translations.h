#pragma once

class QCoreApplication;
class QTranslator;

namespace bw::gui {

// Loads Qt's own Turkish texts (standard buttons such as "Tamam", the file
// dialog, the entries' context menus) from the compiled-in catalogue. Call
// once after the application exists and before the first window. Texts the
// launcher sets itself are not affected; the toolkit's own error texts
// (network, files) come out in Turkish too. The translator belongs to app.
// Returns nullptr, after one line on the standard log, when the catalogue
// cannot be loaded.
QTranslator* installToolkitTranslations(QCoreApplication& app);

} // namespace bw::gui
