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

// Starts the program with the command line written as given: on Windows the
// program exactly as set (Qt would turn "./Quill.exe" into ".\Quill.exe"),
// a blank, and the arguments separated by blanks, each quoted only when it
// holds a blank, a tab or a double quote; the program itself is found in the
// process's working directory. Elsewhere the program gets the same argv
// anyway. Call it after setProgram, setArguments and setWorkingDirectory.
void keepCommandLineAsGiven(QProcess& process);

// Runs a started command to its end. On the calling thread's event loop the
// events other than user input keep flowing meanwhile, so windows repaint but
// take no clicks. Fails when the command cannot be run or exits with a
// failing status.
Result<void> runToEnd(QProcess& process);

} // namespace bw::platform
