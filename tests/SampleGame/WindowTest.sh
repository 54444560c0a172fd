#!/usr/bin/env bash
# The launcher plays the sample game in a real window under Xvfb: the
# window is titled with the game's name, its picture (ImageMagick's import)
# is not a single colour and shows the HUD's bar along its top, a key sent
# with xdotool reaches the AI model (its log line), a quick tap of J counts
# a jump, and a quick tap of Escape ends the player cleanly.
#   WindowTest.sh <QovPlayer> <QovSamplePack>
# Exits 77 (skipped) when Xvfb, xdotool or ImageMagick is missing.
set -uo pipefail
player=$1
maker=$2
for tool in xvfb-run Xvfb xdotool import identify; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/setup installs xvfb, xdotool and imagemagick)"
    exit 77
  fi
done

if ! xvfb-run -a -s "-screen 0 640x480x24 -noreset" true >/dev/null 2>&1; then
  echo "SKIP: Xvfb cannot start an X server here"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/data"
"$maker" "$work/app/QovMain.qpk" >"$work/maker.txt" 2>&1 || { cat "$work/maker.txt"; exit 1; }

# Runs inside the X server that xvfb-run starts (DISPLAY is set there).
cat >"$work/inside.sh" <<'INSIDE'
set -uo pipefail
player=$1 work=$2
log="$work/data/QovClient.log"
# The test runner's dummy video driver would keep the player headless.
unset SDL_VIDEODRIVER
# Mesa and Xlib keep a few blocks to themselves: no leak report here.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
QOV_CALLING_PATH="$work/app/" QOV_DATA_PATH="$work/data/" HOME="$work/data" SDL_AUDIODRIVER=dummy \
  QOV_WINDOW_WIDTH=320 QOV_WINDOW_HEIGHT=200 "$player" >"$work/player.txt" 2>&1 &
pid=$!
waitfor() { # text seconds
  for _ in $(seq $(($2 * 10))); do
    grep -q "$1" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
fail() { echo "FAIL: $*"; cat "$work/player.txt"; kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 1; }
waitfor "SampleMain.Running_onLoop: frame 3" 120 || fail "the game did not start"
wid=$(xdotool search --sync --onlyvisible --class '' 2>/dev/null | head -n 1)
[ -n "$wid" ] || wid=$(xdotool search --sync --onlyvisible --name '' | head -n 1)
[ -n "$wid" ] || fail "no window"
# SDL's top-level window carries the title (the window above is the one
# that shows the picture).
xdotool search --onlyvisible --name '^Sample$' >/dev/null || fail "no window is titled with the game's name"
sleep 1
import -window "$wid" "$work/window.png" || fail "import could not grab the window"
colours=$(identify -format '%k' "$work/window.png")
echo "the window shows $colours colours"
[ "$colours" -gt 1 ] || fail "the window is a single colour"
# The HUD's dark blue bar runs along the top of the window.
read -r r g b <<<"$(convert "$work/window.png" -format '%[fx:int(255*p{100,3}.r)] %[fx:int(255*p{100,3}.g)] %[fx:int(255*p{100,3}.b)]' info:)"
echo "the HUD bar shows ($r, $g, $b)"
[ "$b" -gt $((r + 20)) ] && [ "$b" -lt 110 ] || fail "no HUD bar along the top of the window"
# Without a window manager the keyboard goes to the window under the pointer.
xdotool mousemove --window "$wid" 160 100
# The key is held half a second, so that a slow (sanitized, loaded) player
# sees it down on some frame; it is sent again until the AI model logs it.
for _ in $(seq 10); do
  xdotool keydown Right
  sleep 0.5
  xdotool keyup Right
  waitfor "SampleMain.onKeyboardKeyDown: key 32" 3 && break
done
waitfor "SampleMain.onKeyboardKeyDown: key 32" 1 || fail "the key did not reach the AI model"
# Keys pressed and released within one frame (xdotool holds them a few
# milliseconds) still reach the game, however slow its frames: once each.
xdotool key j
waitfor "SampleMain: the bricks jump" 30 || fail "a quick tap of J counted no jump"
xdotool key Escape
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Escape did not end the player"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the player ended with $status"
grep -q "SampleMain: Escape stops the game" "$log" || fail "no Escape line in the log"
echo "OK"
INSIDE

xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$work/inside.sh" "$player" "$work"
