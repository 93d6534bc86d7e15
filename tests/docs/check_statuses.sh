#!/usr/bin/env bash
# README.md's short table of exit statuses says for each status what the
# manual page's EXIT STATUS says, word for word (case, punctuation, markup
# and "(see ...)" aside), and has a row for each status its common failures
# name.
#
# check_statuses.sh SOURCE_DIR MANUAL_PAGE
set -euo pipefail
source=$1 page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v mandoc >/dev/null || { echo "SKIP: mandoc not found (Debian: mandoc)"; exit 77; }

# The words alone: no markup, no cross-references, no punctuation.
words() {
  LC_ALL=C sed -E 's/\[([^]]*)\]\([^)]*\)/\1/g; s/\(see [^)]*\)//g; s/`//g' |
    tr '[:upper:]' '[:lower:]' | LC_ALL=C sed -E 's/[^a-z0-9]+/ /g; s/^ //; s/ $//'
}

# "     5        Access denied: ..." (one line each at this width).
manual=$(mandoc -Tutf8 -Owidth=1000 "$page" | LC_ALL=C.UTF-8 sed 's/.\x08//g' |
  sed -n '/^EXIT STATUS$/,/^[A-Z]/p' | sed -nE 's/^ {5}([0-9]+) {2,}(.*)$/\1\t\2/p')
[ -n "$manual" ] || fail "the manual page's EXIT STATUS lists no statuses"
# | 5 | access denied: ... |
readme=$(sed -n '/^## When a run fails/,/^## /p' "$source/README.md" |
  sed -nE 's/^\| *([0-9]+) *\| *(.*[^ ]) *\|$/\1\t\2/p')
[ -n "$readme" ] || fail "README.md's \"When a run fails\" has no table of statuses"

status=0
while IFS=$'\t' read -r number text; do
  said=$(awk -F'\t' -v n="$number" '$1 == n { print $2 }' <<<"$manual")
  if [ -z "$said" ]; then
    echo "FAIL: README.md gives status $number, which the manual page does not list" >&2
    status=1
  elif [ "$(words <<<"$text")" != "$(words <<<"$said")" ]; then
    echo "FAIL: status $number: README.md says \"$text\"; the manual page says \"$said\"" >&2
    status=1
  fi
done <<<"$readme"
for number in $(sed -n '/^### Common failures/,/^## /p' "$source/README.md" |
  grep -oE 'Runtime error [0-9]{3}' | awk '{ print $3 + 0 }' | sort -un); do
  cut -f1 <<<"$readme" | grep -qx "$number" || {
    echo "FAIL: README.md's common failures name status $number; its table has no row for it" >&2
    status=1
  }
done
[ "$status" = 0 ] && echo "README.md: statuses $(cut -f1 <<<"$readme" | tr '\n' ' ')as the manual page gives them"
exit "$status"
