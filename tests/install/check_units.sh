#!/usr/bin/env bash
# The systemd examples as installed: systemd-analyze accepts them without a
# word, rates both services 2.0 or lower, and the program still writes the
# screen under the services' restrictions, in a sandbox built by hand (no
# systemd needed): a read-only root, only the board's directory writable, no
# network, no capabilities, no new privileges. A directory left read-only
# must then give 150, or the sandbox was not what it claims.
#
# check_units.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped, saying why) where no mount namespace can be made.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

command -v systemd-analyze >/dev/null || skip "systemd-analyze not found (Debian: systemd)"
for tool in unshare setpriv findmnt mount; do
  command -v $tool >/dev/null || skip "$tool not found (Debian: util-linux, mount): no sandbox"
done
cmake --install "$build" --prefix "$scratch/root/usr" >/dev/null
bin=$scratch/root/usr/bin/qxhist
units=$scratch/root/usr/share/doc/qxhist/examples
instance=qxhist@srv-bbs-one

# Both files of each pair together, the template through an instance; a
# key systemd does not know is only a warning, so any output fails.
cd "$units"
for set in "qxhist.service qxhist.timer" "$instance.service $instance.timer"; do
  # shellcheck disable=SC2086
  said=$(systemd-analyze verify --man=no $(printf './%s ' $set) 2>&1) || fail "verify $set: $said"
  [ -z "$said" ] || fail "verify $set: $said"
done
for unit in qxhist.service "$instance.service"; do
  rating=$(systemd-analyze security --offline=true "./$unit" 2>&1 | grep 'Overall exposure level') ||
    fail "no rating for $unit"
  score=$(sed -E 's/.*: ([0-9.]+) .*/\1/' <<<"$rating")
  awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "$unit: $rating"
  echo "${rating#→ }"
  # A run's time limit, the one README.md names.
  limit=$(sed -n 's/^TimeoutStartSec=//p' "${unit/@*./@.}")
  [ -n "$limit" ] || fail "$unit gives a run no time limit (TimeoutStartSec=)"
  grep -Fq "(\`TimeoutStartSec=$limit\`" "$source/README.md" ||
    fail "README.md does not give $unit's time limit, TimeoutStartSec=$limit"
