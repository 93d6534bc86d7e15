#!/usr/bin/env bash
# README.md as the sysop's page: short enough to read top to bottom (at most
# 300 lines), the package's install command within its first 60 lines and
# the cron line within its first 150, a first command block that is not the
# developer's, commands as a root shell runs them (no sudo), none of the
# program's inner words in it; and the fixes it gives for common failures
# (a history cut short, a screen the board's user may not write, a shared
# board's refusals) tried on the program.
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

# The screen it shows as text: the sample's, its colours and CRs dropped.
shown=$(sed -n '/^## The screen/,/^## /p' "$readme" | awk '/^```/ { if (open) exit; open = 1; next } open')
sample=$(LC_ALL=C sed -E 's/\x1b\[[0-9;]*m//g; s/\r$//' "$source/tests/data/QX-HIST.ANS")
[ "$shown" = "$sample" ] || problem "the screen under \"The screen\" is not the sample's:"$'\n'"$(diff <(echo "$shown") <(echo "$sample"))"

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
# Its other fixes, each tried where it says: a board made as the failure
# needs, the run refused as README.md says, README.md's command (the board's
# user and directory put in), the run complete. As root the run is the
# board's user, 65534, as it would be from the board's crontab.
text=$(tr '\n' ' ' <"$readme" | tr -s ' ')
given() { grep -oE "\`$1[^\`]*\`" <<<"$text" | head -1 | tr -d '\`'; }
if [ "$(id -u)" = 0 ]; then
  user=65534:65534 as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 755 "$scratch"
else
  user=$(id -u):$(id -g) as=()
fi
# fix FAILURE MESSAGE COMMAND SETUP: the board is $scratch/bbs.
fix() {
  local board=$scratch/bbs said got line
  rm -rf "$board" && mkdir "$board" && cp "$source/tests/data/HISTORY.DAT" "$board/"
  chown -R "$user" "$board" 2>/dev/null || true
  (cd "$board" && eval "$4") || { problem "$1: could not set the board up"; return; }
  said=$(cd "$board" && "${as[@]}" "$bin") && got=0 || got=$?
  [ "$said" = "$2"$'\r' ] || { problem "$1: the run said \"$said\" ($got), not \"$2\""; return; }
  [ -n "$3" ] || { problem "$1: README.md gives no fix"; return; }
  line=${3//\/srv\/bbs/$board} line=${line//bbs:/$user}
  (cd "$board" && sh -c "$line") || { problem "$1: \"$3\" ended $?"; return; }
  said=$(cd "$board" && "${as[@]}" "$bin") && got=0 || got=$?
  [ "$got" = 0 ] || { problem "$1: after \"$3\" the run ended $got: $said"; return; }
  cmp -s "$board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" ||
    { problem "$1: after \"$3\" the screen is not the sample's"; return; }
  echo "$1: \"$3\" puts it right"
}
# A screen the board's user may not write (as root: root's, from an older
# root run; otherwise one without its write bit).
if [ "$(id -u)" = 0 ]; then
  unwritable='printf old >QX-HIST.ANS && chown 0:0 QX-HIST.ANS && chmod 644 QX-HIST.ANS'
else
  unwritable='printf old >QX-HIST.ANS && chmod a-w QX-HIST.ANS'
fi
fix "005 at 0006" "Runtime error 005 at 0000:0006." "$(given 'chown bbs: ')" "$unwritable"
# A shared board: a directory everyone may write. Its link to the screen
# (the board's user's own) is not followed until the directory is sticky; a
# history the others may not read is not shown until they may.
shared="chmod 777 . && mv HISTORY.DAT real.dat && ln -s real.dat HISTORY.DAT && chown -h $user HISTORY.DAT real.dat"
fix "a shared board's link" "Runtime error 005 at 0000:0002." "$(given 'chmod \+t ')" "$shared"
# A board its user's group may write, its group his alone: shared all the
# same, its link not followed until the group may not write it.
fix "a group-writable board's link" "Runtime error 005 at 0000:0002." "$(given 'chmod g-w ')" \
  "chmod 775 . && mv HISTORY.DAT real.dat && ln -s real.dat HISTORY.DAT && chown -h $user HISTORY.DAT real.dat"
fix "a shared board's unreadable history" "Runtime error 005 at 0000:0023." "$(given 'chmod go\+r ')" \
  "chmod 777 . && chmod 600 HISTORY.DAT"

[ "$status" = 0 ] && echo "README.md: $lines lines; the package installed at line $install, cron at line $cron; its fixes work"
exit "$status"
