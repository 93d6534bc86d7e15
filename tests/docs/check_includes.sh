#!/usr/bin/env bash
# The include graph of src/, as docs/design.md states it: the core (the
# record and the scan, the field widths, the screen's text and its stream)
# includes nothing but itself, and no file reaches itself again through its
# includes. A source and its header are one node; in a system's folder,
# system.h and target.h together are one node, the system's types, which the
# shared layer reaches through src/system.h and src/target.h, and the rest of
# the folder another, the system's port. So a system's Target may hold only
# what reaches nothing that reaches the system's types again.
#
# check_includes.sh SOURCE_DIR
set -euo pipefail
src=$1/src
core="history_record column_alignment activity_report report_stream"
[ -d "$src" ] || { echo "FAIL: no $src" >&2; exit 1; }
cd "$src"

node() { # a path below src/
  local dir base
  dir=$(dirname "$1") base=$(basename "$1")
  base=${base%.*}
  case "$dir/$base" in
    ./*) echo "$base" ;;
    */system | */target) echo "$dir/types" ;;
    *) echo "$dir/port" ;;
  esac
}

# "from to" for each #include "...": looked for beside the includer, then in
# src/ (the build's include directory); what is in neither (the fake port's
# headers, in tests/) is no node of src/.
edges=$(find . \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | sort | while read -r file; do
  from=$(node "$file")
  sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file" |
    while read -r included; do
      if [ -f "$(dirname "$file")/$included" ]; then
        target=$(realpath --relative-to=. "$(dirname "$file")/$included")
      elif [ -f "$included" ]; then
        target=$included
      else
        continue
      fi
      to=$(node "$target")
      [ "$from" = "$to" ] || echo "$from $to"
    done
done | sort -u)
[ -n "$edges" ] || { echo "FAIL: no includes found under $src" >&2; exit 1; }

status=0
for piece in $core; do
  [ -f "$piece.h" ] || { echo "FAIL: src/$piece.h, a piece of the core, is missing" >&2; status=1; }
  while read -r from to; do
    [ "$from" = "$piece" ] || continue
    case " $core " in
      *" $to "*) ;;
      *) echo "FAIL: the core's $piece includes $to, outside the core" >&2; status=1 ;;
    esac
  done <<<"$edges"
done

if ! loops=$(tsort <<<"$edges" 2>&1 >/dev/null) || [ -n "$loops" ]; then
  echo "FAIL: the includes of src/ go round in a loop (tsort names its nodes):" >&2
  sed -n 's/^tsort: -: input contains a loop:$/a loop:/p; s/^tsort: \([^-].*\)$/  \1/p' <<<"$loops" >&2
  status=1
fi
[ "$status" = 0 ] && echo "src/: $(wc -l <<<"$edges") includes between nodes, no loop; the core includes only itself"
exit "$status"
