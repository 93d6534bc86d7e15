#!/usr/bin/env bash
# The workflows docs/developing.md says tools/run-tests runs, in its order, are the
# ones the script runs (its last step, unprivileged, is described apart).
#
# check_workflows.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

script=$(sed -n '/^presets=(/,/)/p' "$source/tools/run-tests" | tr -d '()' |
  sed 's/^presets=//' | tr -s ' \n' '\n' | grep -v '^$' | grep -vx unprivileged) ||
  fail "no presets=( ... ) list in tools/run-tests"
table=$(sed -n '/runs these workflows, in this order/,/^```$/{/^```sh$/,/^```$/p}' "$source/docs/developing.md" |
  sed -nE 's/^cmake --workflow --preset ([a-z0-9-]+).*/\1/p')
[ -n "$table" ] || fail "docs/developing.md lists no workflows after \"runs these workflows, in this order\""
if ! difference=$(diff <(echo "$script") <(echo "$table")); then
  echo "FAIL: docs/developing.md's workflows differ from tools/run-tests' presets (< script, > docs/developing.md):" >&2
  echo "$difference" >&2
  exit 1
fi
echo "docs/developing.md: the $(wc -l <<<"$script") workflows of tools/run-tests, in its order"
