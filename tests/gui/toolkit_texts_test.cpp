/*
 * Checks that Qt's stock widgets show Turkish texts once the toolkit translator is installed on
 * the running application. A message box, Qt's widget-based file dialog and a line edit's standard
 * context menu are built after installation. Their buttons, labels and menu entries are found
 * through Qt's own object names and compared with the expected Turkish strings.
 */
#include "gui/toolkit_translations.h"
#include "test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(ToolkitTexts, StandardDialogsAndMenusAreTurkish) {
    // Loaded as the launcher's main does, from the compiled-in catalogue.
    std::unique_ptr<QTranslator> translator(bw::gui::installToolkitTranslations(*qApp));
    // A null translator means the catalogue did not load, and every text below would stay in Qt's
    // English, so the test stops here instead of reporting each text on its own.
    ASSERT_NE(translator, nullptr);

    // The "Uyarı" box of the updater window.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Uyarı"),
                    QStringLiteral("Maksimum oyun sayısına (4) ulaşıldı."), QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("Tamam"));

    // The picture picker: Qt's own file dialog (no native one offscreen).
    QFileDialog picker;
    picker.setFileMode(QFileDialog::ExistingFile);
    // With no native dialog in play, the widget dialog exists with its named child labels, button
    // box and type combo, so findChild can reach them.
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.show();
    QStringList pickerTexts;
    // These are Qt's object names for the widget dialog's three labels. A missing label fails the
    // test with its name in the message.
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto* label = picker.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        pickerTexts << label->text();
    }
    auto* buttons = picker.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    // With no name filters set, item 0 of the type combo is the dialog's default filter, so its
    // translation is checked too.
    pickerTexts << buttons->button(QDialogButtonBox::Open)->text()
                << buttons->button(QDialogButtonBox::Cancel)->text()
                << picker.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->itemText(0);
    EXPECT_EQ(pickerTexts, QStringList({"Arama konumu:", "Dosya a&dı:", "Dosyaların türü:", "&Aç",
                                        "İptal", "Tüm Dosyalar (*)"}))
        << qPrintable(pickerTexts.join(QLatin1Char('|')));

    // An entry's context menu.
    QLineEdit entry(QStringLiteral("metin"));
    std::unique_ptr<QMenu> menu(entry.createStandardContextMenu());
    QStringList menuTexts;
    // Separators carry no text and are skipped, which leaves the seven commands in menu order.
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            // An action's shortcut follows a tab in its text, so only the part before the first
            // tab is compared; the ampersands stay because they mark mnemonics.
            menuTexts << action->text().section(QLatin1Char('\t'), 0, 0);
        }
    }
    EXPECT_EQ(menuTexts, QStringList({"&Geri al", "&Yinele", "Ke&s", "&Kopyala", "Ya&pıştır", "Sil",
                                      "Tümünü Seç"}))
        << qPrintable(menuTexts.join(QLatin1Char('|')));
}

} // namespace
