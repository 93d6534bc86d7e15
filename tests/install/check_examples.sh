#!/usr/bin/env bash
# The shell lines a sysop copies, run as they stand (the board's directory
# and the program put where the test has them): the crontab line as
# installed (README.md and the manual page give the same), the board's-event
# line as README.md gives it. Each one runs the screen, is skipped with 1
# while another run holds the lock on the board's directory, and runs nothing
# where the directory is missing; each logs a failure, a skipped run and a
# missing directory with logger, as what it is.
#
# check_examples.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v flock >/dev/null || { echo "SKIP: flock not found (Debian: util-linux)"; exit 77; }

cmake --install "$build" --prefix "$scratch/root/usr" >/dev/null
bin=$scratch/root/usr/bin
board=$scratch/bbs
# A logger that keeps what it is given, where the test can read it.
mkdir "$scratch/tools"
printf '#!/bin/sh\necho "$*" >>"%s/logged"\n' "$scratch" >"$scratch/tools/logger"
chmod +x "$scratch/tools/logger"

cron=$(grep -v '^#' "$scratch/root/usr/share/doc/qxhist/examples/crontab-line")
cron=${cron#*\*  } # the schedule's five fields
readme=$(grep -m1 '^\*/10 ' "$source/README.md") || fail "README.md gives no crontab line"
[ "${readme#*\*  }" = "${cron//$bin\//\/usr\/bin\/}" ] ||
  fail "README.md's crontab line \"$readme\" is not the installed one \"$cron\""
# The manual page's crontab line, wrapped to fit the page: its lines joined.
manual=$(awk '/^\*\/10 / { on = 1 } on && /^\.Ed/ { exit } on { sub(/^ +/, ""); printf "%s%s", sep, $0; sep = " " }' \
  "$build/qxhist.1")
[ "${manual#*\*  }" = "${cron//$bin\//\/usr\/bin\/}" ] ||
  fail "the manual page's crontab line \"$manual\" is not the installed one \"$cron\""
event=$(grep -A12 "^### A board's own event" "$source/README.md" | grep -m1 '^if cd /srv/bbs')
[ -n "$event" ] || fail "README.md gives no board's-event line"

# run LINE: the line's exit status, run by sh with /srv/bbs as the board.
run() {
  local line=${1//\/srv\/bbs/$board}
  (cd / && PATH="$scratch/tools:$bin:$PATH" sh -c "$line") >"$scratch/said" 2>&1 && echo 0 || echo $?
}
fresh() {
  rm -rf "$board" "$scratch/logged"
  mkdir "$board"
  cp "$source/tests/data/HISTORY.DAT" "$board/"
}
logged() { cat "$scratch/logged" 2>/dev/null || true; }
expect() { # WHAT STATUS WANTED LOGGED WANTED_LOGGED
  [ "$2" = "$3" ] || fail "$1: ended $2, not $3: $(cat "$scratch/said")"
  [ "$4" = "$5" ] || fail "$1: logged \"$4\", not \"$5\""
  echo "$1: $2${4:+, logged \"$4\"}"
}

for name in cron event; do
  line=${!name}
  fresh
  status=$(run "$line")
  expect "$name, the board" "$status" 0 "$(logged)" ""
  cmp "$board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" || fail "$name: the screen differs"

  fresh
  rm "$board/HISTORY.DAT"
  status=$(run "$line")
  expect "$name, no history" "$status" 0 "$(logged)" "qxhist: status 2"

  # Another run's lock, held by this shell on a handle of its own (the
  # line's flock opens the directory afresh, so it meets the lock).
  fresh
  exec 9<"$board"
  flock -n 9 || fail "could not lock $board"
  status=$(run "$line")
  exec 9<&-
  [ ! -e "$board/QX-HIST.ANS" ] || fail "$name: a run went ahead while the lock was held"
  expect "$name, the lock held" "$status" 0 "$(logged)" "qxhist: status 1"

  fresh
  rm -rf "$board"
  status=$(run "$line")
  [ ! -e "$board" ] || fail "$name: something made $board"
  expect "$name, no directory" "$status" 0 "$(logged)" "qxhist: no $board"
done
