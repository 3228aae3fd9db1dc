// brambleway-cli filelist --base-url URL [--delta [--delta-min-size BYTES]] DIR:
// hashes a folder tree and writes its file list (filelist.json) to standard
// output; with --delta also a chunk index beside every large file.

#include "commands.h"

#include "command_line.h"

#include "core/update/chunk_index.h"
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
    const QCommandLineOption deltaOption(
        QStringLiteral("delta"),
        QStringLiteral("Also write a chunk index (NAME.bwidx) beside every file of at least "
                       "--delta-min-size bytes and name it in the file's entry, so that clients "
                       "fetch only the chunks that changed."));
    parser.addOption(deltaOption);
    const QCommandLineOption minSizeOption(
        QStringLiteral("delta-min-size"),
        QStringLiteral("The smallest file that gets a chunk index (default %1).")
            .arg(bw::kDefaultDeltaMinSize),
        QStringLiteral("BYTES"), QString::number(bw::kDefaultDeltaMinSize));
    parser.addOption(minSizeOption);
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
    bool validSize = false;
    const qint64 minSize = parser.value(minSizeOption).toLongLong(&validSize);
    if (!validSize || minSize < 1) {
        return bw::tools::usageError(
            parser, QStringLiteral("--delta-min-size needs a whole number of bytes above 0"),
            command);
    }
    if (parser.isSet(minSizeOption) && !parser.isSet(deltaOption)) {
        return bw::tools::usageError(parser, QStringLiteral("--delta-min-size needs --delta"),
                                     command);
    }
    const QString dir = parser.positionalArguments().first();
    // The list never names itself or its signature when it is written into
    // the folder it lists.
    const auto list = bw::generateFileList(
        dir, baseUrl, {QStringLiteral("filelist.json"), QStringLiteral("filelist.json.minisig")},
        {}, parser.isSet(deltaOption) ? bw::chunkIndexWriter(minSize) : bw::FileListHasher());
    if (!list) {
        std::fprintf(stderr, "brambleway-cli: %s\n", qUtf8Printable(list.error().message));
        return 1;
    }
    const QByteArray json = bw::writeFileList(*list);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
