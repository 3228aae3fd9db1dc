#!/usr/bin/env bash
# Installs what is needed, builds, makes a demo game folder under demo/, starts
# the local servers and runs the launcher in the game folder. Without a
# display it runs under xvfb-run (scripts/demo-headless.sh): it saves
# screenshots of both windows to demo/launcher.png and demo/updater.png, plays
# once with the stand-in game client and exits by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
./scripts/install-deps.sh
# Only what the demo runs: the tests and benchmarks are built by scripts/test.sh.
cmake -S . -B build -G Ninja
cmake --build build --parallel "$(nproc)" --target launcher brambleway-server brambleway-cli quill

demo=$top/demo
game=$demo/game
root=$demo/server
rm -rf "$demo"
mkdir -p "$game" "$root"
cp -r tools/demo-content/. "$root/"
convert -size 700x500 gradient:'#1b3a1f-#6a1b9a' "$game/main.png"
convert resources/Icon.png "$game/launcher.ico"
# The stand-in game client; an update server without a file list of its own
# publishes an empty one.
cp "$top/build/bin/Quill.exe" "$game/Quill.exe"
if [ ! -f "$root/update/filelist.json" ]; then
  mkdir -p "$root/update"
  echo '{"files":[]}' >"$root/update/filelist.json"
fi

log=$demo/server.log
# A named users file must exist: start with no registered users.
echo '{"users":[]}' >"$demo/chat-users.json"
"$top/build/bin/brambleway-server" --root "$root" --http-port 0 --login-port 0 --chat-port 0 \
  --chat-users "$demo/chat-users.json" >"$log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q '^chat listening' "$log" 2>/dev/null && break
  sleep 0.1
done
port_of() { sed -n "s/^$1 listening on [^:]*:\([0-9]*\)$/\1/p" "$log"; }
http_port=$(port_of http)
login_port=$(port_of login)
chat_port=$(port_of chat)
[ -n "$http_port" ] && [ -n "$login_port" ] || { cat "$log"; exit 1; }

cat >"$game/launcher.ini" <<INI
[LOGIN_SERVER]
IP_0 = 127.0.0.1
Port_0 = $login_port

[Server]
BaseURL = http://127.0.0.1:$http_port/update
INI
cat >"$game/report.ini" <<INI
[Report]
BaseURL = http://127.0.0.1:${chat_port:-$http_port}/report
AuthToken =

[Bad]
BaseURL = http://127.0.0.1:$http_port/notes
INI
echo "demo game folder: $game"
echo "servers: http $http_port, login $login_port${chat_port:+, chat $chat_port}"
if [ -n "$chat_port" ]; then
  echo "chat check (brambleway-cli chat):"
  (sleep 0.3; echo "Merhaba, sohbet çalışıyor."; sleep 0.5) |
    timeout 10 "$top/build/bin/brambleway-cli" chat --nick demo --host "127.0.0.1:$chat_port" || true
fi

cd "$game"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$top/build/bin/launcher"
else
  xvfb-run -a -s "-screen 0 1024x768x24" "$top/scripts/demo-headless.sh" \
    "$top/build/bin/launcher" "$demo" "$game"
fi
