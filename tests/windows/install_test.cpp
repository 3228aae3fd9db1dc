// The Windows product as a player gets it: the installer run silently into a
// folder of the test, the installed launcher updating itself while it runs,
// the uninstaller, and the version information of the built programs.
//
// The installer, Brambleway-Kurulum-<version>.exe, is looked for in the build
// folder (beside bin/), where scripts/package-windows.sh leaves it. The case
// that starts the launcher needs a display: scripts/test-windows.sh runs this
// program inside xvfb-run, and the launcher uses the real windows platform.

#include "build_settings.h"
#include "http_peer.h"
#include "platform/replace_file.h"
#include "sync_test_support.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <objbase.h>
#include <shlobj.h>
#include <vector>
#include <windows.h>

using namespace bw;
using namespace bw::test;

namespace {

const QString kVersion = QString::fromLatin1(build::kVersion);
const QString kUninstallKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                   "Brambleway");
const QStringList kProgramFiles = {"launcher.exe", "brambleway-cli.exe", "launcher.ini",
                                   "report.ini",   "launcher.ico",       "main.png",
                                   "Kaldir.exe"};

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(bytes);
}

QString buildFolder() {
    return QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath();
}

QString installerPath() {
    return buildFolder() + "/Brambleway-Kurulum-" + kVersion + ".exe";
}

QString startMenuFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + "/Brambleway";
}

QString desktopShortcut() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/Brambleway.lnk";
}

// A value of one string of a program's version resource ("" when absent).
QString versionString(const QString& program, const QString& name) {
    const std::wstring path = QDir::toNativeSeparators(program).toStdWString();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
        return {};
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        return {};
    }
    const std::wstring key = (QStringLiteral("\\StringFileInfo\\041F04B0\\") + name).toStdWString();
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        length == 0) {
        return {};
    }
    return QString::fromWCharArray(value, int(length)).remove(QChar(0));
}

// The target and working directory of a shortcut file, read through the shell.
struct Shortcut {
    QString target;
    QString workingDirectory;
};
Shortcut readShortcut(const QString& file) {
    Shortcut result;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        IPersistFile* persist = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
            const std::wstring path = QDir::toNativeSeparators(file).toStdWString();
            if (SUCCEEDED(persist->Load(path.c_str(), STGM_READ))) {
                wchar_t text[MAX_PATH] = {};
                if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, 0))) {
                    result.target = QString::fromWCharArray(text);
                }
                if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) {
                    result.workingDirectory = QString::fromWCharArray(text);
                }
            }
            persist->Release();
        }
        link->Release();
    }
    CoUninitialize();
    return result;
}

bool sameFolder(const QString& a, const QString& b) {
    return QDir(a).canonicalPath().compare(QDir(b).canonicalPath(), Qt::CaseInsensitive) == 0;
}

// Runs a program to its end while this thread's loop serves the loopback
// peer. The command line is handed over as written: NSIS reads /D= only
// unquoted, spaces and all.
int runToEnd(const QString& program, const QString& commandLine) {
    QProcess process;
    process.setProgram(program);
    process.setNativeArguments(commandLine);
    process.start();
    if (!process.waitForStarted(10000)) {
        return -1;
    }
    if (!test::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 120000)) {
        process.kill();
        process.waitForFinished(10000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

HWND windowTitled(const QString& title) {
    return FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(title.utf16()));
}

// A left click at a point of a window's client area, as the mouse sends it.
void click(HWND window, int x, int y) {
    const LPARAM at = MAKELPARAM(x, y);
    PostMessageW(window, WM_MOUSEMOVE, 0, at);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window, WM_LBUTTONUP, 0, at);
}

class Installed : public testing::Test {
  protected:
    void SetUp() override {
        if (!QFile::exists(installerPath())) {
            GTEST_SKIP() << "no installer at " << qPrintable(installerPath())
                         << " (scripts/package-windows.sh makes it)";
        }
        game = folder.path() + "/Oyun Klasörü";
    }
    void TearDown() override {
        for (QProcess* process : launchers) {
            process->kill();
            process->waitForFinished(10000);
        }
        qDeleteAll(launchers);
        // Whatever a failed case left registered.
        QSettings(kUninstallKey, QSettings::NativeFormat).remove("");
        QDir(startMenuFolder()).removeRecursively();
        QFile::remove(desktopShortcut());
    }

