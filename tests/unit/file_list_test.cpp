/*
 * Tests the update file list and the helpers around it. parseFileList reads a JSON object into
 * FileEntry records, or returns an error whose message the player sees, so both the read values
 * and the exact error texts with byte positions are checked. gamePath checks a path from the list
 * against the game folder and normalizes it. computeFileHash gives a file's SHA-256 as lower-case
 * hex. generateFileList builds a list from a folder, and its writeFileList output is fed back
 * through parseFileList to check the round trip.
 */
#include "core/update/file_hash.h"
#include "core/update/file_list.h"
#include "core/update/game_path.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <gtest/gtest.h>

using namespace bw;

namespace {

// Keys match in any letter case. A null value reads as an empty text, a null entry as an entry
// with an empty path, and an unknown key such as version is skipped together with everything
// nested under it.
TEST(FileList, ReadsKeysWithoutRegardToCaseAndIgnoresUnknownOnes) {
    const auto list = parseFileList(R"({"FILES": [
        {"Name": "Harita", "PATH": "data\\a.map", "uRl": "http://h/a", "SHA256": "AB", "size": 5},
        {"name": null, "path": "b"},
        null
      ], "version": {"x": [1, 2]}})");
    ASSERT_TRUE(list) << qPrintable(list.error().message);
    ASSERT_EQ(list->files.size(), 3);
    const FileEntry& a = list->files[0];
    EXPECT_EQ(a.name, "Harita");
    EXPECT_EQ(a.path, "data\\a.map");
    EXPECT_EQ(a.url, "http://h/a");
    EXPECT_EQ(a.sha256, "AB");
    EXPECT_EQ(list->files[1].name, "");
    EXPECT_EQ(list->files[1].path, "b");
    EXPECT_EQ(list->files[2].path, "");
}

TEST(FileList, EmptyOrAbsentFilesGiveAnEmptyList) {
    // A missing or null files key, and a document that is only null, each give a list with no
    // entries rather than an error.
    for (const char* json : {R"({"files": []})", "{}", R"({"files": null})", " null "}) {
        const auto list = parseFileList(json);
        ASSERT_TRUE(list) << json;
        EXPECT_TRUE(list->files.isEmpty()) << json;
    }
}

// The result is an error if the input is not exactly one JSON object, if files is not an array of
// objects, or if a known field holds anything but a text or null.
TEST(FileList, AnyWrongTypeOrBrokenJsonMakesTheListUnreadable) {
    const char* cases[] = {
        "",
        "<html><body>404 Not Found</body></html>",
        R"({"files": [{"name": "a", "path": "a"})", // cut short
        R"({"files": []} {"files": []})",           // two values
        R"([])",
        R"("files")",
        R"({"files": {}})",
        R"({"files": "a"})",
        R"({"files": [1]})",
        R"({"files": [{"name": 1}]})",
        R"({"files": [{"path": ["a"]}]})",
        R"({"files": [{"url": true}]})",
        R"({"files": [{"SHA256": {}}]})",
    };
    for (const char* json : cases) {
        EXPECT_FALSE(parseFileList(json)) << json;
    }
}

// The list is read in one pass without a JSON document: escapes, numbers
// and nesting of values it skips are still checked.
TEST(FileList, OnePassReaderFollowsJson) {
    // Values that are skipped are still fully checked: signed numbers with fraction and exponent,
    // literals, nested containers and every simple escape. The unused key shows that a lone
    // surrogate escape inside a skipped text does not fail the list.
    const auto list = parseFileList(
        R"( {"x": [1, -0.5e+3, 0, true, false, null, {"y": {"z": []}}, "\"\\\/\b\f\n\r\t"],)"
        R"( "files": [{"name": "a\u00e7\ud83d\ude00\u0131", "path": "p\\q", "name": "b"}],)"
        R"( "unused": "\ud800x"} )");
    ASSERT_TRUE(list) << qPrintable(list.error().message);
    ASSERT_EQ(list->files.size(), 1);
    EXPECT_EQ(list->files[0].name, "b"); // the later of two equal keys
    EXPECT_EQ(list->files[0].path, "p\\q");
    const auto escaped = parseFileList(R"({"files": [{"name": "a\u00e7\ud83d\ude00\u0131"}]})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->files[0].name, QString::fromUtf8("aç\xF0\x9F\x98\x80ı"));

    // Each of these breaks the JSON grammar: a trailing comma, a leading zero, a bare dot or
    // minus, an unknown or short escape, a raw control byte, a bad literal, a missing colon,
    // single quotes, an unclosed object, and 100000 open brackets at top level and inside an
    // object.
    const QByteArray broken[] = {
        R"({"files": [],})",
        R"({"files": [01]})",
        R"({"files": [1.]})",
        R"({"files": [-]})",
        R"({"a": "\q"})",
        R"({"a": "\u12"})",
        "{\"a\": \"\x01\"}",
        R"({"a": tru})",
        R"({"a" 1})",
        R"({"files": [{"name": "a",}]})",
        R"({'files': []})",
        R"({"files": [] )",
        QByteArray(100000, '['),
        "{\"x\":" + QByteArray(100000, '['),
    };
    for (const QByteArray& json : broken) {
        EXPECT_FALSE(parseFileList(json)) << json.left(60).constData();
    }
}

