#!/usr/bin/env bash
# Delta updates side by side with zsync (Debian's zsync 0.6.2), both served
# by one nginx on loopback. Data: a file of random bytes (1 GiB; BENCH_MIB
# sets another size) and three new versions of it with 1 % changed:
#   (a) 100 scattered overwrites, (b) 100 scattered insertions that shift
#   the rest, (c) one contiguous region.
# For each: bytes fetched (headers included, chunk index and .zsync file
# included) against the changed bytes and against zsync, requests, wall time
# of the update against zsync's (the faster of two runs each, taken in
# turns). Then the chunker's throughput against memcpy and
# `openssl dgst -sha256`, `brambleway-cli filelist --delta`
# against plain `filelist` and zsyncmake, the index size as a share of the
# file, and a run where nothing changed over 200 files (800 MB) with chunk
# indexes: from a cold page cache against `cat` (as root: the cache is
# dropped before each run), warm against `openssl dgst -sha256`.
# Installs zsync and nginx when they are missing (Debian, as root or with
# sudo). Usage: ./bench/run-delta-bench.sh [BUILD_DIR]  (~6 x the file size of
# temporary disk, removed afterwards)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${BENCH_MIB:-1024}

if ! command -v zsync >/dev/null || ! command -v nginx >/dev/null; then
  sudo=; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q zsync nginx-light >/dev/null
