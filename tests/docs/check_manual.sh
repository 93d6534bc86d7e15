#!/usr/bin/env bash
# Renders the manual page as man(1) would at a given width, and fails on any
# warning of the renderer's, on any line wider than the page and on text that
# a table cell pushed far out on its own line: Debian's man renders with groff
# (a table that does not fit there breaks a word a line), others with mandoc.
#
# check_manual.sh groff|mandoc WIDTH PAGE
set -euo pipefail
renderer=$1 width=$2 page=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
case $renderer in
  # -ww: every warning (as man --warnings=all); -P-cbou: plain text.
  groff) text=$(groff -mandoc -Tutf8 -ww -P-cbou -rLL="${width}n" -rLT="${width}n" "$page" 2>"$warnings") ;;
  # mandoc overstrikes bold and underline with backspaces: dropped.
  mandoc) text=$(mandoc -Tutf8 -Owidth="$width" -Wwarning "$page" 2>"$warnings" |
    LC_ALL=C.UTF-8 sed 's/.\x08//g') ;;
  *) fail "renderer $renderer" ;;
esac
[ ! -s "$warnings" ] || fail "$renderer at $width columns: $(cat "$warnings")"
[ -n "$text" ] || fail "$renderer rendered nothing"
# Display width, not bytes: the page has dashes and quotes beyond ASCII.
wide=$(LC_ALL=C.UTF-8 wc -L <<<"$text")
if [ "$wide" -gt "$width" ]; then
  LC_ALL=C.UTF-8 grep -nE ".{$((width + 1))}" <<<"$text" >&2 || true
  fail "$renderer at $width columns: lines up to $wide columns wide"
fi
# A table cell too long for its column goes on far out on the next line.
if LC_ALL=C.UTF-8 grep -nE "^ {$((width / 2)),}[^ ]" <<<"$text" >&2; then
  fail "$renderer at $width columns: text strays past column $((width / 2)) (above)"
fi
echo "$renderer at $width columns: no warnings, widest line $wide"
