/*
 * Tests countImageNames, which counts the lines of a process listing whose first field equals an
 * image name in any letter case. One test uses a recorded tasklist output from the fixtures
 * folder; the other uses small hand-made listings with tabs, CRLF endings, blank lines and a
 * missing final line feed.
 */
#include "core/game/game_clients.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace bw;

namespace {

QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(BW_FIXTURES_DIR "/") + QString::fromLatin1(name));
    // A fixture that cannot be opened gives an empty array, which the caller asserts against.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(CountImageNames, RealTasklistListing) {
    const QByteArray listing = fixture("tasklist-windows.txt");
    ASSERT_FALSE(listing.isEmpty());
    const struct {
        const char* name;
        int count;
    } cases[] = {
        // "Quill Helper.exe" is known by its first word, in any letter case.
        {"Quill.exe", 3}, {"QUILL.EXE", 3},    {"QuillPlus.exe", 1}, {"Quill", 1},
        {"quill", 1},     {"launcher.exe", 1}, {"Quill.exe.old", 1}, {"uill.exe", 0},
        {"Quill.ex", 0},  {"Helper.exe", 0},   {"tasklist.exe", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countImageNames(listing, QString::fromLatin1(c.name)), c.count) << c.name;
    }
}

// Only a whole first field counts. A name that is a prefix or suffix of another, or that has extra
// text before it, gives 0, and so does an empty name.
TEST(CountImageNames, FieldsAndLines) {
    const struct {
        const char* listing;
        const char* name;
        int count;
    } cases[] = {
        {"Quill.exe 1\nquill.exe 2\nQUILL.EXE 3\n", "Quill.exe", 3},
        {"\tQuill.exe\t12\r\n  Quill.exe\r\n\r\n   \n", "quill.exe", 2},
        {"Quill.exe\n", "Quill.exe", 1},
        {"Quill.exe", "Quill.exe", 1},
        {"xQuill.exe 1\nQuill.exe.bak 2\nQuillPlus.exe 3\n", "Quill.exe", 0},
        {"", "Quill.exe", 0},
        {"Quill.exe 1\n", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countImageNames(c.listing, QString::fromLatin1(c.name)), c.count)
            << c.listing << " / " << c.name;
    }
}

} // namespace
