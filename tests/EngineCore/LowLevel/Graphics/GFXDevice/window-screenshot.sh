#!/bin/sh
# Runs the device's window test once on a private X server (Xvfb) and lets it
# take a screenshot of the screen with ImageMagick's import. Exit code 77
# (skipped) when xvfb-run is not installed.
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is not installed: window test skipped"
    exit 77
fi
export QOV_WINDOW_TEST=1
export SDL_VIDEODRIVER=x11
# Mesa and the X libraries keep a few blocks to themselves.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$1" --gtest_filter='GFXDeviceWindow.*'
