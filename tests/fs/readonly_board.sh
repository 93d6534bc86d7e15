#!/usr/bin/env bash
# A board on a read-only file system (the squashfs mount.sh makes): the run
# ends with 150, the write-protected disk's number, and leaves the board as
# it was.
# tests/fs/readonly_board.sh STATE_DIR SOURCE_DIR
set -u
state=$1 source=$2
board=$state/mnt/board
if [ ! -d "$board" ]; then
    echo "the board's file system is not mounted: $(cat "$state/unavailable" 2>/dev/null ||
        echo its mount fixture failed)"
    exit 77
fi
out=$(cd "$board" && "$state/mnt/qxhist")
status=$?
fail=0
[ $status -eq 150 ] || { echo "status $status, not 150"; fail=1; }
printf '%s' "$out" | grep -Eqx $'Runtime error 150 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r' ||
    { echo "output: $out"; fail=1; }
for f in HISTORY.DAT QX-HIST.ANS; do
    cmp -s "$board/$f" "$source/tests/data/$f" || { echo "$f changed"; fail=1; }
done
[ "$(ls -A "$board" | tr '\n' ' ')" = "HISTORY.DAT QX-HIST.ANS " ] ||
    { echo "the board holds: $(ls -A "$board")"; fail=1; }
exit $fail
