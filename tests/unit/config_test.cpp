/*
 * Checks the INI reader against a table of dialect cases and the integer parser against numbers in
 * several bases. It then writes launcher.ini and report.ini into a fresh temporary game folder and
 * reads them through the config readers. Results are compared with the exact values or the exact
 * error messages each reader returns. Section and key letter case matters for the server and file
 * list readers, but not for the Report and Bad readers.
 */
#include "core/config/config.h"
#include "core/config/ini_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace bw;

namespace {

// One dialect case: the text, the name mode, and the section and key to look up.
struct IniCase {
    const char* name;
    QByteArray text;
    IniFile::Names names;
    const char* section;
    const char* key;
    const char* expected; // nullptr: the read must fail
};

// A value-parameterized fixture, so each IniCase runs as its own named test.
class IniDialect : public testing::TestWithParam<IniCase> {};

TEST_P(IniDialect, ReadsValue) {
    const IniCase& c = GetParam();
    const auto ini = IniFile::parse(c.text, c.names);
    // A null expectation only checks that parsing failed. A missing key or section reads as "",
    // not as a failure.
    if (!c.expected) {
        EXPECT_FALSE(ini.has_value());
        return;
    }
    ASSERT_TRUE(ini.has_value()) << qPrintable(ini.error().message);
    EXPECT_EQ(ini->value(QString::fromUtf8(c.section), QString::fromUtf8(c.key)),
              QString::fromUtf8(c.expected));
}

// The two name modes. Folding lower-cases names on both sides, so "Report" finds [REPORT].
constexpr auto Sensitive = IniFile::Names::CaseSensitive;
constexpr auto Fold = IniFile::Names::FoldToLower;

// The lambda names each test after its case, so case names must stay valid test identifiers. The
// cases show the rules. Only the first separator splits a line. A # or ; ends a value even without
// a space before it. Matching quotes are removed and unmatched ones are kept. A trailing backslash
// joins the next line without its leading spaces. A line without a separator, an empty key and an
// unclosed section each fail the parse.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniDialect,
    testing::Values(
        IniCase{"bom", "\xEF\xBB\xBF[S]\nk=v\n", Sensitive, "S", "k", "v"},
        IniCase{"colon", "[S]\nk : v\n", Sensitive, "S", "k", "v"},
        IniCase{"firstSeparatorWins", "[S]\nk=a:b\n", Sensitive, "S", "k", "a:b"},
        IniCase{"comments", "# c\n; c\n  # c\n[S]\n\nk=v\n", Sensitive, "S", "k", "v"},
        IniCase{"inlineHash", "[S]\nu=http://h/p#frag\n", Sensitive, "S", "u", "http://h/p"},
        IniCase{"inlineSemicolon", "[S]\nu = a;b ; c\n", Sensitive, "S", "u", "a"},
        IniCase{"doubleQuotes", "[S]\nk=\"  spaced \"\n", Sensitive, "S", "k", "  spaced "},
        IniCase{"singleQuotes", "[S]\nk='x'\n", Sensitive, "S", "k", "x"},
        IniCase{"unmatchedQuotes", "[S]\nk=\"x'\n", Sensitive, "S", "k", "\"x'"},
        IniCase{"continuation", "[S]\nk=ab\\\n  cd\n", Sensitive, "S", "k", "abcd"},
        IniCase{"crlf", "[S]\r\nk=v\r\n", Sensitive, "S", "k", "v"},
        IniCase{"sectionTrimmed", "[  S  ]\nk=v\n", Sensitive, "S", "k", "v"},
        IniCase{"missingKey", "[S]\nk=v\n", Sensitive, "S", "x", ""},
        IniCase{"missingSection", "[S]\nk=v\n", Sensitive, "T", "k", ""},
        IniCase{"caseSensitive", "[s]\nK=v\n", Sensitive, "S", "K", ""},
        IniCase{"caseFolded", "[report]\nbaseurl=v\n", Fold, "Report", "BaseURL", "v"},
        IniCase{"caseFoldedUpper", "[REPORT]\nBASEURL=v\n", Fold, "Report", "BaseURL", "v"},
        IniCase{"singleWordFails", "[S]\nk=v\nword\n", Sensitive, "S", "k", nullptr},
        IniCase{"emptyKeyFails", "[S]\n=v\n", Sensitive, "S", "k", nullptr},
        IniCase{"unclosedSectionFails", "[S\nk=v\n", Sensitive, "S", "k", nullptr}),
    [](const auto& info) { return info.param.name; });

