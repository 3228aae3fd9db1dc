// The synchronisation's hot paths as single commands, timed from outside
// against public tools by run-sync-bench.sh:
//   sync-bench-tool hash FILE            prints the file's digest
//   sync-bench-tool download URL PATH    fetches URL into PATH

#include "core/update/download_file.h"
#include "core/update/file_hash.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("hash")) {
        const QString digest = bw::computeFileHash(args[1]);
        std::printf("%s\n", qPrintable(digest));
        return digest.isEmpty() ? 1 : 0;
    }
    if (args.size() == 3 && args[0] == QLatin1String("download")) {
        // Game files are named relative to the game folder: the folder that
        // holds PATH.
        const QFileInfo target(args[2]);
        const auto result =
            bw::downloadFile(bw::GameFolder(target.absolutePath()), args[1], target.fileName());
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error().message));
            return 1;
        }
        return 0;
    }
    std::fputs("usage: sync-bench-tool hash FILE | download URL PATH\n", stderr);
    return 2;
}
