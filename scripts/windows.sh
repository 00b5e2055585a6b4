#!/usr/bin/env bash
# Cross-builds Kestrel for 64-bit Windows with a Qt for MinGW-w64 and packs
# OUT/kestrel-VERSION-windows-x64.zip: the three programs, the Qt DLLs and
# plugins they load, the MinGW runtime, the README as text; all stripped.
# Usage: scripts/windows.sh QT_MINGW [OUT] [JOBS] [-- CMAKE_ARGS...]
#   QT_MINGW  the Qt: a .tar.xz holding one top folder, or an unpacked prefix
#   OUT       the build folder (build-windows); the Qt tarball is unpacked there
set -euo pipefail
cd "$(dirname "$0")/.."
qt_given=${1:?usage: scripts/windows.sh QT_MINGW [OUT] [JOBS]}
out=${2:-build-windows}
jobs=${3:-2}
shift $(($# < 3 ? $# : 3))
[ "${1:-}" = "--" ] && shift
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The Qt: a prefix as it is, a tarball unpacked once (again when it changes).
if [ -d "$qt_given" ]; then
  qt=$(cd "$qt_given" && pwd)
elif [ -f "$qt_given" ]; then
  top=$(tar -tJf "$qt_given" | awk -F/ 'NR == 1 { print $1 }')
  qt="$out/$top"
  stamp="$out/.qt-unpacked"
  if [ ! -x "$qt/bin/qt-cmake" ] || [ ! -f "$stamp" ] || [ "$qt_given" -nt "$stamp" ]; then
    echo "Unpacking $qt_given into $out"
    rm -rf "$qt"
    tar -xJf "$qt_given" -C "$out"
    touch "$stamp"
  fi
else
  echo "windows.sh: no Qt for MinGW at '$qt_given' (give QT_MINGW=the tarball or its unpacked folder)" >&2
  exit 2
fi
[ -x "$qt/bin/qt-cmake" ] || { echo "windows.sh: $qt has no bin/qt-cmake" >&2; exit 2; }
# Where the Qt is, for what builds against it next (the tests under Wine).
echo "$qt" >"$out/qt-prefix"

build="$out/build"
"$qt/bin/qt-cmake" -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build" -j "$jobs"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name="kestrel-$version-windows-x64"
stage="$out/$name"
rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$build/src/app/kestrel.exe" "$build/src/cli/kestrel-cli.exe" \
   "$build/tools/monitor-sim/kestrel-monitor-sim.exe" "$stage/"
for module in Core Gui Widgets Network SerialPort; do
  cp "$qt/bin/Qt6$module.dll" "$stage/"
done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
# The MinGW runtime the compiler and Qt were built with (POSIX threads).
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
for dll in "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" \
           /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll; do
  cp "$dll" "$stage/"
done
find "$stage" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
# Text with Windows line ends, so that Notepad shows it.
sed 's/$/\r/' README.md > "$stage/README.txt"

# The same commit packs the same zip: the files carry the commit's date.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
find "$stage" -exec touch -h -d "@$epoch" {} +
(cd "$out" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -9 "$name.zip" -@)
echo "$out/$name.zip ($(du -k "$out/$name.zip" | cut -f1) KiB)"
