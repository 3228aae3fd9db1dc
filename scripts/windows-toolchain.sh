#!/usr/bin/env bash
# Prints the path of the shared Windows toolchain archive, or nothing (exit 1)
# when there is none: BW_WIN_TOOLCHAIN when set, else
# ../shared/win-cross/qt6.4.2-mingw64-static.tar.xz beside the checkout (or
# beside the folder that holds it, for a git worktree one level deeper).
top=$(cd "$(dirname "$0")/.." && pwd)
name=shared/win-cross/qt6.4.2-mingw64-static.tar.xz
for candidate in ${BW_WIN_TOOLCHAIN:+"$BW_WIN_TOOLCHAIN"} "$top/../$name" "$top/../../$name"; do
  if [ -f "$candidate" ]; then
    echo "$(cd "$(dirname "$candidate")" && pwd)/$(basename "$candidate")"
    exit 0
  fi
done
exit 1
