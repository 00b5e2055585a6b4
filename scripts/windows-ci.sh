#!/usr/bin/env bash
# CI for the Windows build: packs the zip, then under Wine (a private prefix,
# Xvfb for the window) runs the unit tests that need no pseudo-terminal built
# for Windows, kestrel-cli.exe's end-to-end cases over TCP against the Linux
# simulator, and kestrel.exe loading a data file with F4 through its dialog.
# Without the Qt for MinGW it says so and skips all of it.
# Usage: scripts/windows-ci.sh QT_MINGW LINUX_BUILD [SCREENSHOT.png]
#   LINUX_BUILD  a `make test` build folder: its simulator and cli_tests are used
set -euo pipefail
cd "$(dirname "$0")/.."
qt=${1:?usage: scripts/windows-ci.sh QT_MINGW LINUX_BUILD [SCREENSHOT.png]}
linux=$(cd "${2:?usage: scripts/windows-ci.sh QT_MINGW LINUX_BUILD [SCREENSHOT.png]}" && pwd)
out=build-windows
shot=${3:-$out/kestrel-windows.png}
jobs=${JOBS:-2}
if [ ! -e "$qt" ]; then
  echo "windows-ci: no Qt for MinGW at $qt: the Windows zip and its tests under Wine are skipped"
  exit 0
fi
start=$SECONDS
say() { echo "windows-ci: $* (after $((SECONDS - start)) s)"; }

# One build for the zip and the tests: the programs are the same either way.
scripts/deps.sh windows-test
make windows QT_MINGW="$qt" JOBS="$jobs" \
  CMAKE_FLAGS="-DKESTREL_TESTS=ON -DCMAKE_CROSSCOMPILING_EMULATOR=wine ${CMAKE_FLAGS:-}"
say "zip and Windows tests built"

# The prefix and the display are this run's own.
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb=""
sim=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  wineserver -k 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# A display nobody else has (Xvfb picks a free one and names it), there
# before Wine starts: the prefix's desktop, which draws every window, stays
# on the display it found at its start.
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x700x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 10 number <&3
export DISPLAY=:$number
mkdir -p "$WINEPREFIX"
# The server stays up between the many short runs instead of starting each time.
wineserver -p
wineboot -i >/dev/null 2>&1
# Without Windows fonts the dialogs' names fall back to a serif face.
for face in 'MS Shell Dlg' 'MS Shell Dlg 2' 'Microsoft Sans Serif' 'Segoe UI'; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d Tahoma /f >/dev/null 2>&1
done
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Courier New' /d 'Liberation Mono' /f >/dev/null 2>&1
say "Wine prefix ready"

# A Unix folder as Wine's Windows programs name it (Wine's Z: is /).
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
qtprefix=$(cat "$out/qt-prefix")
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")

# The unit tests, built for Windows, run by CTest through wine.
WINEPATH="$(winpath "$qtprefix/bin");$(winpath "$gcc_dir");$(winpath /usr/x86_64-w64-mingw32/lib)" \
  QT_PLUGIN_PATH=$(winpath "$qtprefix/plugins") \
  ctest --test-dir "$out/build" -j "$jobs" --output-on-failure
say "unit tests under Wine passed"

# The zip as a user unpacks it.
unpacked=$scratch/zip
mkdir -p "$unpacked"
unzip -q "$out"/kestrel-*-windows-x64.zip -d "$unpacked"
bin=$(echo "$unpacked"/kestrel-*-windows-x64)

# kestrel-cli.exe: the end-to-end cases over the simulator's TCP port.
KESTREL_WINDOWS_CLI=$bin/kestrel-cli.exe QT_QPA_PLATFORM=offscreen \
  "$linux/tests/cli/cli_tests" --gtest_filter='*CliOverPort*WindowsTcp*'
say "kestrel-cli.exe end to end passed"

# kestrel.exe: connects over tcp://, F4 loads a data file through the dialog.
xsetroot -solid '#404850' 2>/dev/null || true
# A line already chosen, so that the first-run question does not cover the window.
wine reg add 'HKCU\Software\Tamsworth\Kestrel\Config' /v CommPort /t REG_DWORD /d 2 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Tamsworth\Kestrel\Config' /v CommSettings /d '115200,n,8,1' /f >/dev/null 2>&1
head -c 3000 /dev/urandom >"$scratch/level.dat"
"$linux/tools/monitor-sim/kestrel-monitor-sim" --listen tcp:127.0.0.1:0 \
  --report "$scratch/report.txt" >"$scratch/sim.out" &
sim=$!
for _ in $(seq 50); do [ -s "$scratch/sim.out" ] && break; sleep 0.1; done
port=$(head -1 "$scratch/sim.out" | sed 's/^tcp://')
(cd "$scratch" && exec wine "$bin/kestrel.exe" --port "tcp://$port") >"$scratch/app.log" 2>&1 &
app=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kestrel' | head -1 || true)
if [ -z "$window" ]; then
  echo "windows-ci: kestrel.exe showed no window within 60 s" >&2
  cat "$scratch/app.log" >&2
  exit 1
fi
xdotool windowmove "$window" 20 20
xdotool windowsize "$window" 640 400
xdotool windowfocus --sync "$window"
sleep 2 # the window has the line
# The monitor answers what is typed, then F4 opens the download dialog.
xdotool type --delay 50 ls
xdotool key Return
sleep 1
xdotool key F4
sleep 2
xdotool type --delay 20 "$(winpath "$scratch/level.dat")"
xdotool key Tab Tab
xdotool type --delay 20 80040000
xdotool key Return
# The report after the download: the bytes are in the console's memory, and
# nothing else is (the report's memory ends with the written region's bytes).
landed=no
for _ in $(seq 60); do
  sleep 0.5
  rm -f "$scratch/report.txt"
  kill -USR1 "$sim"
  for _ in $(seq 20); do [ -s "$scratch/report.txt" ] && break; sleep 0.1; done
  if grep -aq '^region 80040000 00000bb8$' "$scratch/report.txt" 2>/dev/null &&
     tail -c 3000 "$scratch/report.txt" | cmp -s - "$scratch/level.dat"; then
    landed=yes
    break
  fi
done
if [ "$landed" != yes ]; then
  import -window root "$out/kestrel-windows-failed.png"
  echo "windows-ci: the F4 download did not reach the simulator's memory" \
       "(screen: $out/kestrel-windows-failed.png)" >&2
  exit 1
fi
sleep 1 # the prompt after the download
import -window root -crop 680x440+0+0 +repage "$shot"
say "kestrel.exe loaded the data file with F4 (screenshot: $shot)"