// What an operator's list may hold at the edges of the reader: keys in other
// letter case or with letters that fold onto ASCII ones, nesting at and past
// the limit, and the texts the player sees for a list that cannot be read.
TEST(FileList, KeysNestingAndErrorTexts) {
    // nest(3, "1") gives [[[1]]]: depth brackets on each side of inner.
    const auto nest = [](int depth, const QByteArray& inner = {}) {
        return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
    };
    struct Case {
        const char* name;
        QByteArray json;
        QString error; // empty: read
        qsizetype files = 0;
        QString path = {};
    };
    // Positions are zero-based byte offsets. {"x": fills bytes 0 to 4, so with 512 brackets the
    // last one sits at 5 + 511 = 516 and is refused as the 513th level. At top level the 513th
    // bracket is at 512, and exactly 512 top-level brackets nest fine but then fail for not being
    // an object. Other positions point at the offending byte after whitespace, for example 13 for
    // the x after {"files":[]} and a space, or at the end when the input runs out.
    const Case cases[] = {
        {"mixed case", R"({"FiLeS":[{"PATH":"a"}]})", {}, 1, "a"},
        {"long s for s", "{\"file\xC5\xBF\":[{\"pat\\u0068\":\"a\"}]}", {}, 1, "a"},
        {"dotted capital I is no i", "{\"F\xC4\xB0LES\":[{\"path\":\"a\"}]}", {}, 0},
        {"dotless i is no i", "{\"f\xC4\xB1les\":[{\"path\":\"a\"}]}", {}, 0},
        {"invalid byte in a key", "{\"files\":[{\"path\xFF\":\"a\"}]}", {}, 1, ""},
        {"longer key", R"({"files":[{"paths":"a"}]})", {}, 1, ""},
        {"nesting at the limit", "{\"x\":" + nest(511, "1") + "}", {}, 0},
        {"nesting past the limit", "{\"x\":" + nest(512, "1") + "}",
         "iç içe yapı çok derin (konum 516)"},
        {"nesting at the limit, top level", nest(512, "1"),
         "dosya listesi bir JSON nesnesi olmalı"},
        {"nesting past the limit, top level", nest(513, "1"), "iç içe yapı çok derin (konum 512)"},
        {"nesting past the limit, empty", nest(513), "iç içe yapı çok derin (konum 512)"},
        {"empty", "", "boş yanıt (konum 0)"},
        {"not an object", "[]", "dosya listesi bir JSON nesnesi olmalı"},
        {"files not an array, key as sent", R"({"FILES":{}})", "\"FILES\" bir dizi olmalı"},
        {"entry not an object", R"({"files":[{},1]})", "files[1] bir nesne olmalı"},
        {"field not a text, key as sent", R"({"files":[{"Name":1}]})",
         "\"files[0].Name\" bir metin olmalı"},
        {"more after the value", R"({"files":[]} x)",
         "JSON değerinden sonra fazla veri (konum 13)"},
        {"bad word", R"({"a":tru})", "geçersiz değer (konum 5)"},
        {"value missing", R"({"a":)", "değer bitmeden yanıt bitti (konum 5)"},
        {"string cut off", R"({"a":"b)", "metin bitmeden yanıt bitti (konum 7)"},
        {"bad number", R"({"a":01})", "geçersiz sayı (konum 5)"},
        {"colon expected", R"({"a" 1})", "':' bekleniyordu (konum 5)"},
        {"comma or brace expected", R"({"a":1 "b":2})", "'}' bekleniyordu (konum 7)"},
        {"key expected", R"({"a":1,})", "metin bekleniyordu (konum 7)"},
        {"bad escape", R"({"a":"\q"})", "geçersiz kaçış (konum 8)"},
    };
    // Key matching treats U+017F (long s), raw or escaped, as s, but treats neither U+0130 nor
    // U+0131 as i. A key with an invalid byte or an extra letter is simply unknown, so its entry
    // is kept with an empty path.
    for (const Case& c : cases) {
        const auto list = parseFileList(c.json);
        if (!c.error.isEmpty()) {
            ASSERT_FALSE(list) << c.name;
            EXPECT_EQ(list.error().message, c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(list) << c.name << ": " << qPrintable(list.error().message);
        ASSERT_EQ(list->files.size(), c.files) << c.name;
        if (c.files > 0) {
            EXPECT_EQ(list->files[0].path, c.path) << c.name;
        }
    }
    // The keys inside DELTA follow the same rules. The raw long-s key sets the delta's size to 3,
    // and the escaped one on the entry sets the entry's own size to 5, so neither size overwrites
    // the other.
    const auto delta = parseFileList("{\"files\":[{\"DELTA\":{\"URL\":\"u\",\"SHA256\":\"h\","
                                     "\"\xC5\xBFize\":3},\"\\u017Fize\":5}]}");
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->files[0].size, 5);
    ASSERT_TRUE(delta->files[0].delta);
    EXPECT_EQ(delta->files[0].delta->size, 3);
}

// Accepted paths come back with forward slashes, with empty and . segments dropped and with ..
// resolved.
TEST(GamePath, RefusesPathsThatLeaveTheGameFolder) {
    // These are refused: any escape upward, even one found only after resolving; absolute, UNC,
    // device and drive forms; reserved device names with or without an extension; segments ending
    // in a dot or a space; and the launcher's temporary suffixes in any letter case.
    const char* refused[] = {
        "../x",
        "..\\x",
        "a/../../x",
        "a\\..\\..\\x",
        "..",
        "/etc/passwd",
        "\\x",
        "//srv/s/x",
        "\\\\srv\\s\\x",
        "\\\\?\\C:\\x",
        "C:x",
        "c:/x",
        "C:\\x",
        "Z:",
        "./../x",
        "a/./../..",
        // Names Windows treats specially, refused on every platform.
        "CON",
        "con.txt",
        "a/NUL.txt",
        "Aux",
        "prn.x.y",
        "COM1",
        "lpt9.log",
        "COM\u00b9",
        "CONOUT$",
        "b.",
        "a /b",
        "a\\b ",
        "..a/b..",
        // The launcher's own temporary files.
        "x.bwpart",
        "d/x.BwPart.meta",
    };
    for (const char* path : refused) {
        const auto result = gamePath(QString::fromUtf8(path));
        EXPECT_FALSE(result) << path << " -> " << qPrintable(result.value_or(QString()));
    }
    // a/../b.txt stays inside the folder and resolves to b.txt. Names that only begin like a
    // device name, and COM10 or com0, are not reserved. A dot that is part of a name is kept.
    const std::pair<const char*, const char*> accepted[] = {
        {"a.txt", "a.txt"},      {"data\\maps\\a.map", "data/maps/a.map"},
        {"a/../b.txt", "b.txt"}, {"./a//b", "a/b"},
        {"..a/b", "..a/b"},      {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10"},      {"com0.txt", "com0.txt"},
        {"nul_x", "nul_x"},      {".hidden", ".hidden"},
    };
    EXPECT_FALSE(gamePath(QStringLiteral("a") + QChar(0) + QStringLiteral("b.txt")));
    for (const auto& [path, local] : accepted) {
        const auto result = gamePath(QString::fromUtf8(path));
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(*result, local) << path;
    }
}

// An empty string is the result for a missing path and for a directory. The first two digests are
// the standard SHA-256 values for "abc" and for empty input.
TEST(FileHash, DigestOfContentEmptyWhenUnreadable) {
    test::TempGameFolder folder;
    folder.write("abc.txt", "abc");
    folder.write("empty", "");
    QByteArray big(3 * (1 << 20) + 17, 'x'); // crosses read chunks
    folder.write("big.bin", big);
    QDir().mkdir(folder.filePath("folder"));

    EXPECT_EQ(computeFileHash(folder.filePath("abc.txt")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(computeFileHash(folder.filePath("empty")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(
        computeFileHash(folder.filePath("big.bin")),
        QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(computeFileHash(folder.filePath("missing")), "");
    EXPECT_EQ(computeFileHash(folder.filePath("folder")), "");
}

// Entries are sorted by path in code-point order, so B/... comes before a/.... Each entry's name
// equals its path, and the URL is the base followed by the path with the space percent-encoded.
// filelist.json is left out because it is passed as an exclusion.
TEST(FileList, GeneratedListUsesForwardSlashesLowerCaseDigestsAndStableOrder) {
    test::TempGameFolder folder;
    folder.write("b.txt", "b");
    // "B" sorts before "a"; folders differ in more than letter case, which
    // Windows does not tell apart.
    folder.write("B/z y.dat", "z");
    folder.write("a/c.txt", "abc");
    folder.write("filelist.json", "{}");

    const auto list = generateFileList(folder.path(), "http://127.0.0.1:1/update/",
                                       {QStringLiteral("filelist.json")});
    ASSERT_TRUE(list);
    QStringList paths;
    for (const FileEntry& entry : list->files) {
        paths << entry.path;
        EXPECT_EQ(entry.name, entry.path);
        EXPECT_EQ(entry.sha256, computeFileHash(folder.filePath(entry.path)));
        EXPECT_EQ(entry.sha256, entry.sha256.toLower());
    }
    EXPECT_EQ(paths, QStringList({"B/z y.dat", "a/c.txt", "b.txt"}));
    EXPECT_EQ(list->files[0].url, "http://127.0.0.1:1/update/B/z%20y.dat");

    // What is written reads back as the same list.
    const auto again = parseFileList(writeFileList(*list));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->files.size(), 3);
    EXPECT_EQ(again->files[1].url, list->files[1].url);
    EXPECT_EQ(again->files[1].sha256, list->files[1].sha256);
}

} // namespace
