// The beginner notes search runs on every keystroke: this measures one search
// over 2 MiB of notes (median of 100) per search text, beside `grep -i -F` on
// the same text, and the whole change handler including the redraw of the
// view.
#include "core/notes/notes_search.h"
#include "core/notes/windows1254.h"
#include "gui/notes/beginner_notes_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Counted in QString characters (UTF-16 units), not in bytes.
constexpr qsizetype kNotesSize = 2 * 1024 * 1024;

// After sorting, the element at size/2 is taken: the 51st of 100 runs, the 3rd of 5.
double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The demo's beginner notes, numbered and repeated to 2 MiB.
QString bigNotes() {
    // BW_SOURCE_DIR is fixed at build time, so the bench reads the notes from the source tree; a
    // missing file exits with 1.
    QFile file(QStringLiteral(BW_SOURCE_DIR "/tools/demo-content/notes/oynanis.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
    // The notes file is stored in Windows-1254 and decoded before use.
    const QString sample = bw::decodeWindows1254(file.readAll());
    QString notes;
    // Each copy gets a numbered header line ending in CRLF; copies are appended until the size is
    // reached, then the last one is cut to exactly kNotesSize.
    for (int copy = 1; notes.size() < kNotesSize; ++copy) {
        notes += QStringLiteral("Bölüm %1\r\n").arg(copy) + sample;
    }
    notes.truncate(kNotesSize);
    return notes;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QString notes = bigNotes();
    QTemporaryDir dir;
    const QString textFile = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile out(textFile);
        out.open(QIODevice::WriteOnly);
        // grep reads the same notes, written as UTF-8.
        out.write(notes.toUtf8());
    }
    // Empty when grep is not on PATH; then its column and the ratio print as 0.
    const QString grep = QStandardPaths::findExecutable(QStringLiteral("grep"));

    // The view must be shown so that the handler timing includes real layout and painting.
    QTextBrowser view;
    view.resize(500, 300);
    view.show();

    std::printf("beginner notes search over %lld characters (%d lines), median of 100\n",
                static_cast<long long>(notes.size()), int(notes.count(QLatin1Char('\n'))));
    std::printf("%-10s %8s %10s %10s %8s %12s\n", "search", "segments", "search ms", "grep -iF ms",
                "ratio", "handler ms");
    double worst = 0;
    // A single letter and a space give many matches; the last term matches nothing.
    for (const char* term : {"kılıç", "İksir", "zindan", "a", " ", "yokböyle"}) {
        const QString search = QString::fromUtf8(term);
        qsizetype segments = 0;
        const double ours =
            medianMs(100, [&] { segments = bw::searchNotes(notes, search).size(); });
        worst = std::max(worst, ours);

        double theirs = 0;
        if (!grep.isEmpty()) {
            theirs = medianMs(20, [&] {
                QProcess process;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                // A UTF-8 locale so that grep's -i folds the non-ASCII letters of the terms.
                env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
                process.setProcessEnvironment(env);
                // Output is discarded; the time includes starting the process.
                process.setStandardOutputFile(QProcess::nullDevice());
                process.start(grep, {QStringLiteral("-i"), QStringLiteral("-F"),
                                     QStringLiteral("--"), search, textFile});
                process.waitForFinished(-1);
            });
        }
        // The whole change handler: search and redraw of the view.
        const double handler = medianMs(5, [&] {
            // processEvents after the update lets the pending relayout and repaint run inside the
            // timing.
            bw::gui::showNotesSegments(&view, bw::searchNotes(notes, search));
            app.processEvents();
        });
        std::printf("%-10s %8lld %10.2f %10.2f %8.2f %12.1f\n",
                    qPrintable(QStringLiteral("\"%1\"").arg(search)),
                    static_cast<long long>(segments), ours, theirs,
                    theirs > 0 ? ours / theirs : 0.0, handler);
    }
    // Only our search's medians count toward this figure; the exit status is 0 regardless of the
    // goal.
    std::printf("slowest search: %.2f ms (goal: under 20 ms)\n", worst);
    return 0;
}
