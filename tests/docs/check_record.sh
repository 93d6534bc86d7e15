#!/usr/bin/env bash
# The record layout docs/developing.md and the manual page give, tried on the
# program: a history of one record written from docs/developing.md's table (each count
# with its own value, high and low bytes unlike, as the table's byte order
# says), whose screen must show each value beside its field's label; the
# manual page's table must give the same offsets and sizes. A date length
# above 8 is taken as 8, as both say.
#
# check_record.sh SOURCE_DIR MANUAL_PAGE QXHIST
set -euo pipefail
source=$1 page=$2 bin=$(realpath "$3")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# | 9 | 2 | calls | little-endian |  ->  "9 2 calls"
table=$(sed -nE '/^## The history.s records/,/^## /s/^\| ([0-9]+) \| ([0-9]+) \| ([^|(]*[^|( ]).*/\1 \2 \3/p' \
  "$source/docs/developing.md")
# .It 9 Ta 2 Ta calls  ->  "9 2 calls"
manual=$(sed -nE 's/^\.It ([0-9]+) Ta ([0-9]+) Ta (.*)$/\1 \2 \3/p' "$page")
[ "$(wc -l <<<"$table")" = 10 ] || fail "docs/developing.md's record table has not 10 rows: $table"
diff <(cut -d' ' -f1,2 <<<"$table") <(cut -d' ' -f1,2 <<<"$manual") >&2 ||
  fail "docs/developing.md's record table (<) and the manual page's (>) give other offsets or sizes"
grep -q 'little-endian' <<<"$(sed -n '/^## The history.s records/,/^## /p' "$source/docs/developing.md")" ||
  fail "docs/developing.md's record table gives no byte order"

# The screen's label for each meaning docs/developing.md gives a count.
label() {
  case $1 in
    calls) echo 'calls :' ;;
    'new users') echo 'newusers :' ;;
    'messages posted') echo 'posts :' ;;
    'e-mail messages') echo 'email :' ;;
    uploads) echo '# ULs :' ;;
    downloads) echo '# DLs :' ;;
    'kilobytes uploaded') echo 'UL kb :' ;;
    'kilobytes downloaded') echo 'DL kb :' ;;
    *) return 1 ;;
  esac
}

# record LENGTH: one record, as docs/developing.md's table lays it out, into HISTORY.DAT.
record() {
  local bytes=() offset size meaning k=0
  for _ in $(seq 25); do bytes+=(0); done
  while read -r offset size meaning; do
    case "$size $meaning" in
      "1 length of the date"*) bytes[offset]=$1 ;;
      "8 the date"*) for i in 0 1 2 3 4 5 6 7; do bytes[offset + i]=$((0x41 + i)); done ;; # ABCDEFGH
      "2 "*)
        label "$meaning" >/dev/null || fail "docs/developing.md's record table: no field \"$meaning\" on the screen"
        k=$((k + 1))
        bytes[offset]=$((10 + k)) bytes[offset + 1]=$k # value 256 k + 10 + k, low byte first
        ;;
      *) fail "docs/developing.md's record table: \"$offset $size $meaning\"" ;;
    esac
  done <<<"$table"
  printf "$(printf '\\%03o' "${bytes[@]}")" >"$scratch/HISTORY.DAT"
}

for length in 5 8 200; do
  rm -f "$scratch/HISTORY.DAT" "$scratch/QX-HIST.ANS"
  record $length
  [ "$(stat -c %s "$scratch/HISTORY.DAT")" = 25 ] || fail "the record is not 25 bytes"
  (cd "$scratch" && "$bin") || fail "qxhist exited $? on the record of docs/developing.md's table"
  screen=$(LC_ALL=C sed -E 's/\x1b\[[0-9;]*m//g; s/\r$//' "$scratch/QX-HIST.ANS")
  shown=$((length > 8 ? 8 : length))
  date=$(sed -nE 's/^ *date : (.*)$/\1/p' <<<"$screen")
  [ "$date" = "$(printf ABCDEFGH | head -c $shown)" ] ||
    fail "date length $length: the screen shows the date \"$date\""
  k=0
  while read -r offset size meaning; do
    [ "$size" = 2 ] || continue
    k=$((k + 1))
    value=$((256 * k + 10 + k))
    grep -Eq "(^| )$(label "$meaning") +$value( |$)" <<<"$screen" ||
      fail "offset $offset ($meaning, little-endian): the screen does not show $value" \
        "beside \"$(label "$meaning")\":"$'\n'"$screen"
  done <<<"$table"
  echo "date length $length: the screen shows the date and the 8 counts where docs/developing.md's table puts them"
done
