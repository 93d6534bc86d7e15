#!/usr/bin/env bash
# README.md as the sysop's page: short enough to read top to bottom (at most
# 300 lines), the package's install command within its first 60 lines and
# the cron line within its first 150, a first command block that is not the
# developer's, commands as a root shell runs them (no sudo), none of the
# program's inner words in it; and the fix it gives for a history cut short
# (status 100) tried on the program.
#
# check_readme.sh SOURCE_DIR QXHIST
set -euo pipefail
source=$1 bin=$(realpath "$2")
readme=$source/README.md
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
problem() { echo "FAIL: README.md: $*" >&2; status=1; }

lines=$(wc -l <"$readme")
[ "$lines" -le 300 ] || problem "$lines lines, more than 300"
at() { grep -nE -m1 "$1" "$readme" | cut -d: -f1 || true; }
install=$(at '^apt install \./build/[a-z0-9]+/qxhist_[^ ]*\.deb$')
if [ -z "$install" ]; then problem "no package install command (apt install ./build/...deb)"
elif [ "$install" -gt 60 ]; then problem "the package's install command is at line $install, after line 60"; fi
cron=$(at '^\*/10 ')
if [ -z "$cron" ]; then problem "no cron line"
elif [ "$cron" -gt 150 ]; then problem "the cron line is at line $cron, after line 150"; fi
first=$(awk '/^```/ { if (open) exit; open = 1; next } open' "$readme")
! grep -q 'tools/run-tests' <<<"$first" || problem "its first code block names tools/run-tests"
! grep -n 'sudo' "$readme" >&2 || problem "names sudo (above): give commands as a root shell runs them"
# The program's own words, which a sysop does not use.
for word in probe route 'in place' believ planted O_PATH ProcSubset SGR CSI 'ACL mask' 'bbs:bbs 0775'; do
  ! grep -niw "$word[a-z]*" "$readme" >&2 || problem "uses \"$word\" (above)"
done

# Its fix for status 100: the history cut to its whole records runs again.
fix=$(tr '\n' ' ' <"$readme" | grep -oE '`truncate -s [^`]*HISTORY\.DAT`' | tr -d '`') ||
  problem "gives no truncate line for a history that ends in a partial record"
if [ -n "${fix:-}" ]; then
  cp "$source/tests/data/HISTORY.DAT" "$scratch/"
  printf 'partial' >>"$scratch/HISTORY.DAT"
  (cd "$scratch" && "$bin" >/dev/null) && got=0 || got=$?
  [ "$got" = 100 ] || problem "a history with 7 bytes over ended $got, not 100"
  (cd "$scratch" && sh -c "$fix") || problem "\"$fix\" ended $?"
  (cd "$scratch" && "$bin") || problem "after \"$fix\", qxhist ended $?"
  cmp -s "$scratch/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" ||
    problem "after \"$fix\", the screen is not the sample's"
fi
[ "$status" = 0 ] && echo "README.md: $lines lines; the package installed at line $install, cron at line $cron; its fix for 100 runs"
exit "$status"
