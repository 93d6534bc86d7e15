#!/usr/bin/env bash
# The tables of printed locations, in docs/developing.md (by name) and the
# manual page (in the table's words), list every row of the program's table of
# checks (QXHIST_CHECKS, from which the enum Check and each check's kind are
# made) with the number it prints for it (0000:NNNN, its value in hex), and
# nothing else; the DOS page's, only
# checks of that table.
#
# check_locations.sh SOURCE_DIR MANUAL_PAGE
set -euo pipefail
source=$1 page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# The one header under src/ that holds it.
header=$(grep -rlE '^#define QXHIST_CHECKS\(' "$source/src") ||
  fail "no table of checks (#define QXHIST_CHECKS) under $source/src"
[ "$(wc -l <<<"$header")" = 1 ] || fail "the table of checks is in more than one file: $header"
# Its rows, row(name, N, kind, "what it checks"), each ending in a
# backslash, up to the line that does not: "0000:NNNN name", and what each
# checks, to name a missing row.
rows=$(sed -n '/^#define QXHIST_CHECKS(/,/[^\\]$/p' "$header" |
  sed -nE 's/^[ \t]*row\(([A-Za-z_][A-Za-z0-9_]*),[ \t]*([0-9]+),[ \t]*[a-z]+,[ \t]*"([^"]*)"\).*/\2 \1 \3/p' |
  while read -r number name what; do printf '0000:%04X %s %s\n' "$number" "$name" "$what"; done)
[ -n "$rows" ] || fail "no rows in $header's table of checks"
enum=$(cut -d' ' -f1,2 <<<"$rows" | sort)

# | 0000:0001 | `probeCreate` | ... |
developing=$(sed -nE 's/^\| *(0000:[0-9A-F]{4}) *\| *`([A-Za-z0-9_]+)` *\|.*/\1 \2/p' "$source/docs/developing.md" |
  sort)
# The manual page says each in a sysop's words, the table's: .It 0000:0001,
# then the row's text as a sentence of its own line ("Opening ...").
said=$(while read -r location name what; do
  printf '%s %s.\n' "$location" "${what^}"
done <<<"$rows" | sort)
manual=$(awk '/^\.It 0000:[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$/ { location = $2; next }
              location != "" { print location, $0; location = "" }' "$page" | sort)

status=0
if ! difference=$(diff <(echo "$said") <(echo "$manual")); then
  echo "FAIL: the manual page's locations differ from ${header#"$source"/}'s table" \
    "(< the table's words, > the line after each .It):" >&2
  echo "$difference" >&2
  status=1
fi
for table in developing; do
  if ! difference=$(diff <(echo "$enum") <(echo "${!table}")); then
    echo "FAIL: the $table's locations differ from ${header#"$source"/} (< table, > $table):" >&2
    echo "$difference" >&2
    # What a missing location checks, for writing its row.
    sed -nE 's/^< (0000:[0-9A-F]{4}) .*/\1/p' <<<"$difference" | while read -r location; do
      echo "  $(grep "^$location " <<<"$rows")" >&2
    done
    status=1
  fi
done
# The DOS page lists the locations the DOS program can give ("    0000:0001
# opening ..."): a subset, but each one a check of the enum.
if [ -f "$source/docs/QXHIST.TXT" ]; then
  dos=$(sed -nE 's/^ +(0000:[0-9A-F]{4})  .*/\1/p' "$source/docs/QXHIST.TXT" | tr -d '\r')
  [ -n "$dos" ] || { echo "FAIL: docs/QXHIST.TXT lists no locations" >&2; status=1; }
  for location in $dos; do
    grep -q "^$location " <<<"$enum" || {
      echo "FAIL: docs/QXHIST.TXT lists $location, which is no check in ${header#"$source"/}" >&2
      status=1
    }
  done
fi
[ "$status" = 0 ] && echo "docs/developing.md and manual page: the $(wc -l <<<"$enum") locations of ${header#"$source"/}${dos:+; docs/QXHIST.TXT: $(wc -w <<<"$dos") of them}"
exit "$status"
