#!/usr/bin/env bash
# Takes a screenshot of the window as a person would see it: the freshly built
# kestrel connected to the monitor simulator in a virtual X display, resized
# to WIDTH pixels wide, after typing KEYS: xdotool key names ("F12"), text
# as "type:TEXT", a left click as "click:X Y" (screen pixels), "focus" (the
# keyboard back to the window), or "wait:SECONDS".
# Usage: scripts/screenshot.sh OUT.png [WIDTH] [KEYS...]
# The image is of the whole screen, so a dialog the keys open is in it too.
# SCALE=2 takes it at 200% (QT_SCALE_FACTOR). The window runs in a folder of
# its own, DEMO_DIR (~/psx/demo unless given), holding a copy of the demo auto
# file, its data and the program it loads, so "type:demo.sio" runs the demo
# and the window shows the paths a user's own project would have.
set -euo pipefail
out=${1:?usage: scripts/screenshot.sh OUT.png [WIDTH] [KEYS...]}
width=${2:-}
shift $(($# < 2 ? $# : 2))
build=${BUILD:-build}
cd "$(dirname "$0")/.."
scripts/deps.sh screenshot
scale=${SCALE:-1}
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 $((1280 * scale))x$((800 * scale))x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
wm=""
config=""
demo=${DEMO_DIR:-$HOME/psx/demo}
made=()
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  rm -rf "$config"
  for f in "${made[@]}"; do rm -f "$f"; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
# A store of its own with a line already chosen, so the first-run question
# does not cover the window.
config=$(mktemp -d)
mkdir -p "$config/Tamsworth"
printf '[Config]\nCommPort=2\nCommSettings="115200,n,8,1"\n' >"$config/Tamsworth/Kestrel.conf"
export XDG_CONFIG_HOME=$config
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# A dark background, so the window's edges show.
xsetroot -solid '#404850' 2>/dev/null || true
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
fi
mkdir -p "$demo"
for f in demo.sio demo.dat hello.exe; do
  [ -e "$demo/$f" ] || made+=("$demo/$f")
done
sed 's|^local load .*hello.exe|local load hello.exe|' examples/demo.sio >"$demo/demo.sio"
cp examples/demo.dat "$demo/demo.dat"
cp tests/fixtures/exe/hello.exe "$demo/hello.exe"
kestrel=$(realpath "$build/src/app/kestrel")
(cd "$demo" && QT_SCALE_FACTOR=$scale exec "$kestrel" --simulator >/dev/null 2>&1) &
app=$!
window=$(xdotool search --sync --onlyvisible --name 'Kestrel' | head -1)
if [ -n "$width" ]; then
  height=$(xwininfo -id "$window" | awk '/Height:/ {print $2}')
  xdotool windowsize --sync "$window" "$width" "$height"
fi
xdotool windowmove "$window" $((20 * scale)) $((20 * scale))
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 1 # the simulator's greeting reaches the terminal
for key in "$@"; do
  case "$key" in
    type:*) xdotool type --delay 20 "${key#type:}" ;;
    wait:*) sleep "${key#wait:}" ;;
    focus) xdotool windowfocus --sync "$window" ;; # a closed dialog leaves no focus without a window manager
    click:*) xdotool mousemove ${key#click:} click 1 ;; # click:X Y, screen pixels
    *) xdotool key "$key" ;;
  esac
  sleep 0.5
done
import -window root "$out"
echo "$out"
