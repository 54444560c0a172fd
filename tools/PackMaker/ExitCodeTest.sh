#!/usr/bin/env bash
# The pack tools' exit codes and what they leave behind: 2 for a wrong
# command line, 1 for a pack that cannot be made, 0 for a pack made; beside
# the output nothing else is left, and no pack where it failed.
#   ExitCodeTest.sh <QovSamplePack> <QovNetScenarioPack>
set -uo pipefail
sample=$1
net=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/file"
mkdir "$work/dir"
host="{ name = 'H', role = 'host', port = 5354 }"
status=0

# expect <exit code> <file it leaves in the work folder, or -> <tool> [arguments...]
expect() {
  local want=$1 kept=$2
  shift 2
  "$@" >"$work/log.txt" 2>&1
  local got=$?
  local left
  left=$(cd "$work" && ls -A | grep -v -x -e file -e dir -e log.txt -e "$kept"; ls -A dir)
  if [ "$got" != "$want" ] || [ -n "$left" ] || { [ "$kept" != - ] && [ ! -s "$work/$kept" ]; }; then
    echo "FAIL: $* exited $got (want $want); left: ${left:-nothing}"
    tail -n 5 "$work/log.txt"
    status=1
  fi
  # The next case starts clean.
  find "$work" -mindepth 1 ! -path "$work/file" ! -path "$work/dir" -delete
}

expect 2 - "$sample"
expect 2 - "$sample" "$work/s.qpk" extra
expect 2 - "$sample" ""
expect 2 - "$net" "$work/n.qpk"
expect 2 - "$net" "" "$host"
expect 2 - "$net" "$work/n.qpk" ""
# Under a file: no folder can be made there.
expect 1 - "$sample" "$work/file/s.qpk"
expect 1 - "$net" "$work/file/n.qpk" "$host"
# Onto a folder: the pack is built but cannot take its place.
expect 1 - "$sample" "$work/dir"
expect 1 - "$net" "$work/dir" "$host"
# Settings that are not Lua: the model's scripts do not compile.
expect 1 - "$net" "$work/n.qpk" "{ name = "
expect 0 s.qpk "$sample" "$work/s.qpk"
expect 0 n.qpk "$net" "$work/n.qpk" "$host"
exit $status
