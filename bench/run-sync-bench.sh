#!/usr/bin/env bash
# Times the file synchronisation's hot paths side by side with public tools
# and prints the ratios (project / tool; lower is better):
#   1. hashing a 1 GiB file                 vs openssl dgst -sha256
#   2. a sync where nothing changed, 1,000 files totalling 1 GiB (warm cache)
#                                           vs openssl dgst -sha256 over the same files
#   3. downloading a 1 GiB file from a loopback HTTP server
#                                           vs curl -o from the same server (Python's
#                                           http.server), with the peak RSS of ours
# Usage: ./bench/run-sync-bench.sh [BUILD_DIR]   (takes a few minutes, ~4 GiB of disk)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target sync-bench-tool brambleway-cli brambleway-server >/dev/null
bin=$PWD/$build/bin
runs=${BENCH_RUNS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/bw-sync-bench.XXXXXX")
server=""
pyserver=""
cleanup() {
  set +e
  for pid in $server $pyserver; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Wall seconds of one command (output discarded).
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  echo "$EPOCHREALTIME - $start" | bc -l
}

# Runs both commands $runs times, alternating, and prints "ours theirs" as the
# fastest run of each.
side_by_side() {
  local -n ours_cmd=$1 theirs_cmd=$2
  local best_ours=999999 best_theirs=999999 t
  for _ in $(seq "$runs"); do
    t=$(seconds "${ours_cmd[@]}")
    best_ours=$(echo "if ($t < $best_ours) $t else $best_ours" | bc -l)
    t=$(seconds "${theirs_cmd[@]}")
    best_theirs=$(echo "if ($t < $best_theirs) $t else $best_theirs" | bc -l)
  done
  echo "$best_ours $best_theirs"
}

report() { # name ours theirs goal
  printf '%-58s ours %7.3f s  tool %7.3f s  ratio %5.2f  (goal <= %s)\n' \
    "$1" "$2" "$3" "$(echo "$2 / $3" | bc -l)" "$4"
}

echo "preparing test data in $work ..."
mkdir -p "$work/big" "$work/root/update/many" "$work/game" "$work/dl"
head -c $((1 << 30)) /dev/urandom >"$work/big/one.bin"
for i in $(seq -w 0 999); do
  # 1,000 files of 1 MiB plus a few odd sizes: 1 GiB and a little more.
  head -c $(((1 << 20) + (10#$i % 7) * 4096)) /dev/urandom >"$work/root/update/many/f$i.bin"
done

# 1. One big file, warm cache for both.
cat "$work/big/one.bin" >/dev/null
ours=("$bin/sync-bench-tool" hash "$work/big/one.bin")
theirs=(openssl dgst -sha256 "$work/big/one.bin")
read -r a b < <(side_by_side ours theirs)
report "hash 1 GiB file / openssl dgst -sha256" "$a" "$b" 1.10

# The local server lists update/ (the 1,000 files) at start.
"$bin/brambleway-server" --root "$work/root" --http-port 0 --login-port 0 >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 600); do grep -q '^login listening' "$work/server.log" && break; sleep 0.1; done
port=$(sed -n 's/^http listening on [^:]*:\([0-9]*\)$/\1/p' "$work/server.log")
[ -n "$port" ] || { cat "$work/server.log"; exit 1; }

# 2. Nothing changed: the game folder already holds the 1,000 files.
cp -al "$work/root/update/many" "$work/game/many"
printf '[Server]\nBaseURL = http://127.0.0.1:%s/update\n' "$port" >"$work/game/launcher.ini"
cat "$work"/game/many/* >/dev/null
ours=(bash -c 'cd "$1" && "$2" sync' _ "$work/game" "$bin/brambleway-cli")
theirs=(bash -c 'openssl dgst -sha256 "$1"/many/*' _ "$work/game")
read -r a b < <(side_by_side ours theirs)
report "sync, nothing changed, 1,000 files / openssl dgst -sha256" "$a" "$b" 1.15

# 3. One 1 GiB download over loopback. Python's http.server sends a file
# several times faster than the Qt-based local server, so that the clients,
# not the server, set the pace.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/big" >"$work/py.log" 2>&1 &
pyserver=$!
for _ in $(seq 1 100); do grep -q 'port' "$work/py.log" && break; sleep 0.1; done
pyport=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$work/py.log" | head -1)
[ -n "$pyport" ] || { cat "$work/py.log"; exit 1; }
url="http://127.0.0.1:$pyport/one.bin"
ours=(bash -c 'rm -f "$1" && "$2" download "$3" "$1"' _ "$work/dl/ours.bin" "$bin/sync-bench-tool" "$url")
theirs=(bash -c 'rm -f "$1" && curl -sSf -o "$1" "$2"' _ "$work/dl/curl.bin" "$url")
read -r a b < <(side_by_side ours theirs)
report "download 1 GiB over loopback / curl -o" "$a" "$b" 1.20
cmp "$work/dl/ours.bin" "$work/big/one.bin" || { echo "downloaded file differs" >&2; exit 1; }
rm -f "$work/dl/ours.bin"
rss=$(/usr/bin/time -v "$bin/sync-bench-tool" download "$url" "$work/dl/ours.bin" 2>&1 >/dev/null |
  sed -n 's/.*Maximum resident set size (kbytes): //p')
printf '%-58s %d MiB  (goal < 64 MiB)\n' "peak RSS of the 1 GiB download" $((rss / 1024))
