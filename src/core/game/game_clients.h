#pragma once

#include "base/error.h"
#include "base/game_folder.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;

namespace bw {

// At most this many game clients may run on the machine at once.
inline constexpr int kMaxGameClients = 4;

// The game client, in the game folder (its working directory).
inline constexpr const char* kGameClientProgram = "./Quill.exe";
inline constexpr const char* kGameClientImageName = "Quill.exe";

// The image names the close sequence ends, in this order.
QStringList gameClientImageNames();

// Counts the lines of a process listing whose first field, lower-cased, is
// the lower-cased name exactly. Fields are separated by runs of white space;
// a listing's header and ruler lines never match.
int countImageNames(const QByteArray& listing, const QString& imageName);

// The number of running processes with this image name, machine-wide.
Result<int> countGameProcesses(const QString& imageName);

// What a press of the play button came to.
struct PlayOutcome {
    enum Kind { Started, LimitReached, Failed };
    Kind kind;
    // The status text for Failed.
    QString message;
};

// The game clients this launcher starts. Each one is a QProcess on the GUI
// thread, watched through its finished signal; `cmds` holds those that have
// not ended yet, in the order of their start. allClientsEnded tells when the
// removal of an ended client leaves `cmds` empty (the application then
// quits).
class GameClients : public QObject {
    Q_OBJECT

  public:
    // Starts the clients in `folder`.
    explicit GameClients(GameFolder folder, QObject* parent = nullptr);
    // Clients still running are ended with the service (in a run, the
    // application only ends once they are gone).
    ~GameClients() override;

    // The play action without its widgets: counts the running game clients,
    // refuses a start at the limit, otherwise starts "./Quill.exe" with the
    // launch code in the game folder and keeps it in `cmds` until it ends.
    PlayOutcome playGame();

    // The close sequence: ends every game client by each of its image names,
    // waiting for each ending command, then emits allClientsEnded.
    void runCloseSequence();

    // The started clients that have not ended yet.
    const QList<QProcess*>& cmds() const { return cmds_; }

  signals:
    // A started client has ended and left `cmds`.
    void clientEnded();
    // No client is left: the last one in `cmds` has ended, or the close
    // sequence has ended them all. May come more than once.
    void allClientsEnded();

  private:
    void removeEnded(QProcess* process);

    const GameFolder folder_;
    QList<QProcess*> cmds_;
};

} // namespace bw
