#include "commands.h"

#include <cstdio>

int runFileList(const QStringList&) {
    std::fputs("brambleway-cli: filelist is not available yet\n", stderr);
    return 1;
}
