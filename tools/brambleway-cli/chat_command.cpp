#include "commands.h"

#include <cstdio>

int runChat(const QStringList&) {
    std::fputs("brambleway-cli: chat is not available yet\n", stderr);
    return 1;
}
