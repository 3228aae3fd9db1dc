#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests into build-win/ (or the
# folder given) with the shared static Qt toolchain: the launcher,
# brambleway-cli, the stand-in game client Quill.exe, and unit_tests,
# sync_tests, game_tests and install_tests for scripts/test-windows.sh; then
# packs the installer and the portable zip (scripts/package-windows.sh).
#
#   BW_WIN_TOOLCHAIN  the toolchain archive (default: see
#                     scripts/windows-toolchain.sh); its folder must also hold
#                     mingw64-toolchain.cmake
#   BW_WIN_JOBS       parallel compile jobs (default: 2)
# Further arguments go to the CMake configure line.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
./scripts/install-deps.sh
dir=${BW_WIN_BUILD:-build-win}
archive=$("$top/scripts/windows-toolchain.sh" || true)
[ -n "$archive" ] && [ -f "$archive" ] || { echo "Windows toolchain not found (set BW_WIN_TOOLCHAIN)" >&2; exit 1; }
archive=$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")
chain=$(dirname "$archive")/mingw64-toolchain.cmake
[ -f "$chain" ] || { echo "missing $chain" >&2; exit 1; }

# The toolchain is unpacked once per build folder and reused; a different
# archive (by its size and time) unpacks again.
cache=$top/$dir/toolchain
stamp="$(stat -c '%s %Y' "$archive") $archive"
if [ ! -f "$cache/qt-win/lib/cmake/Qt6/qt.toolchain.cmake" ] || [ "$(cat "$cache/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "unpacking $archive into $cache"
  rm -rf "$cache"
  mkdir -p "$cache"
  tar -C "$cache" -xJf "$archive"
  echo "$stamp" >"$cache/stamp"
fi
qt=$cache/qt-win

gtest=/usr/src/googletest
[ -f "$gtest/CMakeLists.txt" ] || { echo "GoogleTest sources missing: install googletest" >&2; exit 1; }

cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$chain" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DOPENSSL_ROOT_DIR="$qt" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DBW_GTEST_SOURCE_DIR="$gtest" \
  "$@"
cmake --build "$dir" --parallel "${BW_WIN_JOBS:-2}"
"$top/scripts/package-windows.sh" "$dir"
