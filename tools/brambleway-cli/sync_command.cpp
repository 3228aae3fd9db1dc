#include "commands.h"

#include <cstdio>

int runSync(const QStringList&) {
    std::fputs("brambleway-cli: sync is not available yet\n", stderr);
    return 1;
}
