#!/usr/bin/env bash
# The figures the documents state that a build or a deterministic run fixes,
# each measured afresh and compared with the text. A failure names the
# document, the line, the figure stated and the one measured, and the command
# that measures it, so that a change that moves a figure shows where the text
# must follow.
#
# check_figures.sh check FIGURE SOURCE_DIR BUILD_DIR [FAULT_TESTS]
# check_figures.sh measure FIGURE SOURCE_DIR BUILD_DIR [FAULT_TESTS]
#   FIGURE: syscalls-user, syscalls-root, syscalls-first, syscalls-bound, size,
#   sweep; dos-size, dos-memory (BUILD_DIR the DOS program's build)
# "measure" prints the measurement alone. Exits 77 (skipped, saying why)
# where the figure cannot be measured here.
set -euo pipefail
mode=$1 figure=$2 source=$(cd "$3" && pwd) build=$(cd "$4" && pwd)
fault_tests=${5:+$(realpath "$5")}
bin=$build/qxhist
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }
how="tests/docs/check_figures.sh measure $figure $source $build${fault_tests:+ $fault_tests}"

# stated DOC PREFIX FIGURE [SUFFIX]: "LINE<TAB>FIGURE" for the one place in
# DOC where the regular expressions PREFIX FIGURE SUFFIX match in a row, the
# document's lines joined by single spaces (a figure may be wrapped).
stated() {
  LC_ALL=C awk -v prefix="$2" -v figure="$3" -v suffix="${4:-}" '
    { gsub(/[ \t]+/, " "); sub(/^ /, ""); start[NR] = length(text) + 1; text = text $0 " " }
    END {
      if (!match(text, prefix figure suffix)) exit 1
      at = RSTART; found = substr(text, RSTART, RLENGTH)
      if (match(substr(text, at + RLENGTH), prefix figure suffix)) exit 2
      match(found, "^" prefix); found = substr(found, RLENGTH + 1)
      match(found, "^" figure); found = substr(found, 1, RLENGTH)
      line = NR; while (start[line] > at) line--
      printf "%d\t%s\n", line, found
    }' "$source/$1"
}

