#pragma once

// Windows only: included by the *_windows.cpp files.

#include <QDir>
#include <QString>
#include <windows.h>

namespace bw::platform {

// A program of the system folder (System32) by its full path. Named bare, a
// command would first be looked for in the working directory, the game
// folder, which the file list can fill.
inline QString systemProgram(const QString& fileName) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return fileName;
    }
    return QDir::fromNativeSeparators(QString::fromWCharArray(folder, int(length))) +
           QLatin1Char('/') + fileName;
}

} // namespace bw::platform
