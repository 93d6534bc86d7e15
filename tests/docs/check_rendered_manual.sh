#!/usr/bin/env bash
# The manual page as README.md links it, docs/qxhist.1.txt: the built page
# rendered by mandoc as plain UTF-8 text at 78 columns. "check" renders it
# afresh and fails, with the command that regenerates it, where the file in
# the tree is not that rendering; "render" prints the rendering.
#
# check_rendered_manual.sh render PAGE
# check_rendered_manual.sh check PAGE RENDERED
set -euo pipefail
mode=$1 page=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v mandoc >/dev/null || { echo "SKIP: mandoc not found (Debian: mandoc)"; exit 77; }

# -Ios: the footer names the system, whatever mandoc was built for;
# overstruck bold and underline are dropped.
render() { mandoc -Tutf8 -Ios=Debian -Owidth=78 "$page" | LC_ALL=C.UTF-8 sed 's/.\x08//g'; }

case $mode in
  render) render ;;
  check)
    rendered=$3
    how="tests/docs/check_rendered_manual.sh render $page > $rendered"
    [ -f "$rendered" ] || fail "no $rendered; make it with: $how"
    if ! difference=$(diff "$rendered" <(render)); then
      echo "FAIL: $rendered is not the manual page as it renders now (< file, > rendering):" >&2
      head -40 <<<"$difference" >&2
      fail "regenerate it with: $how"
    fi
    echo "$rendered: the manual page as mandoc renders it ($(wc -l <"$rendered") lines)"
    ;;
  *) fail "mode $mode" ;;
esac
