#!/usr/bin/env bash
# Builds the last commit twice, in two directories of different names and
# depths, and compares the two builds' qxhist and .deb byte for byte, for each
# preset that makes a package (amd64, arm64, armhf), and qxhist.exe and the
# zip for the windows preset. Uncommitted changes are
# in neither build. SOURCE_DATE_EPOCH is left as the caller has it: unset,
# the packages take the commit's time.
#
# check_reproducible.sh [SOURCE_DIR [PRESET...]]
set -euo pipefail
source=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
shift || true
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default arm64 armhf windows)
commit=$(git -C "$source" rev-parse HEAD)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

trees=("$scratch/one" "$scratch/second/tree")
for tree in "${trees[@]}"; do
  git clone -q --no-checkout "$source" "$tree"
  git -C "$tree" checkout -q --detach "$commit"
  for preset in "${presets[@]}"; do
    (cd "$tree" && cmake --preset "$preset" -DQXHIST_BUILD_TESTS=OFF >/dev/null &&
      cmake --build --preset "$preset" >/dev/null &&
      cd "build/$preset" && { [ "$preset" = windows ] || cpack -G DEB >/dev/null; }) ||
      fail "$preset build in $tree"
  done
done

status=0
for preset in "${presets[@]}"; do
  one="${trees[0]}/build/$preset" two="${trees[1]}/build/$preset"
  if [ "$preset" = windows ]; then
    program=qxhist.exe packages=("$one"/*-windows.zip)
  else
    program=qxhist packages=("$one"/*.deb)
  fi
  [ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "$preset: expected one package in $one"
  package=$(basename "${packages[0]}")
  for file in "$program" "$package"; do
    if cmp -s "$one/$file" "$two/$file"; then
      echo "$preset: $file identical ($(sha256sum <"$one/$file" | cut -c1-16))"
    else
      echo "$preset: $file differs between $one and $two" >&2
      cmp -l "$one/$file" "$two/$file" | head -5 >&2 || true
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "commit ${commit:0:12}: reproducible"
exit $status