fi
cmake --build "$build" --target brambleway-cli delta-bench-tool >/dev/null
bin=$PWD/$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/bw-delta-bench.XXXXXX")
chmod 755 "$work" # nginx's workers may run as another user
nginx_pid=
cleanup() {
  set +e
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

now() { echo "$EPOCHREALTIME"; }
# Runs a command under /usr/bin/time; "user + system" CPU seconds go to $1.
cpu() {
  local out=$1
  shift
  /usr/bin/time -f '%U + %S' -o "$out" "$@"
}
since() { echo "$(now) - $1" | bc -l; }
ratio() { echo "scale=3; $1 / $2" | bc -l | sed 's/^\./0./'; }

echo "Data: ${mib} MiB of random bytes; building the versions..."
python3 - "$work" "$mib" <<'EOF'
import os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
size = mib << 20
random.seed(24)
old = os.urandom(size)
open(os.path.join(work, "old"), "wb").write(old)
piece = size // 10000                 # 100 pieces of 1 % in all
slot = size // 100
def scattered():
    return [i * slot + random.randrange(slot - piece) for i in range(100)]
def write(name, parts, changed):
    os.makedirs(os.path.join(work, "srv", name))
    with open(os.path.join(work, "srv", name, "game.pak"), "wb") as out:
        for p in parts:
            out.write(p)
    open(os.path.join(work, name + ".changed"), "w").write(str(changed))
# (a) overwrites
parts, at = [], 0
for p in scattered():
    parts += [old[at:p], os.urandom(piece)]
    at = p + piece
write("a", parts + [old[at:]], 100 * piece)
# (b) insertions
parts, at = [], 0
for p in scattered():
    parts += [old[at:p], os.urandom(piece)]
    at = p
write("b", parts + [old[at:]], 100 * piece)
# (c) one region
region = 100 * piece
p = random.randrange(size - region)
write("c", [old[:p], os.urandom(region), old[p + region:]], region)
EOF

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  log_format bench '\$request_uri \$status \$bytes_sent "\$http_range"';
  access_log $work/nginx/access.log bench;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $work/srv;
    default_type application/octet-stream;
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done
base=http://127.0.0.1:$port
log=$work/nginx/access.log
touch "$log"

# Requests and bytes nginx logged since line $1 (the file list left out).
served() {
  tail -n +"$(($1 + 1))" "$log" | grep -v filelist.json |
    awk '{ n += 1; b += $3 } END { printf "%d %d\n", n, b }'
}
# Lines in the log so far.
lines() { wc -l <"$log"; }

# Ours: the old file in a game folder, then brambleway-cli sync. Sets
# ours_requests, ours_bytes, multipart, and ours_time and ours_cpu when
# faster than before.
run_ours() {
  local c=$1 game=$work/game-$1 srv=$work/srv/$1 mark start t
  mkdir -p "$game"
  cp "$work/old" "$game/game.pak"
  printf '[Server]\nBaseURL = %s/%s\n' "$base" "$c" >"$game/launcher.ini"
  # The old file in the page cache, and nothing of the steps before still
  # being written out (both tools alike).
  cat "$game/game.pak" >/dev/null
  sync
  mark=$(lines)
  start=$(now)
  cpu "$work/cpu" "$bin/brambleway-cli" sync "$game" >/dev/null 2>"$work/$c.sync.err"
  t=$(since "$start")
  if [ "$(echo "$t < $ours_time" | bc -l)" = 1 ]; then
    ours_time=$t ours_cpu=$(bc -l <"$work/cpu")
  fi
  read -r ours_requests ours_bytes < <(served "$mark")
  cmp -s "$game/game.pak" "$srv/game.pak" || { echo "ours: wrong result in case $c" >&2; exit 1; }
  grep -q 'indirilen' "$work/$c.sync.err" || { echo "ours: no delta in case $c" >&2; cat "$work/$c.sync.err" >&2; exit 1; }
  multipart=$(tail -n +"$((mark + 1))" "$log" | awk '$4 ~ /,/' | wc -l)
  rm -rf "$game"
}

# zsync from the same old bytes and the same server; sets zsync_* alike.
run_zsync() {
  local c=$1 zdir=$work/zsync-$1 srv=$work/srv/$1 mark start t
  mkdir -p "$zdir"
  cp "$work/old" "$zdir/old"
  cat "$zdir/old" >/dev/null
  sync
  mark=$(lines)
  start=$(now)
  (cd "$zdir" && cpu "$work/cpu" zsync -q -i old -o game.pak "$base/$c/game.pak.zsync" >/dev/null 2>&1)
  t=$(since "$start")
  if [ "$(echo "$t < $zsync_time" | bc -l)" = 1 ]; then
    zsync_time=$t zsync_cpu=$(bc -l <"$work/cpu")
  fi
  read -r zsync_requests zsync_bytes < <(served "$mark")
  cmp -s "$zdir/game.pak" "$srv/game.pak" || { echo "zsync: wrong result in case $c" >&2; exit 1; }
  rm -rf "$zdir"
}

printf '\n%-4s %-6s %10s %9s %8s %8s %7s %8s %7s %8s\n' case tool "bytes" "x changed" "x zsync" requests \
  "wall s" "x zsync" "CPU s" "x zsync"
for c in a b c; do
  srv=$work/srv/$c
  changed=$(cat "$work/$c.changed")
  start=$(now)
  "$bin/brambleway-cli" filelist --base-url "$base/$c" --delta "$srv" >"$work/$c.list"
  gen_delta=$(since "$start")
  mv "$work/$c.list" "$srv/filelist.json"
  index=$(stat -c %s "$srv/game.pak.bwidx")
  start=$(now)
  (cd "$srv" && zsyncmake -u game.pak -o game.pak.zsync game.pak >/dev/null 2>&1)
  gen_zsync=$(since "$start")
  echo "$gen_delta $gen_zsync $index" >"$work/$c.gen"

  # Two rounds, ours first and then zsync first (the one that runs first
  # after the data was made finds the page cache colder), the faster run
  # of each kept with its CPU time.
  ours_time=999999 zsync_time=999999
  for round in 1 2; do
    if [ "$round" = 1 ]; then run_ours "$c"; run_zsync "$c"; else run_zsync "$c"; run_ours "$c"; fi
  done

  printf '%-4s %-6s %10d %9s %8s %8d %7.2f %8s %7.2f %8s\n' "$c" ours "$ours_bytes" \
    "$(ratio "($ours_bytes - $index)" "$changed")" "$(ratio "$ours_bytes" "$zsync_bytes")" \
    "$ours_requests" "$ours_time" "$(ratio "$ours_time" "$zsync_time")" \
    "$ours_cpu" "$(ratio "$ours_cpu" "$zsync_cpu")"
  printf '%-4s %-6s %10d %9s %8s %8d %7.2f %8s %7.2f\n' "$c" zsync "$zsync_bytes" \
    "$(ratio "$zsync_bytes" "$changed")" 1 "$zsync_requests" "$zsync_time" "" "$zsync_cpu"
  echo "     changed bytes $changed, index $index bytes, ranges with a comma (multipart) asked by ours: $multipart"
  rm -f "$srv/game.pak.zsync"
done
echo "  x changed: ours without the index, zsync with its .zsync file"
echo "  goals: ours (bytes - index) <= 1.5 x changed in a and b, 1.05 x in c; bytes <= zsync's;"
echo "         requests <= changed regions + 2; wall time <= 0.5 x zsync's"

echo
echo "Chunking (in memory, per CPU second of one core) against memcpy and openssl dgst -sha256:"
head -c $((256 << 20)) "$work/old" >"$work/sample"
"$bin/delta-bench-tool" chunk "$work/sample"
cat "$work/old" >/dev/null
cpu "$work/cpu" openssl dgst -sha256 "$work/old" >/dev/null
printf 'openssl dgst -sha256 %.0f MB/s (goal: chunker >= 1000 MB/s)\n' \
  "$(echo "($mib * 1048576) / ($(cat "$work/cpu")) / 1000000" | bc -l)"
echo
echo "Chunk sizes:"
"$bin/delta-bench-tool" sizes

echo
echo "Generator over the tree of case a (${mib} MiB):"
rm -f "$work/srv/a/game.pak.bwidx"
best_plain=999999; best_delta=999999
for _ in 1 2 3; do
  start=$(now)
  "$bin/brambleway-cli" filelist --base-url "$base/a" "$work/srv/a" >/dev/null
  t=$(since "$start"); best_plain=$(echo "if ($t < $best_plain) $t else $best_plain" | bc -l)
  start=$(now)
  "$bin/brambleway-cli" filelist --base-url "$base/a" --delta "$work/srv/a" >/dev/null
  t=$(since "$start"); best_delta=$(echo "if ($t < $best_delta) $t else $best_delta" | bc -l)
done
read -r _ gen_zsync index <"$work/a.gen"
cpu "$work/cpu" "$bin/brambleway-cli" filelist --base-url "$base/a" "$work/srv/a" >/dev/null
plain_cpu=$(bc -l <"$work/cpu")
cpu "$work/cpu" "$bin/brambleway-cli" filelist --base-url "$base/a" --delta "$work/srv/a" >/dev/null
delta_cpu=$(bc -l <"$work/cpu")
printf 'filelist %.2f s, filelist --delta %.2f s: ratio %s (goal <= 1.5); zsyncmake %.2f s\n' \
  "$best_plain" "$best_delta" "$(ratio "$best_delta" "$best_plain")" "$gen_zsync"
printf 'CPU seconds: filelist %.2f, filelist --delta %.2f: ratio %s\n' \
  "$plain_cpu" "$delta_cpu" "$(ratio "$delta_cpu" "$plain_cpu")"
printf 'index %d bytes: %s %% of the file (goal <= 0.3 %%)\n' "$index" \
  "$(echo "scale=4; 100 * $index / ($mib * 1048576)" | bc -l | sed 's/^\./0./')"

echo
echo "Nothing changed: 200 files of 4,000,000 bytes (800 MB), each with a chunk index,"
echo "against cat of the same files from a cold page cache and openssl dgst -sha256 warm:"
rm -rf "$work/srv/a" "$work/srv/b" "$work/srv/c" "$work/old"
mkdir -p "$work/srv/same/pak"
for i in $(seq -w 0 199); do
  head -c 4000000 /dev/urandom >"$work/srv/same/pak/f$i.pak"
done
"$bin/brambleway-cli" filelist --base-url "$base/same" --delta --delta-min-size 1048576 \
  "$work/srv/same" >"$work/same.list"
mv "$work/same.list" "$work/srv/same/filelist.json"
game=$work/game-same
mkdir -p "$game"
cp -al "$work/srv/same/pak" "$game/pak"
printf '[Server]\nBaseURL = %s/same\n' "$base" >"$game/launcher.ini"
# Fastest of three alternating runs: "ours theirs" in seconds; with `cold`,
# the page cache is dropped before each run.
same_runs() {
  local mode=$1 best_ours=999999 best_theirs=999999 t start
  shift
  for _ in 1 2 3; do
    [ "$mode" = cold ] && sync && echo 3 >/proc/sys/vm/drop_caches
    start=$(now)
    "$bin/brambleway-cli" sync "$game" >/dev/null 2>&1
    t=$(since "$start"); best_ours=$(echo "if ($t < $best_ours) $t else $best_ours" | bc -l)
    [ "$mode" = cold ] && echo 3 >/proc/sys/vm/drop_caches
    start=$(now)
    "$@" >/dev/null
    t=$(since "$start"); best_theirs=$(echo "if ($t < $best_theirs) $t else $best_theirs" | bc -l)
  done
  echo "$best_ours $best_theirs"
}
mark=$(lines)
if [ -w /proc/sys/vm/drop_caches ]; then
  read -r ours theirs < <(same_runs cold cat "$game"/pak/*)
  printf 'cold: sync %.2f s, cat %.2f s: ratio %s (goal <= 1.10)\n' "$ours" "$theirs" \
    "$(ratio "$ours" "$theirs")"
else
  echo "cold: skipped (dropping the page cache needs root)"
fi
cat "$game"/pak/* >/dev/null
read -r ours theirs < <(same_runs warm openssl dgst -sha256 "$game"/pak/*)
printf 'warm: sync %.2f s, openssl dgst -sha256 %.2f s: ratio %s (goal <= 0.60)\n' "$ours" "$theirs" \
  "$(ratio "$ours" "$theirs")"
read -r same_requests _ < <(served "$mark")
printf 'requests besides the list: %d (goal 0)\n' "$same_requests"
