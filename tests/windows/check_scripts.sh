#!/usr/bin/env bash
# The Windows examples under Wine's cmd, for a plain board path and for paths
# that break unquoted or re-expanded ones (a space and "&", a "%"):
# qxhist.cmd runs qxhist.exe in the board's directory, and stops with 3 when
# that is missing, creating nothing where it was started (System32, from the
# Task Scheduler); board-event.cmd's lines run it there, log a failure with
# its status and message, and log a missing directory, into a log outside the
# board (and still run it when the log's directory is missing); neither
# leaves a file anywhere else. Each script's BOARD (and LOG)
# line is pointed at scratch directories. (A "!" in a path is not among them:
# Wine 8's cmd reads a delayed expansion's result again, which Windows' does
# not, and drops it.)
#
# check_scripts.sh WINE64 QXHIST_EXE SOURCE_DIR
set -euo pipefail
wine=$1 exe=$2 source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

windows() { local path=${1//\//\\}; echo "Z:$path"; }  # Wine's Z: is /
# The value a batch file's set "NAME=..." needs for the path: "%" doubled.
setting() { windows "$1" | sed 's/%/%%/g'; }
# SCRIPT BOARD LOG: the example with its BOARD and LOG lines replaced.
aimed() {
  BOARD=$(setting "$2") LOG=$(setting "$3") awk '
    /^set "BOARD=/ { print "set \"BOARD=" ENVIRON["BOARD"] "\"\r"; next }
    /^set "LOG=/ { print "set \"LOG=" ENVIRON["LOG"] "\"\r"; next }
    { print }' "$source/docs/examples/$1"
}
start=$scratch/start
: >"$scratch/said"
mkdir "$start"
run() { # SCRIPT BOARD LOG: its exit status, run from $start
  aimed "$1" "$2" "$3" >"$start/run.cmd"
  (cd "$start" && "$wine" cmd /c run.cmd </dev/null >"$scratch/said" 2>&1) && echo 0 || echo $?
}
listing() { (cd "$1" && ls -A | tr '\n' ' '); }

for name in "board" "My BBS & Co" "100% BBS"; do
  board=$scratch/$name logs="$scratch/$name logs" missing="$scratch/$name gone"
  log=$logs/QXHIST.LOG
  mkdir "$board" "$logs"
  cp "$source/tests/data/HISTORY.DAT" "$exe" "$board/"
  expected="$(listing "$scratch")"

  status=$(run qxhist.cmd "$board" "$log")
  [ "$status" = 0 ] || fail "$name: qxhist.cmd exited $status: $(cat "$scratch/said")"
  cmp "$board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" || fail "$name: qxhist.cmd: the screen differs"
  status=$(run qxhist.cmd "$missing" "$log")
  [ "$status" = 3 ] || fail "$name: qxhist.cmd with no board directory exited $status, not 3"

  rm "$board/QX-HIST.ANS"
  run board-event.cmd "$board" "$log" >/dev/null
  cmp "$board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" ||
    fail "$name: board-event.cmd: the screen differs: $(cat "$scratch/said")"
  [ ! -e "$log" ] || fail "$name: board-event.cmd logged a complete run: $(cat "$log")"
  mv "$board/HISTORY.DAT" "$board/HISTORY.OLD"
  run board-event.cmd "$board" "$log" >/dev/null
  grep -q 'qxhist ended with status 2: Runtime error 002 at 0000:0002\.' "$log" ||
    fail "$name: board-event.cmd with no history logged: $(cat "$log" 2>&1)"
  mv "$board/HISTORY.OLD" "$board/HISTORY.DAT"
  run board-event.cmd "$missing" "$log" >/dev/null
  tail -n 1 "$log" | grep -qF "qxhist did not run: no directory \"$(windows "$missing")\"" ||
    fail "$name: board-event.cmd with no board directory logged: $(tail -n 1 "$log" 2>&1)"
  [ "$(wc -l <"$log")" = 2 ] || fail "$name: the log holds more than two lines: $(cat "$log")"

  # Nothing beside the board, where the script started, or in the board
  # but the screen.
  [ "$(listing "$scratch")" = "$expected" ] || fail "$name: left beside the board: $(listing "$scratch")"
  [ "$(listing "$start")" = "run.cmd " ] || fail "$name: left where it started: $(listing "$start")"
  [ "$(listing "$board")" = "HISTORY.DAT QX-HIST.ANS qxhist.exe " ] ||
    fail "$name: left in the board: $(listing "$board")"
  [ "$(listing "$logs")" = "QXHIST.LOG " ] || fail "$name: left beside the log: $(listing "$logs")"
done
# A log whose directory is missing cannot catch qxhist's message, and cmd
# runs nothing whose output it cannot redirect: board-event.cmd still runs
# qxhist, its message left on the console.
board=$scratch/board nolog="$scratch/no logs/QXHIST.LOG"
rm "$board/QX-HIST.ANS"
run board-event.cmd "$board" "$nolog" >/dev/null
cmp "$board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" ||
  fail "board-event.cmd with its log's directory missing did not run qxhist: $(cat "$scratch/said")"
mv "$board/HISTORY.DAT" "$board/HISTORY.OLD"
run board-event.cmd "$board" "$nolog" >/dev/null
grep -q 'Runtime error 002 at 0000:0002\.' "$scratch/said" ||
  fail "board-event.cmd with its log's directory missing lost the message: $(cat "$scratch/said")"
mv "$board/HISTORY.OLD" "$board/HISTORY.DAT"
[ ! -e "$scratch/no logs" ] || fail "board-event.cmd made the log's directory"
[ "$(listing "$board")" = "HISTORY.DAT QX-HIST.ANS qxhist.exe " ] ||
  fail "board-event.cmd with its log's directory missing left in the board: $(listing "$board")"

echo "qxhist.cmd and board-event.cmd: as documented under Wine, for a plain path, one with a space and \"&\", and one with \"%\""
