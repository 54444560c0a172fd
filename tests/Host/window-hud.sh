#!/bin/sh
# Runs the player's window test once on a private X server (Xvfb): the HUD of
# a running game, seen by a screenshot of the screen taken with ImageMagick's
# import. Exit code 77 (skipped) when xvfb-run or import is not installed.
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v import >/dev/null 2>&1; then
    echo "xvfb-run or import is not installed: window test skipped"
    exit 77
fi
export QOV_WINDOW_TEST=1
export SDL_VIDEODRIVER=x11
export SDL_AUDIODRIVER=dummy
# Mesa and the X libraries keep a few blocks to themselves.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$1" --gtest_filter='PlayerWindow.*'
