#!/usr/bin/env bash
# Builds the Windows programs when needed (scripts/build-windows.sh) and runs
# their tests under Wine, each test case in a process of its own as ctest
# does on Linux: unit_tests, sync_tests (file synchronisation against
# loopback peers) and game_tests (starting, counting and ending Quill.exe
# through the system's tasklist and taskkill; run under the machine-wide
# lock /tmp/bw-game.lock, because other test runs end clients by name), then
# the product: install_tests (the silent installer, the installed launcher
# replacing its own running program, the uninstaller, the version
# resources) and tests/windows/package_test.sh, on an Xvfb display of their
# own, since the installed launcher runs with the real windows platform.
# The Wine prefix lives in the build folder and is made on first use.
#
#   BW_WIN_BUILD  the build folder (default: build-win)
#   BW_WINE       the Wine loader (default: /usr/lib/wine/wine64)
#   BW_WIN_TESTS  a GoogleTest filter for every executable (default: *)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
dir=${BW_WIN_BUILD:-build-win}
wine=${BW_WINE:-/usr/lib/wine/wine64}
filter=${BW_WIN_TESTS:-*}
# Cases that start the local server program, brambleway-server: it needs
# ICU and hiredis and is not built for Windows. Their work is covered there by
# the cases against the tests' own loopback peer.
needs_server=(
  SyncCommand.BringsAFolderUpToDateFromTheLocalServer
  UpdateFiles.DownloadsMissingFilesAndLeavesMatchingOnesAlone
)
# Too slow under Wine: 100,000 file opens through the wineserver take more
# than five minutes (a speed check of the Linux build, not of behaviour).
too_slow=(
  SyncFaults.HundredThousandEntriesAllUpToDate
)
start=$(date +%s)

mkdir -p "$top/$dir"
./scripts/build-windows.sh >"$top/$dir/build.log" 2>&1 || { tail -n 60 "$top/$dir/build.log"; exit 1; }
bin=$top/$dir/bin

export WINEPREFIX=$top/$dir/wineprefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installers when the prefix is made; no window manager.
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the Wine prefix $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1
fi
# One wineserver for the whole run, ended at the end (only this prefix's).
wineserver=$(dirname "$wine")/wineserver
"$wineserver" -p 2>/dev/null || true
xvfb=
trap '"$wineserver" -k 2>/dev/null || true; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true' EXIT

passed=0 failed=0 skipped=0
failures=()
logs=$top/$dir/test-logs
rm -rf "$logs" && mkdir -p "$logs"

# Prints Suite.Case for every case of an executable (Wine hands the lines
# over with carriage returns).
list_cases() {
  local without
  without=$(IFS=:; echo "${needs_server[*]}:${too_slow[*]}")
  "$wine" "$1" --gtest_list_tests --gtest_filter="$filter-$without" 2>/dev/null | tr -d '\r' |
    awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }'
}

run_cases() {
  local exe=$bin/$1.exe case log rc
  [ -f "$exe" ] || { echo "missing $exe" >&2; failed=$((failed + 1)); failures+=("$1 (not built)"); return; }
  for case in $(list_cases "$exe"); do
    log=$logs/$1.${case//\//_}.log
    rc=0
    (cd "$top/$dir" && timeout 300 "$wine" "$exe" --gtest_filter="$case") >"$log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ]; then
      failed=$((failed + 1))
      failures+=("$1 $case (exit $rc)")
      echo "FAILED $1 $case"
      tr -d '\r' <"$log" | tail -n 40
    elif grep -q '^\[  SKIPPED \]' <(tr -d '\r' <"$log"); then
      skipped=$((skipped + 1))
      echo "skipped $1 $case: $(tr -d '\r' <"$log" | grep -m1 -A1 'Skipped' | tail -n1)"
    else
      passed=$((passed + 1))
    fi
  done
}

echo "not run on Windows (they start brambleway-server): ${needs_server[*]}"
echo "not run under Wine (too slow there): ${too_slow[*]}"
run_cases unit_tests
run_cases sync_tests
exec 9>/tmp/bw-game.lock
flock 9
run_cases game_tests
flock -u 9

# The product's cases need a display. Wine's desktop process belongs to the
# display of the session that started it: a new session on a display of
# our own (Xvfb picks a free one and names it on descriptor 3).
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
display_file=$logs/xvfb.display
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>"$logs/xvfb.log" &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$display_file")
"$wineserver" -p 2>/dev/null || true
run_cases install_tests
log=$logs/package_test.log
if BW_WINE="$wine" "$top/tests/windows/package_test.sh" "$top/$dir" >"$log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  failures+=("package_test.sh")
  echo "FAILED package_test.sh"
  tail -n 40 "$log"
fi

echo "Windows tests under Wine took $(($(date +%s) - start)) s"
for f in "${failures[@]}"; do echo "failed: $f"; done
echo "Windows: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
