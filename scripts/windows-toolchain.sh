#!/usr/bin/env bash
# Prints the path of the shared Windows toolchain archive, or nothing (exit 1)
# when there is none: BW_WIN_TOOLCHAIN when set, else
# ../shared/win-cross/qt6.4.2-mingw64-static.tar.xz beside the checkout (or
# beside the folder that holds it, for a git worktree one level deeper).
top=$(cd "$(dirname "$0")/.." && pwd)
name=shared/win-cross/qt6.4.2-mingw64-static.tar.xz
candidates=("$top/../$name" "$top/../../$name")
if [ -n "${BW_WIN_TOOLCHAIN:-}" ]; then candidates=("$BW_WIN_TOOLCHAIN"); fi
for candidate in "${candidates[@]}"; do
  if [ -f "$candidate" ]; then
    echo "$(cd "$(dirname "$candidate")" && pwd)/$(basename "$candidate")"
    exit 0
  fi
done
exit 1
