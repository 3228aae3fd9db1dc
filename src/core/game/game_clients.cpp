/*
 * Counts and starts the game clients and ends them on request. playGame() first counts the running
 * clients machine-wide from a platform process listing and refuses at the limit; otherwise it
 * starts a QProcess and keeps it in cmds_. Each finished signal comes back through removeEnded(),
 * which drops the process and emits clientEnded and, once cmds_ is empty, allClientsEnded.
 * runCloseSequence() kills by image name and emits allClientsEnded itself, whatever cmds_ still
 * holds.
 */
#include "core/game/game_clients.h"

#include "build_settings.h"
#include "platform/processes.h"

#include <QProcess>

namespace bw {

namespace {

// The first run of non-blank characters, with leading blanks skipped; a blank or empty line gives
// an empty view. For example, "  Quill.exe   1234 Console" gives "Quill.exe".
QStringView firstField(QStringView line) {
    qsizetype begin = 0;
    while (begin < line.size() && line[begin].isSpace()) {
        ++begin;
    }
    qsizetype end = begin;
    while (end < line.size() && !line[end].isSpace()) {
        ++end;
    }
    return line.mid(begin, end - begin);
}

} // namespace

QStringList gameClientImageNames() {
    return {QStringLiteral("Quill.exe"), QStringLiteral("quill.exe"),
            QStringLiteral("QuillPlus.exe"), QStringLiteral("quillplus.exe")};
}

int countImageNames(const QByteArray& listing, const QString& imageName) {
    const QString wanted = imageName.toLower();
    const QString text = QString::fromLocal8Bit(listing);
    int count = 0;
    // Lines are split only on '\n'; a trailing '\r' counts as a blank, so firstField leaves it out
    // of the name.
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView field = firstField(line);
        if (!field.isEmpty() && field.toString().toLower() == wanted) {
            ++count;
        }
    }
    return count;
}

Result<int> countGameProcesses(const QString& imageName) {
    const auto listing = platform::listProcesses();
    if (!listing) {
        return std::unexpected(listing.error());
    }
    // A listing error is passed on unchanged. The name is first mapped through listedImageName
    // before lines are compared with it.
    return countImageNames(*listing, platform::listedImageName(imageName));
}

GameClients::GameClients(GameFolder folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

GameClients::~GameClients() {
    // The processes are children of this object and go with it; none of
    // their last signals may reach a service that is being destroyed.
    for (QProcess* process : std::as_const(cmds_)) {
        process->disconnect(this);
    }
}

PlayOutcome GameClients::playGame() {
    const auto running = countGameProcesses(QString::fromLatin1(kGameClientImageName));
    if (!running) {
        return {PlayOutcome::Failed,
                QStringLiteral("Oyun durumu kontrol edilemedi: ") + running.error().message};
    }
    // The limit counts every matching process on the machine, including ones this launcher did not
    // start: with 4 running, a fifth press is refused.
    if (*running >= kMaxGameClients) {
        return {PlayOutcome::LimitReached, {}};
    }

    auto* process = new QProcess(this);
    process->setProgram(QString::fromLatin1(kGameClientProgram));
    process->setArguments({QString::fromLatin1(build::kLaunchCode)});
    process->setWorkingDirectory(folder_.path());
    // The client's command line is "./Quill.exe" and the code, as written.
    platform::keepCommandLineAsGiven(*process);
    // The client's standard streams are not connected to the launcher.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Every end of a started client, its exit status aside, comes as finished.
    connect(process, &QProcess::finished, this, [this, process] { removeEnded(process); });
    process->start();
    // With -1, the call blocks with no timeout until the start succeeds or fails.
    if (!process->waitForStarted(-1)) {
        // The error text is read before the process is deleted. The process never entered cmds_.
        const QString cause = process->errorString();
        delete process;
        return {PlayOutcome::Failed, QStringLiteral("Oyun başlatılamadı: ") + cause};
    }
    cmds_.append(process);
    return {PlayOutcome::Started, {}};
}

void GameClients::removeEnded(QProcess* process) {
    // A second finished signal, or one from a process that was never kept, changes nothing and
    // emits nothing.
    if (!cmds_.removeOne(process)) {
        return;
    }
    // deleteLater, not delete: this runs inside the process's own finished signal.
    process->deleteLater();
    emit clientEnded();
    if (cmds_.isEmpty()) {
        emit allClientsEnded();
    }
}

// cmds_ is not cleared here. The killed clients' finished signals still reach removeEnded later,
// so allClientsEnded may come again.
void GameClients::runCloseSequence() {
    for (const QString& name : gameClientImageNames()) {
        platform::killProcessesByImageName(name);
    }
    emit allClientsEnded();
}

} // namespace bw
