#!/usr/bin/env bash
# The Windows examples under Wine's cmd: qxhist.cmd runs qxhist.exe in the
# board's directory, and stops with 3 when that is missing, creating nothing
# where it was started (System32, from the Task Scheduler); board-event.cmd's
# lines run it there, log a failure with its status, and skip a missing
# directory. Each script's directory is pointed at a scratch one.
#
# check_scripts.sh WINE64 QXHIST_EXE SOURCE_DIR
set -euo pipefail
wine=$1 exe=$2 source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

board=$scratch/board start=$scratch/start
mkdir "$board" "$start"
cp "$source/tests/data/HISTORY.DAT" "$exe" "$board/"
windows() { local path=${1//\//\\}; echo "Z:$path"; }  # Wine's Z: is /
# SCRIPT DIRECTORY: the example with its board's directory replaced.
aimed() { sed "s|C:\\\\BBS|$(windows "$2" | sed 's|\\|\\\\|g')|g" "$source/docs/examples/$1"; }
run() { # SCRIPT DIRECTORY: its exit status, run from $start
  aimed "$1" "$2" >"$start/run.cmd"
  (cd "$start" && "$wine" cmd /c run.cmd </dev/null >"$scratch/said" 2>&1) && echo 0 || echo $?
}
listing() { ls -A "$start"; }

status=$(run qxhist.cmd "$board")
[ "$status" = 0 ] || fail "qxhist.cmd exited $status: $(cat "$scratch/said")"
cmp "$board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" || fail "qxhist.cmd: the screen differs"
status=$(run qxhist.cmd "$scratch/missing")
[ "$status" = 3 ] || fail "qxhist.cmd with no board directory exited $status, not 3"
[ "$(listing)" = run.cmd ] || fail "qxhist.cmd with no board directory left: $(listing)"

rm "$board/QX-HIST.ANS"
status=$(run board-event.cmd "$board")
cmp "$board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" || fail "board-event.cmd: the screen differs"
[ ! -e "$board/QXHIST.LOG" ] || fail "board-event.cmd logged a complete run: $(cat "$board/QXHIST.LOG")"
rm "$board/HISTORY.DAT"
status=$(run board-event.cmd "$board")
grep -q 'qxhist ended with status 2' "$board/QXHIST.LOG" ||
  fail "board-event.cmd with no history logged: $(cat "$board/QXHIST.LOG" 2>&1)"
status=$(run board-event.cmd "$scratch/missing")
[ "$(listing)" = run.cmd ] || fail "board-event.cmd with no board directory left: $(listing)"
echo "qxhist.cmd and board-event.cmd: as documented under Wine"