// A number to parse, with nullopt where parsing must fail.
struct PortCase {
    const char* text;
    std::optional<qint64> value;
};

TEST(PortParse, AutomaticBase) {
    // The base comes from the prefix. "0x3AFC" is 3·4096 + 10·256 + 15·16 + 12 = 15100. A bare
    // leading zero means octal, so "015100" is 6720 and "08000" fails on its 8. Signs are allowed,
    // but spaces, trailing letters and values beyond qint64 are refused.
    const PortCase cases[] = {
        {"15100", 15100},
        {"0x3AFC", 15100},
        {"0X3afc", 15100},
        {"015100", 6720},
        {"0o17", 15},
        {"0b101", 5},
        {"-12", -12},
        {"+7", 7},
        {"0", 0},
        {"08000", {}},
        {"abc", {}},
        {"", {}},
        {"0x", {}},
        {"12a", {}},
        {" 1", {}},
        {"99999999999999999999", {}},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIntegerAutoBase(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

// Each test gets its own temporary game folder, so files written in one test never reach another.
class ConfigFiles : public testing::Test {
  protected:
    test::TempGameFolder folder;
};

TEST_F(ConfigFiles, ReadServerConfig) {
    // The port goes through the automatic base, so 0x3AFC reads as 15100.
    folder.write("launcher.ini", "[LOGIN_SERVER]\nIP_0 = 10.0.0.5\nPort_0 = 0x3AFC\n");
    const auto address = readServerConfig(folder.gameFolder(), "launcher.ini");
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->host, "10.0.0.5");
    EXPECT_EQ(address->port, 15100);

    // A lower-case section, a port that does not parse and a missing IP all give the same
    // not-found message.
    const std::pair<QByteArray, QString> failures[] = {
        {"[login_server]\nIP_0=h\nPort_0=1\n", "IP_0 veya Port_0 bulunamadı"},
        {"[LOGIN_SERVER]\nIP_0=h\nPort_0=08000\n", "IP_0 veya Port_0 bulunamadı"},
        {"[LOGIN_SERVER]\nPort_0=1\n", "IP_0 veya Port_0 bulunamadı"},
    };
    for (const auto& [text, message] : failures) {
        folder.write("launcher.ini", text);
        const auto result = readServerConfig(folder.gameFolder(), "launcher.ini");
        ASSERT_FALSE(result.has_value()) << text.constData();
        EXPECT_EQ(result.error().message, message);
    }
}

TEST_F(ConfigFiles, LauncherIniUnreadable) {
    auto missing = readServerConfig(folder.gameFolder(), "launcher.ini");
    ASSERT_FALSE(missing.has_value());
    // Only the start of the message is checked; the reason given after it is not.
    EXPECT_TRUE(missing.error().message.startsWith("launcher.ini okunamadı: open launcher.ini: "))
        << qPrintable(missing.error().message);

    folder.write("launcher.ini", "[Server]\nBaseURL=http://h\nword\n");
    for (const auto& message :
         {readServerConfig(folder.gameFolder(), "launcher.ini").error().message,
          getServerFileListURL(folder.gameFolder()).error().message}) {
        EXPECT_TRUE(message.startsWith("launcher.ini okunamadı: satır 3")) << qPrintable(message);
    }
}

TEST_F(ConfigFiles, FileListUrl) {
    const std::pair<QByteArray, QString> cases[] = {
        {"[Server]\nBaseURL=http://h/up\n", "http://h/up/filelist.json"},
        {"[Server]\nBaseURL=http://h/up/\n", "http://h/up//filelist.json"},
    };
    for (const auto& [text, url] : cases) {
        folder.write("launcher.ini", text);
        EXPECT_EQ(getServerFileListURL(folder.gameFolder()).value(), url);
    }
    // The section name is case-sensitive here, so [server] is not found.
    folder.write("launcher.ini", "[server]\nBaseURL=http://h\n");
    EXPECT_EQ(getServerFileListURL(folder.gameFolder()).error().message,
              "launcher.ini içinde [Server] BaseURL bulunamadı");
}

TEST_F(ConfigFiles, ReportConfig) {
    struct Case {
        QByteArray text;
        QString chatHost; // or the error message
        bool ok;
    };
    // The chat host keeps its port, drops user and password, lower-cases the name and keeps IPv6
    // brackets. A BaseURL without a scheme succeeds with an empty host.
    const Case cases[] = {
        {"[Report]\nBaseURL = http://chat.example:8090/api\nAuthToken = t\n", "chat.example:8090",
         true},
        {"[report]\nbaseurl=http://user:pw@Host.example/x\n", "host.example", true},
        {"[Report]\nBaseURL=http://[::1]:9000/\n", "[::1]:9000", true},
        {"[Report]\nBaseURL=chat.example/path\n", "", true},
        {"[Bad]\nBaseURL=http://h\n", "[Report] bölümü bulunamadı", false},
        {"[Report]\nBaseURL=  \n", "BaseURL bulunamadı", false},
        {"[Report]\nAuthToken=x\n", "BaseURL bulunamadı", false},
    };
    for (const auto& c : cases) {
        folder.write("report.ini", c.text);
        const auto result = ReadReportConfig(folder.gameFolder(), "report.ini");
        ASSERT_EQ(result.has_value(), c.ok) << c.text.constData();
        EXPECT_EQ(c.ok ? result->chatServerHost : result.error().message, c.chatHost);
    }
    // The auth token is trimmed.
    folder.write("report.ini", "[Report]\nBaseURL=http://h:8090\nAuthToken=  tok  \n");
    EXPECT_EQ(ReadReportConfig(folder.gameFolder(), "report.ini")->authToken, "tok");

    // The bad percent escape makes the URL invalid, and only the message prefix is checked.
    folder.write("report.ini", "[Report]\nBaseURL=http://h%zz/\n");
    const auto invalid = ReadReportConfig(folder.gameFolder(), "report.ini");
    ASSERT_FALSE(invalid.has_value());
    EXPECT_TRUE(invalid.error().message.startsWith("BaseURL geçersiz formatta: "));
}

TEST_F(ConfigFiles, BadConfig) {
    // Trailing slashes are stripped from the Bad BaseURL, and section and key names are matched in
    // either case.
    const std::pair<QByteArray, QString> cases[] = {
        {"[Bad]\nBaseURL = http://content.example/notes///\n", "http://content.example/notes"},
        {"[bad]\nbaseurl=http://c\n", "http://c"},
    };
    for (const auto& [text, url] : cases) {
        folder.write("report.ini", text);
        EXPECT_EQ(readBadConfig(folder.gameFolder(), "report.ini").value(), url);
    }
    folder.write("report.ini", "[Report]\nBaseURL=http://h\n");
    EXPECT_EQ(readBadConfig(folder.gameFolder(), "report.ini").error().message,
              "[Bad] bölümü bulunamadı");
    folder.write("report.ini", "[Bad]\nBaseURL=\n");
    EXPECT_EQ(readBadConfig(folder.gameFolder(), "report.ini").error().message,
              "Bad BaseURL bulunamadı");
    // With the file removed, the reader reports it as unreadable.
    QFile::remove(folder.filePath("report.ini"));
    EXPECT_TRUE(readBadConfig(folder.gameFolder(), "report.ini")
                    .error()
                    .message.startsWith("report.ini okunamadı: "));
}

} // namespace
