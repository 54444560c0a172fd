#!/usr/bin/env bash
# The X server goes away while the player runs the sample game in a window:
# the player logs that the display was lost and ends with status 1, without
# tearing its objects down under its own feet (no sanitizer report, no
# abort).
#   DisplayLostTest.sh <QovPlayer> <QovSamplePack>
# Exits 77 (skipped) when Xvfb is missing or cannot start.
set -uo pipefail
player=$1
maker=$2
command -v Xvfb >/dev/null 2>&1 || { echo "SKIP: Xvfb is not installed"; exit 77; }

work=$(mktemp -d)
xpid=
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/app" "$work/data"
"$maker" "$work/app/QovMain.qpk" >"$work/maker.txt" 2>&1 || { cat "$work/maker.txt"; exit 1; }

# The server writes the display number it took to the pipe once it listens.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 640x480x24 -noreset >"$work/xvfb.txt" 2>&1 &
xpid=$!
display=
read -r -t 30 display <&3
[ -n "$display" ] || { echo "SKIP: Xvfb cannot start an X server here"; cat "$work/xvfb.txt"; exit 77; }

log="$work/data/QovClient.log"
(
  unset SDL_VIDEODRIVER
  export DISPLAY=":$display"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  export QOV_CALLING_PATH="$work/app/" QOV_DATA_PATH="$work/data/" HOME="$work/data" SDL_AUDIODRIVER=dummy
  export QOV_WINDOW_WIDTH=320 QOV_WINDOW_HEIGHT=200
  exec "$player" >"$work/player.txt" 2>&1
) &
pid=$!
fail() { echo "FAIL: $*"; cat "$work/player.txt"; exit 1; }
started=
for _ in $(seq 1200); do
  grep -q "SampleMain.Running_onLoop: frame 3" "$log" 2>/dev/null && { started=1; break; }
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$started" ] || fail "the game did not start in the window"

kill "$xpid"
wait "$xpid" 2>/dev/null
xpid=
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the player still runs without its display"
wait "$pid"
status=$?
pid=
[ "$status" -eq 1 ] || fail "the player ended with $status (expected 1)"
grep -q "The X display connection was lost: the player stops" "$log" || fail "no line in the log says the display was lost"
if grep -Eq "runtime error|AddressSanitizer|double free|corruption" "$work/player.txt"; then
  fail "the player tore itself down unsafely"
fi
echo "OK"