done
# The figures README.md takes from this systemd: the service's rating, and
# the statuses systemd keeps for itself (from 200 to the last below 255).
rating=$(systemd-analyze security --offline=true ./qxhist.service 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
stated=$(tr '\n' ' ' <"$source/README.md" | sed -n 's/.*qxhist.service` *rates it \([0-9.]*\) .*/\1/p')
[ "$stated" = "$rating" ] || fail "README.md: qxhist.service \"rates it $stated\"; systemd-analyze" \
  "security --offline=true qxhist.service (in the installed examples) rates it $rating"
echo "README.md: qxhist.service rates $rating, as measured"
last=$(systemd-analyze exit-status | awk '$3 == "systemd" && $2 >= 200 && $2 < 255 { last = $2 } END { print last }')
tr '\n' ' ' <"$source/README.md" | grep -q "Statuses 200 to $last are systemd's own" ||
  fail "README.md does not say \"Statuses 200 to $last are systemd's own\" (systemd-analyze exit-status:" \
    "$(grep -o "Statuses 200 to [0-9]* are" "$source/README.md")"
echo "README.md: systemd's own statuses 200 to $last, as systemd-analyze exit-status lists them"
# A missing board directory: ReadWritePaths= marked "-" in both services, so
# that systemd fails at WorkingDirectory= with 200/CHDIR, as README.md and the
# manual page say, rather than at the mount namespace with 226/NAMESPACE.
for unit in qxhist.service qxhist@.service; do
  paths=$(sed -n 's/^ReadWritePaths=//p' "$unit")
  [ -n "$paths" ] || fail "$unit has no ReadWritePaths="
  for path in $paths; do
    [ "${path#-}" != "$path" ] || fail "$unit: ReadWritePaths=$path has no \"-\": a missing" \
      "directory would fail with 226/NAMESPACE, not the 200/CHDIR README.md gives"
  done
  grep -Eq '^WorkingDirectory=[^-]' "$unit" ||
    fail "$unit: no WorkingDirectory=, or one marked \"-\": a missing directory would not give 200/CHDIR"
done
tr '\n' ' ' <"$source/README.md" | tr -s ' ' |
  grep -Fq '200/CHDIR is a board directory (`WorkingDirectory=`) that is missing' ||
  fail "README.md does not give 200/CHDIR for a missing board directory"
tr '\n' ' ' <"$build/qxhist.1" | grep -q '200/CHDIR, for instance, is a .Cm WorkingDirectory= that is missing' ||
  fail "the manual page does not give 200/CHDIR for a missing WorkingDirectory="
echo "the services' ReadWritePaths= marked \"-\": a missing directory gives 200/CHDIR, as documented"

# README.md's way to remove the units copied to /etc/systemd/system: every
# one of them and a drop-in go, nothing else does.
etc=$scratch/etc/systemd/system
mkdir -p "$etc/timers.target.wants" "$etc/qxhist@srv-bbs-two.service.d"
cp qxhist.service qxhist.timer qxhist@.service qxhist@.timer "$etc/"
echo '[Service]' >"$etc/qxhist@srv-bbs-two.service.d/override.conf"
touch "$etc/other.service" "$etc/timers.target.wants/other.timer"
remove=$(grep -E '^rm -rf /etc/systemd/system/' "$source/README.md") ||
  fail "README.md gives no line that removes the units from /etc/systemd/system"
(cd / && sh -c "${remove//\/etc\/systemd\/system/$etc}") || fail "README.md's \"$remove\" ended $?"
left=$(cd "$etc" && find . -name 'qxhist*')
[ -z "$left" ] || fail "README.md's \"$remove\" left: $left"
for other in other.service timers.target.wants/other.timer; do
  [ -f "$etc/$other" ] || fail "README.md's \"$remove\" removed $other too"
done
echo "README.md: \"$remove\" removes the units and their drop-ins, nothing else"
cd /

# The sandbox. As root the run is uid 65534; otherwise the caller, in a user
# namespace of its own (the mounts need one).
board=$scratch/board locked=$scratch/locked
chmod 755 "$scratch"
mkdir "$board" "$locked"
cp "$source/tests/data/HISTORY.DAT" "$board/"
cp "$source/tests/data/HISTORY.DAT" "$locked/"
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$board" "$locked"
  enter=(unshare --mount --net --ipc --propagation private)
  become=(setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs --inh-caps=-all
          --bounding-set=-all)
else
  enter=(unshare --map-root-user --mount --net --ipc --propagation private)
  become=(unshare --map-user="$(id -u)" --map-group="$(id -g)" --keep-caps
          setpriv --no-new-privs --inh-caps=-all --bounding-set=-all)
fi
"${enter[@]}" true 2>/dev/null || skip "no mount namespace may be made here (${enter[*]})"
# The board's directory is a writable mount of its own; the mounts holding
# /, the program, /etc, /usr and both directories are then read-only.
sandbox='set -e
mount --bind "$1" "$1"
for path in / /etc /usr "$3" "$2" "$(dirname "$1")"; do
  mount -o remount,bind,ro "$(findmnt -n -o TARGET -T "$path")"
done
shift 3
exec "$@"'
said=$scratch/said
run() { # DIRECTORY: the exit status of qxhist run there in the sandbox; its output in $said
  "${enter[@]}" sh -c "$sandbox" sandbox "$board" "$locked" "$bin" \
    "${become[@]}" sh -c 'cd "$1" && exec "$2"' run "$1" "$bin" >"$said" && echo 0 || echo $?
}
status=$(run "$board")
[ "$status" = 0 ] || fail "qxhist in the sandbox's board directory exited $status: $(cat "$said")"
[ ! -s "$said" ] || fail "qxhist in the sandbox said: $(cat "$said")"
cmp "$board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" || fail "the sandboxed screen differs"
status=$(run "$locked")
[ "$status" = 150 ] || fail "a read-only directory in the sandbox gave $status, not 150"
[ "$(cat "$said")" = $'Runtime error 150 at 0000:0001.\r' ] ||
  fail "a read-only directory in the sandbox said: $(cat "$said")"
echo "sandbox: the board's screen written, a read-only directory refused with 150"
