#!/usr/bin/env bash
# Every relative link in README.md and docs/*.md leads somewhere: to a file or
# directory of the tree and, for "FILE.md#anchor" or "#anchor", to a heading
# of that page (its anchor made as GitHub makes it: lower case, punctuation
# dropped, spaces as hyphens, a repeated one numbered). Links in code are not
# links; web addresses are not followed.
#
# check_links.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

# links FILE: "LINE<TAB>TARGET" for each [text](target) outside code.
links() {
  awk '/^ *```/ { fenced = !fenced; next }
       fenced { next }
       { line = $0; gsub(/`[^`]*`/, "", line)
         while (match(line, /\]\([^) ]+\)/)) {
           printf "%d\t%s\n", NR, substr(line, RSTART + 2, RLENGTH - 3)
           line = substr(line, RSTART + RLENGTH)
         } }' "$1"
}
# anchors FILE: the anchor of each heading, one a line.
anchors() {
  awk '/^ *```/ { fenced = !fenced; next }
       !fenced && /^#+ / {
         h = tolower($0); sub(/^#+ +/, "", h); gsub(/[^a-z0-9 _-]/, "", h); gsub(/ /, "-", h)
         n = seen[h]++; print (n ? h "-" n : h)
       }' "$1"
}

status=0 count=0
for page in "$source/README.md" "$source"/docs/*.md; do
  name=${page#"$source"/}
  while IFS=$'\t' read -r line target; do
    case $target in http://* | https://* | mailto:*) continue ;; esac
    count=$((count + 1))
    path=${target%%#*} anchor=
    [ "$path" = "$target" ] || anchor=${target#*#}
    if [ -z "$path" ]; then
      file=$page
    else
      file=$(dirname "$page")/$path
      if [ ! -e "$file" ]; then
        echo "FAIL: $name:$line: the link to $target: no $path there" >&2
        status=1
        continue
      fi
    fi
    if [ -n "$anchor" ]; then
      if [ "${file%.md}" = "$file" ] || [ ! -f "$file" ]; then
        echo "FAIL: $name:$line: the link to $target: an anchor into what is not a page" >&2
        status=1
      elif ! anchors "$file" | grep -qxF "$anchor"; then
        echo "FAIL: $name:$line: the link to $target: ${path:-$name} has no heading \"#$anchor\"" >&2
        status=1
      fi
    fi
  done < <(links "$page")
done
[ "$count" -gt 0 ] || fail "no links found in README.md and docs/*.md"
[ "$status" = 0 ] && echo "README.md and docs/*.md: $count relative links, each to a file and heading that is there"
exit "$status"
