#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QString>

class QProcess;

namespace bw::platform {

// The system's process listing, one process per line with its image name as
// the first field: the output of `tasklist` on Windows; elsewhere the image
// names of the process table (zombies left out).
Result<QByteArray> listProcesses();

// The image name as the process listing shows it (the process table of Linux
// keeps only the first 15 characters of a name).
QString listedImageName(const QString& imageName);

// Forcibly ends every process with this image name (`taskkill /F /IM` on
// Windows), waits for the command and ignores its result.
void killProcessesByImageName(const QString& imageName);

// Runs a started command to its end. On the calling thread's event loop the
// events other than user input keep flowing meanwhile, so windows repaint but
// take no clicks. Fails when the command cannot be run or exits with a
// failing status.
Result<void> runToEnd(QProcess& process);

} // namespace bw::platform
