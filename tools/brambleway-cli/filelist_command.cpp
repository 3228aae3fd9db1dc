// brambleway-cli filelist --base-url URL DIR: hashes a folder tree and writes
// its file list (filelist.json) to standard output.

#include "commands.h"

#include "core/update/file_list.h"

#include <cstdio>

int runFileList(const QStringList& args) {
    QString baseUrl;
    QString dir;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--base-url") && i + 1 < args.size()) {
            baseUrl = args[++i];
        } else if (args[i].startsWith(QLatin1String("--base-url="))) {
            baseUrl = args[i].mid(11);
        } else if (dir.isEmpty() && !args[i].startsWith(QLatin1String("--"))) {
            dir = args[i];
        } else {
            dir.clear();
            break;
        }
    }
    if (baseUrl.isEmpty() || dir.isEmpty()) {
        std::fputs("usage: brambleway-cli filelist --base-url URL DIR > filelist.json\n", stderr);
        return 2;
    }
    // The list never names itself when it is written into the folder it lists.
    const auto list = bw::generateFileList(dir, baseUrl, {QStringLiteral("filelist.json")});
    if (!list) {
        std::fprintf(stderr, "brambleway-cli: %s\n", qUtf8Printable(list.error().message));
        return 1;
    }
    const QByteArray json = bw::writeFileList(*list);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
