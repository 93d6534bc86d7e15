#!/usr/bin/env bash
# The tables of printed locations, in docs/developing.md and the manual page, list
# every check of the program's enum Check with the number it prints for it
# (0000:NNNN, its value in hex), and nothing else; the DOS page's, only
# checks of that enum.
#
# check_locations.sh SOURCE_DIR MANUAL_PAGE
set -euo pipefail
source=$1 page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# The one header under src/ that declares it.
header=$(grep -rlE '^enum class Check\b' "$source/src") || fail "no enum Check under $source/src"
[ "$(wc -l <<<"$header")" = 1 ] || fail "enum Check declared in more than one file: $header"
# "name = N," or "name," (one more than the one before), comments aside.
enum=$(sed -n '/^enum class Check\b/,/^};/p' "$header" |
  sed -E 's#//.*##' |
  awk 'match($0, /^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*(=[ \t]*[0-9]+[ \t]*)?,/) {
         entry = substr($0, RSTART, RLENGTH); gsub(/[ \t,]/, "", entry)
         split(entry, part, "=")
         number = ("2" in part) ? part[2] + 0 : number + 1
         printf "0000:%04X %s\n", number, part[1]
       }' | sort)
[ -n "$enum" ] || fail "no checks in $header's enum Check"

# | 0000:0001 | `probeCreate` | ... |
developing=$(sed -nE 's/^\| *(0000:[0-9A-F]{4}) *\| *`([A-Za-z0-9_]+)` *\|.*/\1 \2/p' "$source/docs/developing.md" |
  sort)
# .It 0000:0001, then .Dv probeCreate :
manual=$(awk '/^\.It 0000:[0-9A-F][0-9A-F][0-9A-F][0-9A-F]$/ { location = $2; next }
              location != "" && /^\.Dv / { print location, $2; location = "" }' "$page" | sort)

status=0
for table in developing manual; do
  if ! difference=$(diff <(echo "$enum") <(echo "${!table}")); then
    echo "FAIL: the $table's locations differ from ${header#"$source"/} (< enum, > $table):" >&2
    echo "$difference" >&2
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
      echo "FAIL: docs/QXHIST.TXT lists $location, which is no check of ${header#"$source"/}" >&2
      status=1
    }
  done
fi
[ "$status" = 0 ] && echo "docs/developing.md and manual page: the $(wc -l <<<"$enum") locations of ${header#"$source"/}${dos:+; docs/QXHIST.TXT: $(wc -w <<<"$dos") of them}"
exit "$status"
