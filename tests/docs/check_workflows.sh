#!/usr/bin/env bash
# The workflows README.md says tools/run-tests runs, in its order, are the
# ones the script runs (its last step, unprivileged, is described apart).
#
# check_workflows.sh SOURCE_DIR
set -euo pipefail
source=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

script=$(sed -n '/^presets=(/,/)/p' "$source/tools/run-tests" | tr -d '()' |
  sed 's/^presets=//' | tr -s ' \n' '\n' | grep -v '^$' | grep -vx unprivileged) ||
  fail "no presets=( ... ) list in tools/run-tests"
readme=$(sed -n '/runs these workflows, in this order/,/^```$/{/^```sh$/,/^```$/p}' "$source/README.md" |
  sed -nE 's/^cmake --workflow --preset ([a-z0-9-]+).*/\1/p')
[ -n "$readme" ] || fail "README.md lists no workflows after \"runs these workflows, in this order\""
if ! difference=$(diff <(echo "$script") <(echo "$readme")); then
  echo "FAIL: README.md's workflows differ from tools/run-tests' presets (< script, > README):" >&2
  echo "$difference" >&2
  exit 1
fi
echo "README.md: the $(wc -l <<<"$script") workflows of tools/run-tests, in its order"