    // The silent installation into `game` (the /D= value is the rest of the
    // command line, spaces and all).
    void install() {
        ASSERT_EQ(runToEnd(installerPath(), "/S /D=" + QDir::toNativeSeparators(game)), 0);
    }
    // The silent uninstallation: the uninstaller goes on from a copy of
    // itself in the temporary folder, so its end is the registry entry gone.
    void uninstall() {
        ASSERT_EQ(runToEnd(game + "/Kaldir.exe", "/S"), 0);
        EXPECT_TRUE(test::waitUntil(
            [] {
                return !QSettings(kUninstallKey, QSettings::NativeFormat).contains("DisplayName");
            },
            60000));
        EXPECT_TRUE(
            test::waitUntil([this] { return !QFile::exists(game + "/Kaldir.exe"); }, 30000));
    }
    QProcess* startLauncher() {
        auto* process = new QProcess;
        launchers << process;
        process->setWorkingDirectory(game);
        // The real windows platform, not the tests' offscreen one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        process->setProcessEnvironment(environment);
        process->start(game + "/launcher.exe", QStringList());
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    QTemporaryDir folder;
    QString game;
    QList<QProcess*> launchers;
};

TEST(VersionResource, EveryProgramNamesProductVersionAndCompany) {
    struct Program {
        QString file;
        QString description;
    };
    const QList<Program> programs = {{"launcher.exe", "Brambleway Başlatıcı"},
                                     {"brambleway-cli.exe", "Brambleway komut satırı aracı"},
                                     {"Quill.exe", "Quill oyun istemcisi (deneme sürümü)"}};
    for (const Program& program : programs) {
        SCOPED_TRACE(program.file.toStdString());
        const QString path = binPath(program.file);
        EXPECT_EQ(versionString(path, "ProductName"), "Brambleway Launcher");
        EXPECT_EQ(versionString(path, "ProductVersion"), kVersion);
        EXPECT_EQ(versionString(path, "FileVersion"), kVersion);
        EXPECT_EQ(versionString(path, "CompanyName"), "Brambleway");
        EXPECT_EQ(versionString(path, "FileDescription"), program.description);
        EXPECT_EQ(versionString(path, "OriginalFilename"), program.file);
        EXPECT_TRUE(versionString(path, "LegalCopyright").contains("Brambleway"));
    }
    // The launcher keeps its icon.
    const std::wstring launcher = QDir::toNativeSeparators(binPath("launcher.exe")).toStdWString();
    const HMODULE module = LoadLibraryExW(launcher.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)),
              nullptr); // RT_GROUP_ICON
    FreeLibrary(module);

    if (QFile::exists(installerPath())) {
        EXPECT_EQ(versionString(installerPath(), "ProductVersion"), kVersion);
        EXPECT_TRUE(versionString(installerPath(), "LegalCopyright").contains("Brambleway"));
    }
}

TEST_F(Installed, SilentInstallThenUninstallKeepsThePlayersNotes) {
    install();
    for (const QString& file : kProgramFiles) {
        EXPECT_TRUE(QFile::exists(game + "/" + file)) << qPrintable(file);
    }
    // The stand-in game client comes from the update server, not the installer.
    EXPECT_FALSE(QFile::exists(game + "/Quill.exe"));

    const QSettings entry(kUninstallKey, QSettings::NativeFormat);
    EXPECT_EQ(entry.value("DisplayName").toString(), "Brambleway");
    EXPECT_EQ(entry.value("DisplayVersion").toString(), kVersion);
    EXPECT_EQ(entry.value("Publisher").toString(), "Brambleway");
    EXPECT_TRUE(entry.value("DisplayIcon").toString().endsWith("launcher.exe,0"));
    EXPECT_TRUE(entry.value("UninstallString").toString().contains("Kaldir.exe"));
    // In KiB: the programs alone are several MiB.
    EXPECT_GT(entry.value("EstimatedSize").toInt(), 1024);
    EXPECT_TRUE(sameFolder(entry.value("InstallLocation").toString(), game));

    for (const QString& link : {startMenuFolder() + "/Brambleway.lnk", desktopShortcut()}) {
        SCOPED_TRACE(link.toStdString());
        ASSERT_TRUE(QFile::exists(link));
        const Shortcut shortcut = readShortcut(link);
        EXPECT_TRUE(sameFolder(QFileInfo(shortcut.target).path(), game))
            << qPrintable(shortcut.target);
        EXPECT_EQ(QFileInfo(shortcut.target).fileName(), "launcher.exe");
        EXPECT_TRUE(sameFolder(shortcut.workingDirectory, game))
            << qPrintable(shortcut.workingDirectory);
    }

    // What the player and the updates added: the notes stay, the rest goes.
    writeFile(game + "/notlarim.txt", "benim notlarım");
    writeFile(game + "/data/maps/meadow.map", "downloaded");
    writeFile(game + "/Quill.exe", "downloaded");
    uninstall();
    EXPECT_EQ(QDir(game).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"notlarim.txt"});
    QFile notes(game + "/notlarim.txt");
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "benim notlarım");
    EXPECT_FALSE(QFile::exists(startMenuFolder()));
    EXPECT_FALSE(QFile::exists(desktopShortcut()));
}

