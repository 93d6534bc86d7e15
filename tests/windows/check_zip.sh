#!/usr/bin/env bash
# The Windows zip: exactly qxhist.exe as built, the two scripts as in
# docs/examples, and README.TXT, CR LF throughout, naming the statuses a
# Windows board meets; the qxhist.exe in it makes the screen under Wine; and
# the zip made again, a moment later in another staging folder with the same
# time, is the same bytes.
#
# check_zip.sh WINE64 ZIP WINDOWS_BUILD_DIR SOURCE_DIR ZIP_PROGRAM VERSION
set -euo pipefail
wine=$1 zip=$2 build=$3 source=$4 zipper=$5 version=$6
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || fail "$zip does not unpack"
names=$(cd "$scratch/unpacked" && ls -A | tr '\n' ' ')
[ "$names" = "README.TXT board-event.cmd qxhist.cmd qxhist.exe " ] ||
  fail "the zip holds $names, not README.TXT, board-event.cmd, qxhist.cmd and qxhist.exe"
cmp -s "$scratch/unpacked/qxhist.exe" "$build/qxhist.exe" || fail "the zip's qxhist.exe is not the one built"
for script in board-event.cmd qxhist.cmd; do
  cmp -s "$scratch/unpacked/$script" "$source/docs/examples/$script" ||
    fail "the zip's $script is not docs/examples/$script"
done
for text in README.TXT board-event.cmd qxhist.cmd; do
  file=$scratch/unpacked/$text
  # Every LF after a CR, and the last byte an LF.
  [ "$(tr -cd '\n' <"$file" | wc -c)" = "$(grep -c $'\r$' "$file")" ] ||
    fail "$text has a line end that is not CR LF"
  [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "$text does not end with CR LF"
done
for needed in "QXHIST $version for Windows" qxhist.exe HISTORY.DAT QX-HIST.ANS schtasks board-event.cmd ' 5 ' ' 32 ' 0000:0025; do
  grep -qF -- "$needed" "$scratch/unpacked/README.TXT" || fail "README.TXT does not mention '$needed'"
done

# The program in it, on a board of its own.
mkdir "$scratch/board"
cp "$source/tests/data/HISTORY.DAT" "$scratch/unpacked/qxhist.exe" "$scratch/board/"
status=0
(cd "$scratch/board" && "$wine" qxhist.exe </dev/null >"$scratch/said" 2>&1) || status=$?
[ "$status" = 0 ] || fail "the zip's qxhist.exe exited $status: $(cat "$scratch/said")"
[ ! -s "$scratch/said" ] || fail "the zip's qxhist.exe printed: $(cat "$scratch/said")"
cmp "$scratch/board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" || fail "the zip's qxhist.exe: the screen differs"

# Made again, in another staging folder, at the same time.
epoch=$(head -n 1 "$zip.time")
SOURCE_DATE_EPOCH=$epoch cmake -DSOURCE="$source" -DBINARY="$build" -DZIP="$scratch/again.zip" \
  -DVERSION="$version" -DZIP_PROGRAM="$zipper" -DSTAGE="$scratch/stage" -P "$source/cmake/windows-zip.cmake" ||
  fail "the zip could not be made again"
cmp -s "$zip" "$scratch/again.zip" || fail "two zips of the same build differ"
echo "$(basename "$zip"): $names; its qxhist.exe makes the screen under Wine; made again, the same bytes"
