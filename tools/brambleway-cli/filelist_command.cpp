// brambleway-cli filelist --base-url URL DIR: hashes a folder tree and writes
// its file list (filelist.json) to standard output.

#include "commands.h"

#include "command_line.h"

#include "core/update/file_list.h"

#include <cstdio>

int runFileList(const QStringList& args) {
    const QString command = QStringLiteral("filelist");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the file list (filelist.json) of the folder DIR to standard "
                       "output, with addresses under URL."));
    const QCommandLineOption baseUrlOption(QStringLiteral("base-url"),
                                           QStringLiteral("Address the files are served under."),
                                           QStringLiteral("URL"));
    parser.addOption(baseUrlOption);
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("The folder to list."));
    if (const auto exit = bw::tools::parseArguments(parser, args, command)) {
        return *exit;
    }
    const QString baseUrl = parser.value(baseUrlOption);
    if (baseUrl.isEmpty()) {
        return bw::tools::usageError(parser, QStringLiteral("--base-url URL is required"), command);
    }
    if (parser.positionalArguments().size() != 1) {
        return bw::tools::usageError(parser, QStringLiteral("one folder DIR is required"), command);
    }
    const QString dir = parser.positionalArguments().first();
    // The list never names itself or its signature when it is written into
    // the folder it lists.
    const auto list = bw::generateFileList(
        dir, baseUrl, {QStringLiteral("filelist.json"), QStringLiteral("filelist.json.minisig")});
    if (!list) {
        std::fprintf(stderr, "brambleway-cli: %s\n", qUtf8Printable(list.error().message));
        return 1;
    }
    const QByteArray json = bw::writeFileList(*list);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