TEST_F(Installed, RefusesAFolderThatHoldsSomethingElse) {
    writeFile(game + "/belgeler.txt", "not a game");
    EXPECT_NE(runToEnd(installerPath(), "/S /D=" + QDir::toNativeSeparators(game)), 0);
    EXPECT_FALSE(QFile::exists(game + "/launcher.exe"));
    EXPECT_FALSE(QSettings(kUninstallKey, QSettings::NativeFormat).contains("DisplayName"));
}

// The update server's list names launcher.exe itself, with new content,
// while that launcher runs and synchronises: Windows refuses to overwrite a
// running program, so the old one goes aside and the new one takes its
// name in the same run. The next start runs the new program and removes
// the old one.
TEST_F(Installed, LauncherReplacesItsOwnRunningProgram) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "the launcher needs a display (scripts/test-windows.sh runs this case "
                        "inside xvfb-run)";
    }
    install();
    HttpPeer server;
    // A new build: the same program with bytes appended, which Windows
    // ignores when it loads it.
    QFile installed(game + "/launcher.exe");
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    const QByteArray newLauncher = installed.readAll() + QByteArray("\0new build\n", 11);
    installed.close();
    server.route("/files/launcher.exe", HttpPeer::ok(newLauncher));
    server.route(
        "/update/filelist.json",
        HttpPeer::ok(listOf({entry("Brambleway", "launcher.exe", server.url("/files/launcher.exe"),
                                   sha(newLauncher))})));
    writeFile(game + "/launcher.ini",
              QStringLiteral("[LOGIN_SERVER]\nIP_0 = 127.0.0.1\nPort_0 = %1\n\n"
                             "[Server]\nBaseURL = %2\n")
                  .arg(server.port())
                  .arg(server.url("/update"))
                  .toUtf8());

    // The player presses "Oyunu Başlat", the topmost button of the window's
    // centred column: clicks go down its middle until the updater opens.
    QProcess* first = startLauncher();
    HWND launcherWindow = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (launcherWindow = windowTitled("Brambleway Launcher")) != nullptr; }, 60000));
    ASSERT_TRUE(test::waitUntil([&] { return IsWindowVisible(launcherWindow); }, 60000));
    RECT area;
    GetClientRect(launcherWindow, &area);
    // The press hides the launcher window at once: no further click follows
    // it, however long the updater window then takes to appear.
    for (int y = 10; y < area.bottom && IsWindowVisible(launcherWindow); y += 8) {
        click(launcherWindow, area.right / 2, y);
        (void)test::waitUntil([&] { return !IsWindowVisible(launcherWindow); }, 300);
    }
    ASSERT_TRUE(
        test::waitUntil([] { return windowTitled("Brambleway Güncelleyici") != nullptr; }, 60000))
        << "the updater window did not open";

    // Updated in the same run, the running program moved aside.
    const QString aside = game + "/launcher.exe" + platform::kAsideMarker + "1";
    ASSERT_TRUE(test::waitUntil(
        [&] { return server.hits("/files/launcher.exe") == 1 && QFile::exists(aside); }, 60000));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            QFile file(game + "/launcher.exe");
            return file.open(QIODevice::ReadOnly) && file.readAll() == newLauncher;
        },
        30000));
    EXPECT_EQ(first->state(), QProcess::Running);
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));

    // The next start runs the new program, which removes the old one: so
    // nothing holds the old image any more.
    startLauncher();
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(aside); }, 60000));
    EXPECT_TRUE(
        test::waitUntil([] { return windowTitled("Brambleway Launcher") != nullptr; }, 60000));
    launchers.last()->kill();
    launchers.last()->waitForFinished(10000);

    uninstall();
    EXPECT_FALSE(QFile::exists(game + "/launcher.exe"));
}

} // namespace