# compare DOC PREFIX FIGURE SUFFIX MEASURED TOLERANCE WHAT [NORMALISE]
compare() {
  local doc=$1 found line figure tolerance=$6 what=$7
  found=$(stated "$1" "$2" "$3" "$4") ||
    fail "$doc: no single place says /$2$3$4/ (${what}); was the sentence changed?"
  line=${found%%$'\t'*} figure=${found#*$'\t'}
  [ -z "${8:-}" ] || figure=$($8 <<<"$figure")
  if [ "$tolerance" = exact ]; then
    [ "$figure" = "$5" ] && { echo "$doc:$line: $what: $figure, as measured"; return 0; }
  elif [ "$tolerance" = ceiling ]; then
    # The text gives a bound, not a measurement: anything up to it passes.
    [ "$5" -le "${figure//,/}" ] && { echo "$doc:$line: $what: at most $figure, measured $5"; return 0; }
    echo "FAIL: $doc:$line: $what: the text says at most $figure, measured $5" >&2
    echo "  measured by: $how" >&2
    status=1
    return 0
  else
    local number=${figure//,/}
    if [ $((number - $5)) -le "$tolerance" ] && [ $(($5 - number)) -le "$tolerance" ]; then
      echo "$doc:$line: $what: $figure, measured $5 (within ±$tolerance)"
      return 0
    fi
  fi
  local within=""
  [ "$tolerance" = exact ] || [ "$tolerance" = 0 ] || within=" (±$tolerance allowed)"
  echo "FAIL: $doc:$line: $what: the text says $figure, measured $5$within" >&2
  echo "  measured by: $how" >&2
  status=1
}
status=0

# The system calls of a run on the sample history, as strace -c counts them:
# a second run (the report there from the first), or the first (none yet).
syscalls() { # user|root [first]
  local board=$scratch/board out=$scratch/out as=()
  mkdir "$board" "$out"
  cp "$source/tests/data/HISTORY.DAT" "$board/"
  command -v strace >/dev/null || skip "strace not found (Debian: strace)"
  if [ "$1" = root ]; then
    [ "$(id -u)" = 0 ] || skip "root's run can only be measured as root"
  elif [ "$(id -u)" = 0 ]; then
    # The board's user: the directory's owner, not root.
    chown 65534:65534 "$board" "$board/HISTORY.DAT" "$out"
    chmod 755 "$scratch"
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  if [ "${2:-}" != first ]; then
    (cd "$board" && "${as[@]}" "$bin") || fail "the first run exited $?"
  fi
  (cd "$board" && "${as[@]}" strace -c -o "$out/counts" "$bin") >/dev/null 2>&1 ||
    skip "strace cannot trace qxhist here: $(cd "$board" && "${as[@]}" strace -o /dev/null true 2>&1 | head -1)"
  awk '$NF == "total" { print $4 }' "$out/counts"
}

# Root's second run in a board of root's exactly two levels below /, as
# /srv/board: the shallowest board a real system has, so the fewest calls on
# the way up. In a private mount namespace a fresh tmpfs is mounted over a
# directory below / that holds nothing this check needs; the host sees none
# of it, and it goes when the namespace's last process ends.
syscalls_bound() {
  [ "$(id -u)" = 0 ] || skip "the bound is on root's run, which only root can measure"
  command -v strace >/dev/null || skip "strace not found (Debian: strace)"
  command -v unshare >/dev/null || skip "unshare not found (Debian: util-linux)"
  local place="" dir path used
  for dir in /srv /mnt /opt /media /home; do
    [ -d "$dir" ] && [ ! -L "$dir" ] || continue
    used=no
    for path in "$(realpath "$bin")" "$(realpath "$source")" "$(realpath "$scratch")" "$(realpath "$(command -v strace)")"; do
      case $path/ in "$dir"/*) used=yes ;; esac
    done
    [ $used = yes ] || { place=$dir; break; }
  done
  [ -n "$place" ] || skip "no directory below / to mount a board on that this check does not need"
  cp "$source/tests/data/HISTORY.DAT" "$scratch/"
  unshare --mount --propagation private -- true 2>/dev/null ||
    skip "no private mount namespace here: $(unshare --mount true 2>&1 | head -1)"
  unshare --mount --propagation private -- bash -euc '
    place=$1 bin=$2 history=$3
    mount -t tmpfs -o mode=0755,size=1m qxhist-syscalls-bound "$place"
    mkdir -m 0755 "$place/board"
    cp "$history" "$place/board/"
    cd "$place/board"
    "$bin" || { echo "FAIL: the first run exited $?" >&2; exit 1; }
    strace -c -o "$place/counts" "$bin" >/dev/null 2>&1 ||
      { echo "FAIL: the traced run failed: $(strace -o /dev/null "$bin" 2>&1 | tail -1)" >&2; exit 1; }
    cat "$place/counts"' \
    bound "$place" "$bin" "$scratch/HISTORY.DAT" >"$scratch/counts" || exit 1
  awk '$NF == "total" { print $4 }' "$scratch/counts"
}

# The amd64 package's binary: stripped, and without .comment.
size() {
  objcopy --strip-all --remove-section=.comment "$bin" "$scratch/qxhist"
  stat -c %s "$scratch/qxhist"
}

# The DOS program's file.
dos_size() {
  [ -f "$build/QXHIST.COM" ] || fail "no $build/QXHIST.COM"
  stat -c %s "$build/QXHIST.COM"
}

# The memory the DOS program runs in: the link map's __stack_top.
dos_memory() {
  local map=$build/qxhist_dos.map top
  [ -f "$map" ] || fail "no $map"
  top=$(awk '$2 == "__stack_top" { print $1; exit }' "$map")
  [ -n "$top" ] || fail "$map: no __stack_top"
  echo $((top))
}

# The fault sweep with its default seed and length.
sweep() {
  [ -x "$fault_tests" ] || skip "no fault_tests (libfiu not found): no sweep to measure"
  # Some of root's runs act as the board's user; an ordinary user's cannot,
  # and end otherwise.
  [ "$(id -u)" = 0 ] || skip "docs/reliability.md gives the sweep as root runs it"
  env -u QXHIST_SWEEP_SEED -u QXHIST_SWEEP_RUNS "$fault_tests" \
    --gtest_filter=Faults.RandomSweepKeepsTheInvariant >"$scratch/sweep" 2>&1 ||
    fail "the sweep failed: $(tail -20 "$scratch/sweep")"
  grep '^sweep: ' "$scratch/sweep" || fail "the sweep printed no summary: $(cat "$scratch/sweep")"
}

# "0 ×130, 2 ×29, ..." as the sweep prints it: "0:130 2:29 ..."
statuses() { LC_ALL=C sed -E 's/ ×/:/g; s/,//g; s/\.$//'; }

case $figure in
  syscalls-user | syscalls-root)
    measured=$(syscalls "${figure#syscalls-}")
    [ "$mode" = measure ] && { echo "$measured"; exit 0; }
    if [ "$figure" = syscalls-user ]; then
      compare docs/performance.md '`strace -c` shows ' '[0-9]+' ' system calls in a second run' \
        "$measured" 1 "system calls, the board's user's second run"
    else
      compare docs/performance.md 'board.s user \(' '[0-9]+' ' as root in a directory of root.s\)' \
        "$measured" 1 "system calls, root's second run in its own directory"
    fi
    ;;
  syscalls-first)
    measured=$(syscalls user first)
    [ "$mode" = measure ] && { echo "$measured"; exit 0; }
    compare docs/performance.md 'the first, which creates it, makes ' '[0-9]+' '\)' \
      "$measured" 1 "system calls, the board's user's first run"
    ;;
  syscalls-bound)
    measured=$(syscalls_bound)
    [ "$mode" = measure ] && { echo "$measured"; exit 0; }
    compare docs/performance.md 'two levels below `/` [^.]*makes at most ' '[0-9]+' ' system calls' \
      "$measured" ceiling "system calls, root's second run two levels below /"
    ;;
  size)
    measured=$(size)
    [ "$mode" = measure ] && { echo "$measured"; exit 0; }
    compare docs/performance.md 'the stripped binary in the amd64 package is ' '[0-9,]+' ' bytes' \
      "$measured" 0 "bytes, the package's stripped binary"
    ;;
  dos-size)
    measured=$(dos_size)
    [ "$mode" = measure ] && { echo "$measured"; exit 0; }
    compare docs/dos.md 'The file is ' '[0-9,]+' ' bytes' "$measured" 0 "bytes, QXHIST.COM"
    ;;
  dos-memory)
    measured=$(dos_memory)
    [ "$mode" = measure ] && { echo "$measured"; exit 0; }
    compare docs/dos.md 'it runs in ' '[0-9,]+' ' bytes of memory' "$measured" 0 \
      "bytes of memory, QXHIST.COM"
    compare docs/QXHIST.TXT 'conventional memory: ' '[0-9,]+' ' bytes for the program' \
      "$measured" 0 "bytes of memory, QXHIST.COM"
    ;;
  sweep)
    summary=$(sweep)
    [ "$mode" = measure ] && { echo "$summary"; exit 0; }
    # sweep: 1000 runs, 6655 failure points enabled; exit statuses: 0:130 2:29 ...; 80
    # messages cut short by failing writes; 6 failed after the rename; 13 failed in place ...
    field() { sed -E "s/.*$1.*/\\1/" <<<"$summary"; }
    doc=docs/reliability.md
    compare $doc 'default seed \(19960102\), run as root [^:]*: ' '[0-9]+' ' runs' "$(field 'sweep: ([0-9]+) runs')" \
      exact "runs of the sweep"
    compare $doc 'runs, ' '[0-9]+' ' failure points enabled' \
      "$(field ', ([0-9]+) failure points')" exact "failure points enabled"
    compare $doc 'Exit statuses seen: ' '[0-9]+ ×[0-9]+(, [0-9]+ ×[0-9]+)*' '\.' \
      "$(field 'exit statuses: ([0-9: ]+);')" exact "exit statuses (status ×runs)" statuses
    compare $doc 'except ' '[0-9]+' ' whose directory sync failed' \
      "$(field '; ([0-9]+) failed after the rename')" exact "runs failed after the rename"
    compare $doc 'documented\) and ' '[0-9]+' ' writes in place' \
      "$(field '; ([0-9]+) failed in place')" exact "writes in place that failed part-way"
    compare $doc 'In ' '[0-9]+' ' runs the injected write failures' \
      "$(field '; ([0-9]+) messages cut short')" exact "failure messages cut short"
    ;;
  *) fail "figure $figure" ;;
esac
exit "$status"
