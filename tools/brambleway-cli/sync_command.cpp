// brambleway-cli sync [DIR]: brings a game folder up to date against the file
// list of the update server named in its launcher.ini, with a progress bar.

#include "commands.h"

#include "command_line.h"

#include "core/cancel_token.h"
#include "core/progress_sink.h"
#include "core/update/update_files.h"
#include "platform/console.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool stderrIsTerminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

QString humanBytes(double bytes) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', unit == 0 ? 0 : 1).arg(units[unit]);
}

QString clock(qint64 seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Text from the file list or the server reaches the terminal with its
// control characters (C0, DEL, C1: escape sequences, carriage returns,
// bells) blanked, so that it can neither move the cursor nor recolour or
// clear the screen.
QString terminalSafe(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

// Draws one line on a terminal (rewritten in place) or, when the output is
// not a terminal, prints each status text on a line of its own.
class TerminalProgress : public bw::ProgressSink {
  public:
    TerminalProgress() : tty_(stderrIsTerminal()) {}

    void setProgress(double value) override {
        progress_ = value;
        draw(true);
    }

    void setStatus(const QString& text) override {
        status_ = terminalSafe(text);
        done_ = 0;
        total_ = -1;
        if (!tty_) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(status_));
            return;
        }
        draw(true);
    }

    void setBytes(Stage stage, const QString&, qint64 done, qint64 total) override {
        if (stage != stage_ || done < done_) {
            stage_ = stage;
            started_.start();
        } else if (!started_.isValid()) {
            started_.start();
        }
        done_ = done;
        total_ = total;
        draw(false);
    }

    // What a file updated from its old version took from it and downloaded,
    // on a line of its own.
    void setDelta(const QString& name, qint64 reused, qint64 fetched) override {
        reused_ += reused;
        fetched_ += fetched;
        deltaFiles_ += 1;
        if (tty_) {
            std::fputs("\r\x1b[K", stderr);
        }
        std::fprintf(stderr, "%s: %s\n", qUtf8Printable(terminalSafe(name)),
                     qUtf8Printable(deltaText(reused, fetched)));
        if (tty_) {
            draw(true);
        }
    }

    void finish() {
        if (tty_ && drawn_) {
            std::fputs("\n", stderr);
        }
        if (deltaFiles_ > 0) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(deltaText(reused_, fetched_)));
        }
    }

  private:
    void draw(bool force) {
        if (!tty_ || (!force && lastDraw_.isValid() && lastDraw_.elapsed() < 100)) {
            return;
        }
        lastDraw_.start();
        constexpr int width = 24;
        const int filled = qBound(0, int(progress_ * width + 0.5), width);
        QString line =
            QStringLiteral("[%1%2] %3%  %4")
                .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
                .arg(int(progress_ * 100.0 + 0.5), 3)
                .arg(status_);
        if (done_ > 0) {
            const double seconds = started_.isValid() ? started_.elapsed() / 1000.0 : 0.0;
            const double speed = seconds > 0.0 ? done_ / seconds : 0.0;
            line += QStringLiteral("  %1").arg(humanBytes(double(done_)));
            if (total_ > 0) {
                line += QStringLiteral(" / %1 (%%2)")
                            .arg(humanBytes(double(total_)))
                            .arg(qMin<qint64>(100, done_ * 100 / total_));
            }
            if (speed > 0.0) {
                line += QStringLiteral("  %1/s").arg(humanBytes(speed));
                if (total_ > done_) {
                    line +=
                        QStringLiteral("  kalan %1").arg(clock(qint64((total_ - done_) / speed)));
                }
            }
        }
        // Clear to the end of the line so that a shorter text leaves nothing behind.
        std::fprintf(stderr, "\r%s\x1b[K", qUtf8Printable(line));
        std::fflush(stderr);
        drawn_ = true;
    }

    static QString deltaText(qint64 reused, qint64 fetched) {
        return QStringLiteral("yeniden kullanılan %1 MiB, indirilen %2 MiB")
            .arg(double(reused) / (1 << 20), 0, 'f', 1)
            .arg(double(fetched) / (1 << 20), 0, 'f', 1);
    }

    bool tty_;
    bool drawn_ = false;
    int deltaFiles_ = 0;
    qint64 reused_ = 0;
    qint64 fetched_ = 0;
    double progress_ = 0.0;
    QString status_;
    Stage stage_ = Stage::Hashing;
    qint64 done_ = 0;
    qint64 total_ = -1;
    QElapsedTimer started_;
    QElapsedTimer lastDraw_;
};

} // namespace

int runSync(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Brings the game folder DIR (default: the current folder) up to date "
                       "against the update server that its launcher.ini names."));
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The game folder."),
                                 QStringLiteral("[DIR]"));
    if (const auto exit = bw::tools::parseArguments(parser, arguments, QStringLiteral("sync"))) {
        return *exit;
    }
    const QStringList args = parser.positionalArguments();
    if (args.size() > 1) {
        return bw::tools::usageError(parser, QStringLiteral("too many arguments"),
                                     QStringLiteral("sync"));
    }
    if (!args.isEmpty() && !QFileInfo(args[0]).isDir()) {
        std::fprintf(stderr, "brambleway-cli: klasöre geçilemedi: %s\n", qUtf8Printable(args[0]));
        return 1;
    }
    const bw::GameFolder folder(args.isEmpty() ? QDir::currentPath() : args[0]);
    // Ctrl-C cancels the run: a network wait ends at once. The token is
    // never freed, as an interrupt may still come while the program exits.
    static auto* const interrupted = new bw::CancelToken;
    bw::platform::onInterrupt([] { interrupted->cancel(); });

    TerminalProgress progress;
    const auto result = bw::updateFiles(folder, progress, interrupted);
    progress.finish();
    if (!result) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(terminalSafe(result.error().message)));
        return 1;
    }
    std::puts("Güncel! Oyuna hazırsın.");
    return 0;
}
