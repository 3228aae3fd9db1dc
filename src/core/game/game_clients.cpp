#include "core/game/game_clients.h"

#include "build_settings.h"
#include "core/application.h"
#include "platform/processes.h"

#include <QProcess>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <vector>

namespace bw {

namespace {

// `cmds`: the game clients this launcher started that have not ended yet, in
// the order of their start, under one lock. It lives as long as the process,
// because waiting tasks may still finish while the application shuts down.
struct GameClients {
    std::mutex mutex;
    std::vector<QProcess*> cmds;
};

GameClients& gameClients() {
    static auto* clients = new GameClients;
    return *clients;
}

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

// Waits for one started client on a task of its own, then takes it out of
// `cmds`; the removal that leaves `cmds` empty quits the application.
void startWaiter(QProcess* process) {
    QThread* waiter = QThread::create([process] {
        process->waitForFinished(-1);
        bool empty = false;
        {
            GameClients& clients = gameClients();
            std::lock_guard lock(clients.mutex);
            std::erase(clients.cmds, process);
            empty = clients.cmds.empty();
        }
        delete process;
        if (empty) {
            quitApplication();
        }
    });
    process->moveToThread(waiter);
    QObject::connect(waiter, &QThread::finished, waiter, &QObject::deleteLater);
    waiter->start();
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
    return countImageNames(*listing, platform::listedImageName(imageName));
}

PlayOutcome playGame() {
    const auto running = countGameProcesses(QString::fromLatin1(kGameClientImageName));
    if (!running) {
        return {PlayOutcome::Failed,
                QStringLiteral("Oyun durumu kontrol edilemedi: ") + running.error().message};
    }
    if (*running >= kMaxGameClients) {
        return {PlayOutcome::LimitReached, {}};
    }

    auto* process = new QProcess;
    process->setProgram(QString::fromLatin1(kGameClientProgram));
    process->setArguments({QString::fromLatin1(build::kLaunchCode)});
    process->setWorkingDirectory(QStringLiteral("."));
    // The client's command line is "./Quill.exe" and the code, as written.
    platform::keepCommandLineAsGiven(*process);
    // The client's standard streams are not connected to the launcher.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(-1)) {
        const QString cause = process->errorString();
        delete process;
        return {PlayOutcome::Failed, QStringLiteral("Oyun başlatılamadı: ") + cause};
    }
    {
        GameClients& clients = gameClients();
        std::lock_guard lock(clients.mutex);
        clients.cmds.push_back(process);
    }
    startWaiter(process);
    return {PlayOutcome::Started, {}};
}

std::size_t startedGameClientCount() {
    GameClients& clients = gameClients();
    std::lock_guard lock(clients.mutex);
    return clients.cmds.size();
}

void runCloseSequence() {
    for (const QString& name : gameClientImageNames()) {
        platform::killProcessesByImageName(name);
    }
    quitApplication();
}

} // namespace bw
