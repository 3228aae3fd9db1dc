#pragma once

#include <QStringList>

// Each command takes the arguments after its name and returns the exit code.
int runSync(const QStringList& args);
int runFileList(const QStringList& args);
int runChat(const QStringList& args);
