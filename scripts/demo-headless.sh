#!/usr/bin/env bash
# The headless part of the demo, run inside xvfb-run by demo.sh: starts the
# launcher in the game folder, takes a screenshot of the launcher window,
# presses "Oyunu Başlat", takes a screenshot of the updater window, presses
# "Oyna", ends the game client it started and checks that the launcher then
# quits by itself. Clicks are real pointer input (xdotool).
set -uo pipefail
launcher=$1 demo=$2 game=$3
cd "$game"

"$launcher" &
pid=$!
client=
trap 'kill $pid $client 2>/dev/null' EXIT

window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }

# Clicks down the middle of a window until check succeeds: the topmost button
# of a centred column is the first one hit.
press_topmost() {
  local wid=$1 check=$2 y
  for y in $(seq 40 8 460); do
    xdotool mousemove --window "$wid" 350 "$y" click 1 2>/dev/null
    sleep 0.25
    if eval "$check"; then return 0; fi
  done
  return 1
}

sleep 5
wid=$(window_of "Brambleway Launcher")
[ -n "$wid" ] || { echo "the launcher window did not appear"; exit 1; }
import -window "$wid" "$demo/launcher.png"
echo "screenshot of the launcher window: $demo/launcher.png"

press_topmost "$wid" '[ -n "$(window_of "Brambleway G")" ]' ||
  { echo "pressing Oyunu Başlat did not open the updater window"; exit 1; }
uid=$(window_of "Brambleway G")
sleep 3
import -window "$uid" "$demo/updater.png"
echo "screenshot of the updater window: $demo/updater.png"

press_topmost "$uid" '[ -s quill-started.txt ]' ||
  { echo "pressing Oyna did not start the game client"; exit 1; }
IFS=$'\t' read -r client dir code <quill-started.txt
echo "game client started: pid $client in $dir with argument $code"

sleep 1
kill "$client"
echo "game client ended"
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the launcher did not quit after its last game client ended"
  exit 1
fi
echo "the launcher quit after its last game client ended"
