#!/usr/bin/env bash
# Times the file synchronisation's hot paths side by side with public tools
# and prints the ratios (project / tool; lower is better):
#   1. hashing a 1 GiB file                 vs openssl dgst -sha256
#   2. a sync where nothing changed, 1,000 files totalling 1 GiB (warm cache)
#                                           vs openssl dgst -sha256 over the same files
#   3. downloading a 1 GiB file from a loopback HTTP server
#                                           vs curl -o from the same server, with the
#                                           peak RSS of ours
#   4. resuming a 1 GiB download that was cut at 90 %: the bytes the server
#      sends in the resuming run, as a share of the file
#   5. the peak RSS of a run that reads a file list at the size cap (256 MiB)
# The HTTP server is bench/range_server.py (Python, sendfile, range requests,
# counts the bytes it sends), so that the clients, not the server, set the pace.
# Usage: ./bench/run-sync-bench.sh [BUILD_DIR]   (a few minutes, ~4.5 GiB of
# temporary disk, removed afterwards; BENCH_RUNS=3 runs per timing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target sync-bench-tool brambleway-cli brambleway-server >/dev/null
bin=$PWD/$build/bin
rangeserver=$PWD/bench/range_server.py
runs=${BENCH_RUNS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/bw-sync-bench.XXXXXX")
pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do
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

# Starts range_server.py over a folder; sets $port.
start_range_server() { # root log [--cut PATH:OFFSET]
  local out=$work/range-$RANDOM.out
  python3 -u "$rangeserver" "$@" >"$out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q '^port' "$out" && break; sleep 0.1; done
  port=$(sed -n 's/^port //p' "$out")
  [ -n "$port" ] || { cat "$out"; exit 1; }
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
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
"$bin/brambleway-server" --root "$work/root" --http-port 0 --login-port 0 --chat-port 0 \
  >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do grep -q '^chat listening' "$work/server.log" && break; sleep 0.1; done
sport=$(sed -n 's/^http listening on [^:]*:\([0-9]*\)$/\1/p' "$work/server.log")
[ -n "$sport" ] || { cat "$work/server.log"; exit 1; }

# 2. Nothing changed: the game folder already holds the 1,000 files.
cp -al "$work/root/update/many" "$work/game/many"
printf '[Server]\nBaseURL = http://127.0.0.1:%s/update\n' "$sport" >"$work/game/launcher.ini"
cat "$work"/game/many/* >/dev/null
ours=(bash -c 'cd "$1" && "$2" sync' _ "$work/game" "$bin/brambleway-cli")
theirs=(bash -c 'openssl dgst -sha256 "$1"/many/*' _ "$work/game")
read -r a b < <(side_by_side ours theirs)
report "sync, nothing changed, 1,000 files / openssl dgst -sha256" "$a" "$b" 0.60
rm -rf "$work/game" "$work/root"

# 3. One fresh 1 GiB download over loopback.
start_range_server "$work/big" "$work/download.log"
url="http://127.0.0.1:$port/one.bin"
ours=(bash -c 'rm -f "$1" && "$2" download "$3" "$1"' _ "$work/dl/ours.bin" "$bin/sync-bench-tool" "$url")
theirs=(bash -c 'rm -f "$1" && curl -sSf -o "$1" "$2"' _ "$work/dl/curl.bin" "$url")
read -r a b < <(side_by_side ours theirs)
report "download 1 GiB over loopback / curl -o" "$a" "$b" 1.20
rm -f "$work/dl/curl.bin"
cmp "$work/dl/ours.bin" "$work/big/one.bin" || { echo "downloaded file differs" >&2; exit 1; }
rm -f "$work/dl/ours.bin"
rss=$(/usr/bin/time -v "$bin/sync-bench-tool" download "$url" "$work/dl/ours.bin" 2>&1 >/dev/null |
  sed -n 's/.*Maximum resident set size (kbytes): //p')
printf '%-58s %d MiB  (goal < 64 MiB)\n' "peak RSS of the 1 GiB download" $((rss / 1024))
rm -f "$work/dl/ours.bin"

# 4. A sync whose 1 GiB download is cut at 90 %, then the run that resumes it.
size=$(stat -c %s "$work/big/one.bin")
mkdir -p "$work/rsrv" "$work/rgame"
ln "$work/big/one.bin" "$work/rsrv/one.bin"
start_range_server "$work/rsrv" "$work/resume.log" --cut "/one.bin:$((size * 9 / 10))"
"$bin/brambleway-cli" filelist --base-url "http://127.0.0.1:$port" "$work/rsrv" >"$work/rsrv/filelist.json"
printf '[Server]\nBaseURL = http://127.0.0.1:%s\n' "$port" >"$work/rgame/launcher.ini"
if (cd "$work/rgame" && "$bin/brambleway-cli" sync >/dev/null 2>"$work/cut.err"); then
  echo "the cut run did not fail" >&2; exit 1
fi
first=$(awk '$1 == "/one.bin" { s += $3 } END { print s + 0 }' "$work/resume.log")
: >"$work/resume.log"
(cd "$work/rgame" && "$bin/brambleway-cli" sync >/dev/null 2>"$work/resume.err") ||
  { cat "$work/resume.err" >&2; exit 1; }
second=$(awk '$1 == "/one.bin" { s += $3 } END { print s + 0 }' "$work/resume.log")
cmp "$work/rgame/one.bin" "$work/big/one.bin" || { echo "resumed file differs" >&2; exit 1; }
printf '%-58s %5.1f %%  (first run got %.1f %%; goal <= 11 %%)\n' \
  "resume of a 1 GiB download cut at 90 %: bytes sent" \
  "$(echo "100 * $second / $size" | bc -l)" "$(echo "100 * $first / $size" | bc -l)"
rm -rf "$work/rgame" "$work/rsrv" "$work/big"

# 5. A file list at the size cap: 1.4 million entries, the first refused, so
# that the run reads the whole list and ends before touching any file.
mkdir -p "$work/lsrv" "$work/lgame"
python3 - "$work/lsrv/filelist.json" <<'PY'
import sys
target = 256 * (1 << 20) - 4096
with open(sys.argv[1], "w") as f:
    f.write('{"files":[{"name":"first","path":"x","url":"http://127.0.0.1:1/x","sha256":""}')
    size, i = 80, 0
    while True:
        e = (',{"name":"Dosya %d","path":"veri/alt/dosya%d.bin",'
             '"url":"http://127.0.0.1:1/update/veri/alt/dosya%d.bin","sha256":"%s"}'
             % (i, i, i, "a" * 64))
        if size + len(e) + 2 > target:
            break
        f.write(e)
        size += len(e)
        i += 1
    f.write("]}")
PY
start_range_server "$work/lsrv" "$work/list.log"
printf '[Server]\nBaseURL = http://127.0.0.1:%s\n' "$port" >"$work/lgame/launcher.ini"
out=$(cd "$work/lgame" && /usr/bin/time -v "$bin/brambleway-cli" sync 2>&1 >/dev/null || true)
echo "$out" | grep -q 'indirme hatası (first)' || { echo "$out" >&2; exit 1; }
rss=$(echo "$out" | sed -n 's/.*Maximum resident set size (kbytes): //p')
printf '%-58s %d MiB  (goal well under 1 GiB)\n' "peak RSS reading a 256 MiB file list" $((rss / 1024))
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
