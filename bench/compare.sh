#!/usr/bin/env bash
# Whole-process comparison of qxhist against the floor it should stand on:
#   1. a 1 GiB page-cached history: qxhist against cat reading it, and the
#      system calls of each (strace -c, where strace is installed);
#   2. a 30-year history (10,958 days): qxhist against /bin/true;
#   3. start-up: a second run on the sample history (tests/data) on tmpfs,
#      where no flush costs anything, against /bin/true;
#   4. the 30-year run with and without its directory sync, on the disk;
#   5. peak resident memory for an empty history and for 1 GiB.
# Each timing ratio is the median over several rounds (ROUNDS, 7 unless
# set) of one round's ratio of medians, each round timing both commands side
# by side with hyperfine; the lowest and highest round follow it.
#
# Usage: bench/compare.sh [qxhist binary]   (builds the default preset if none)
# Needs: hyperfine, /usr/bin/time (Debian: hyperfine time); strace optional.
for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare.sh needs $tool (Debian: apt-get install hyperfine time)" >&2; exit 1; }
done
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
qxhist=${1:-$root/build/default/qxhist}
if [ ! -x "$qxhist" ]; then
  (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default >/dev/null)
fi
qxhist=$(realpath "$qxhist")
rounds=${ROUNDS:-7}

work=$(mktemp -d "${TMPDIR:-/tmp}/qxhist-compare-XXXXXX")
shm=""
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm)" = tmpfs ]; then
  shm=$(mktemp -d /dev/shm/qxhist-compare-XXXXXX)
fi
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT

# median of the numbers on standard input
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }

# ratio DIR RUNS A B: median over the rounds of median(A)/median(B), in DIR;
# each round's ratio is kept in $work/rounds for spread.
ratio() {
  local dir=$1 runs=$2 a=$3 b=$4
  : >"$work/rounds"
  for _ in $(seq "$rounds"); do
    (cd "$dir" && hyperfine -N --warmup 3 --runs "$runs" --export-csv "$work/round.csv" \
        "$a" "$b" >/dev/null 2>&1)
    awk -F, 'NR==2 {a=$4} NR==3 {b=$4} END {printf "%.4f\n", a/b}' "$work/round.csv" |
      tee -a "$work/rounds"
  done | median
}

# spread: the lowest and highest round of the last ratio.
spread() { sort -g "$work/rounds" | awk 'NR==1 {lo=$1} {hi=$1} END {printf "rounds %s to %s", lo, hi}'; }

# ms DIR RUNS CMD: median wall time of CMD in milliseconds.
ms() {
  (cd "$1" && hyperfine -N --warmup 3 --runs "$2" --export-csv "$work/one.csv" "$3" >/dev/null 2>&1)
  awk -F, 'NR==2 {printf "%.3f\n", $4*1000}' "$work/one.csv"
}

peak_kib() { (cd "$1" && /usr/bin/time -f %M "$qxhist" 2>&1 >/dev/null | tail -n 1); }

mkdir -p "$work/big" "$work/days" "$work/empty"
head -c $((42949673 * 25)) /dev/urandom >"$work/big/HISTORY.DAT"  # 1 GiB + 1 byte, whole records
head -c $((10958 * 25)) /dev/urandom >"$work/days/HISTORY.DAT"
: >"$work/empty/HISTORY.DAT"
cat "$work/big/HISTORY.DAT" >/dev/null  # into the page cache

echo "qxhist: $qxhist"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo),"\
     "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo

scan=$(ratio "$work/big" 10 "$qxhist" "cat HISTORY.DAT") scanSpread=$(spread)
echo "1 GiB scan:        qxhist $(ms "$work/big" 10 "$qxhist") ms, cat $(ms "$work/big" 10 "cat HISTORY.DAT") ms"
echo "                   ratio $scan (goal <= 1.05; $scanSpread)"
# The system calls of one such run, by name (strace -c), if strace is here.
if command -v strace >/dev/null; then
  calls() { (cd "$work/big" && strace -c -o "$work/calls" "$@" >/dev/null)
            awk '$NF ~ /^(read|newfstatat|fstat|statx|lseek|total)$/ {printf " %s %s", $NF, $4}' "$work/calls"; }
  echo "system calls:      qxhist$(calls "$qxhist")"
  echo "                   cat$(calls cat HISTORY.DAT)"
fi

start=$(ratio "$work/days" 200 "$qxhist" /bin/true) startSpread=$(spread)
echo "30-year run, disk: qxhist $(ms "$work/days" 100 "$qxhist") ms, true $(ms "$work/days" 100 /bin/true) ms"
echo "                   ratio $start (goal <= 1.5; $startSpread)"
if [ -n "$shm" ]; then
  cp "$work/days/HISTORY.DAT" "$shm/"
  startShm=$(ratio "$shm" 200 "$qxhist" /bin/true) startShmSpread=$(spread)
  echo "30-year run, tmpfs: qxhist $(ms "$shm" 100 "$qxhist") ms, true $(ms "$shm" 100 /bin/true) ms"
  echo "                   ratio $startShm (goal <= 1.5; no storage flush cost; $startShmSpread)"

  # Start-up: the sample history, the report already there from a first run,
  # so every timed run replaces it as a board's nightly run does.
  mkdir "$shm/sample"
  cp "$root/tests/data/HISTORY.DAT" "$shm/sample/"
  (cd "$shm/sample" && "$qxhist")
  startup=$(ratio "$shm/sample" 200 "$qxhist" /bin/true)
  startupSpread=$(spread)
  echo "start-up, tmpfs:   qxhist $(ms "$shm/sample" 100 "$qxhist") ms, true $(ms "$shm/sample" 100 /bin/true) ms," \
       "sample history, second run"
  echo "                   ratio $startup (goal <= 1.15; $startupSpread)"
else
  echo "tmpfs:             no writable tmpfs at /dev/shm: no tmpfs runs, no start-up ratio"
fi

# The directory sync after the rename, on the disk: the same 30-year run with
# and without it (both through the same preloaded shim, so they pay alike).
cc -O2 -shared -fPIC -o "$work/skip_directory_sync.so" "$root/bench/skip_directory_sync.c" -ldl
with="env LD_PRELOAD=$work/skip_directory_sync.so $qxhist"
without="env LD_PRELOAD=$work/skip_directory_sync.so QXBENCH_SKIP_DIRECTORY_SYNC=1 $qxhist"
dirsync=$(ratio "$work/days" 100 "$with" "$without") dirsyncSpread=$(spread)
echo "directory sync:    with $(ms "$work/days" 100 "$with") ms, without $(ms "$work/days" 100 "$without") ms"
echo "                   ratio $dirsync (the cost of a durable rename on this disk; $dirsyncSpread)"

empty=$(peak_kib "$work/empty")
big=$(peak_kib "$work/big")
true_kib=$(/usr/bin/time -f %M /bin/true 2>&1 | tail -n 1)
echo "peak RSS:          empty $empty KiB, 1 GiB $big KiB, /bin/true $true_kib KiB"
echo "                   1 GiB / empty $(awk -v a="$big" -v b="$empty" 'BEGIN {printf "%.3f", a/b}')," \
     "1 GiB / 2 MiB limit $(awk -v a="$big" 'BEGIN {printf "%.3f", a/2048}') (goal <= 1)"
