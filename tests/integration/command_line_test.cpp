/*
 * Integration tests that launch the built brambleway-cli and brambleway-server binaries as child
 * processes and check how they handle their command lines. The run helper starts one binary with
 * arguments and optional standard input, then returns its exit code and both output streams as
 * UTF-8 text. One table-driven test covers help, version and usage errors for the tools and their
 * subcommands. The other checks that an option value written after "=" or as the next argument
 * gives the same result in both tools.
 */
#include "build_settings.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Result of one child run; exitCode stays -1 unless the process exited normally.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    // The binary path comes from bw::test::binPath, so the test runs the built tools rather than
    // anything on PATH.
    process.start(bw::test::binPath(program), args);
    process.write(input);
    // Closing the write channel gives the child end-of-file, so a tool that reads standard input
    // does not wait for more.
    process.closeWriteChannel();
    // Waits at most 30 seconds for the child to finish.
    process.waitForFinished(30000);
    // A crashed child reports -1, which can never match an expected 0 or 2.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(CommandLine, HelpVersionAndUsageErrors) {
    const QString cli = QStringLiteral("brambleway-cli");
    const QString server = QStringLiteral("brambleway-server");
    const QString version = QString::fromLatin1(bw::build::kVersion);
    // A case with exitCode 0 checks only the start of standard output; any other code checks
    // standard error, which must be a two-line error then usage.
    struct Case {
        QString program;
        QStringList args;
        int exitCode;
        QString out;       // what standard output starts with (empty: nothing at all)
        QString errorLine; // standard error's first line starts with this
        QString mentions;  // ... and names this
        QString usage;     // the usage that follows the error line
    };
    // The first eight cases must succeed; every case after them is a usage error with exit code 2.
    // Example: {"filelist", "."} fails because --base-url is required even when a path is given.
    const Case cases[] = {
        {cli, {"--help"}, 0, "Usage: brambleway-cli", {}, {}, {}},
        {cli, {"--version"}, 0, "brambleway-cli " + version + "\n", {}, {}, {}},
        {cli, {"sync", "--help"}, 0, "Usage: brambleway-cli sync", {}, {}, {}},
        {cli, {"filelist", "-h"}, 0, "Usage: brambleway-cli filelist", {}, {}, {}},
        {cli, {"chat", "--help"}, 0, "Usage: brambleway-cli chat", {}, {}, {}},
        {server, {"--help"}, 0, "Usage: brambleway-server", {}, {}, {}},
        {server, {"--version"}, 0, "brambleway-server " + version + "\n", {}, {}, {}},
        {server, {"user", "--help"}, 0, "Usage: brambleway-server user", {}, {}, {}},

        {cli, {}, 2, {}, "brambleway-cli: ", "command", "Usage: brambleway-cli"},
        {cli, {"--bogus"}, 2, {}, "brambleway-cli: ", "bogus", "Usage: brambleway-cli"},
        {cli, {"frob"}, 2, {}, "brambleway-cli: ", "frob", "Usage: brambleway-cli"},
        {cli,
         {"sync", "--bogus"},
         2,
         {},
         "brambleway-cli sync: ",
         "bogus",
         "Usage: brambleway-cli sync"},
        {cli,
         {"sync", "a", "b"},
         2,
         {},
         "brambleway-cli sync: ",
         "argument",
         "Usage: brambleway-cli sync"},
        {cli,
         {"filelist", "--base-url"},
         2,
         {},
         "brambleway-cli filelist: ",
         "--base-url",
         "Usage: brambleway-cli filelist"},
        {cli,
         {"filelist", "."},
         2,
         {},
         "brambleway-cli filelist: ",
         "--base-url",
         "Usage: brambleway-cli filelist"},
        {cli,
         {"chat", "--nick"},
         2,
         {},
         "brambleway-cli chat: ",
         "--nick",
         "Usage: brambleway-cli chat"},
        {server, {"--bogus"}, 2, {}, "brambleway-server: ", "bogus", "Usage: brambleway-server"},
        {server,
         {"--http-port"},
         2,
         {},
         "brambleway-server: ",
         "--http-port",
         "Usage: brambleway-server"},
        {server,
         {"--root", ".", "--http-port", "x"},
         2,
         {},
         "brambleway-server: ",
         "--http-port",
         "Usage: brambleway-server"},
        {server,
         {"user", "frob"},
         2,
         {},
         "brambleway-server user: ",
         "frob",
         "Usage: brambleway-server user"},
        {server,
         {"user", "add", "--chat-users"},
         2,
         {},
         "brambleway-server user: ",
         "--chat-users",
         "Usage: brambleway-server user"},
    };
    for (const Case& c : cases) {
        // Labels each failure with the command line, e.g. "brambleway-cli sync --help"; with no
        // arguments it ends in a trailing space.
        const QString what = c.program + QLatin1Char(' ') + c.args.join(QLatin1Char(' '));
        SCOPED_TRACE(what.toStdString());
        const ToolRun r = run(c.program, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << qPrintable(r.err);
        if (c.exitCode == 0) {
            EXPECT_TRUE(r.out.startsWith(c.out)) << qPrintable(r.out);
            // A successful help or version run must write nothing to standard error.
            EXPECT_EQ(r.err, QString());
        } else {
            EXPECT_EQ(r.out, QString());
            const QStringList lines = r.err.split(QLatin1Char('\n'));
            // ASSERT returns from the whole test, so any cases after a failing one are skipped.
            ASSERT_GE(lines.size(), 2) << qPrintable(r.err);
            EXPECT_TRUE(lines[0].startsWith(c.errorLine)) << qPrintable(r.err);
            EXPECT_TRUE(lines[0].contains(c.mentions)) << qPrintable(r.err);
            EXPECT_TRUE(lines[1].startsWith(c.usage)) << qPrintable(r.err);
        }
    }
}

TEST(CommandLine, OptionValuesAfterEqualsOrSpace) {
    // Creates a directory holding one file, a.txt, for filelist to list.
    QTemporaryDir dir;
    QFile file(dir.filePath("a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    file.close();
    const ToolRun spaced =
        run("brambleway-cli", {"filelist", "--base-url", "http://x/u", dir.path()});
    const ToolRun joined = run("brambleway-cli", {"filelist", "--base-url=http://x/u", dir.path()});
    ASSERT_EQ(spaced.exitCode, 0) << qPrintable(spaced.err);
    EXPECT_TRUE(spaced.out.contains("http://x/u/a.txt")) << qPrintable(spaced.out);
    EXPECT_EQ(joined.exitCode, 0) << qPrintable(joined.err);
    // Both option spellings must produce exactly the same listing.
    EXPECT_EQ(joined.out, spaced.out);

    QTemporaryDir users;
    const QString usersFile = users.filePath("users.json");
    // Each add call gets one newline on standard input. The first passes the option after the name
    // as a separate value; the second uses "=" before the name and adds --verified.
    ASSERT_EQ(
        run("brambleway-server", {"user", "add", "ayla", "--chat-users", usersFile}, "\n").exitCode,
        0);
    ASSERT_EQ(run("brambleway-server",
                  {"user", "add", "--verified", "--chat-users=" + usersFile, "bora"}, "\n")
                  .exitCode,
              0);
    const ToolRun list = run("brambleway-server", {"user", "list", "--chat-users=" + usersFile});
    EXPECT_EQ(list.exitCode, 0) << qPrintable(list.err);
    // Expects one user per line in the order added, with only bora marked as verified.
    EXPECT_EQ(list.out, "ayla\nbora verified\n");
}

} // namespace
