#!/usr/bin/env bash
# Installs into a scratch prefix, or builds the Debian package and unpacks it
# into a scratch root, then runs the installed qxhist on the sample history
# and compares its screen with the expected one.
#
# check_install.sh install|package BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
mode=$1 build=$2 source=$3 version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
  install)
    cmake --install "$build" --prefix "$scratch/root/usr" >/dev/null
    ;;
  package)
    (cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
    arch=$(dpkg --print-architecture)
    deb="$scratch/out/qxhist_${version}_${arch}.deb"
    [ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/out")"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = qxhist ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Section)" = misc ] || fail "Section: $(field Section)"
    [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
    field Maintainer | grep -Eq '^.+ <[^@ ]+@[^@ ]+>$' || fail "Maintainer: $(field Maintainer)"
    field Depends | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' || fail "Depends: $(field Depends)"
    [ -n "$(field Description)" ] || fail "no Description"
    dpkg -x "$deb" "$scratch/root"
    ;;
  *) fail "mode $mode" ;;
esac

bin="$scratch/root/usr/bin/qxhist"
man="$scratch/root/usr/share/man/man1/qxhist.1"
[ -x "$bin" ] || fail "no $bin"
[ -f "$man" ] || fail "no $man"
grep -q "^\.Os qxhist $version\$" "$man" || fail "manual page does not carry version $version"
for f in qxhist.service qxhist.timer crontab; do
  [ -f "$scratch/root/usr/share/doc/qxhist/examples/$f" ] || fail "no example $f"
done

mkdir "$scratch/board"
cp "$source/tests/data/HISTORY.DAT" "$scratch/board/"
(cd "$scratch/board" && "$bin") || fail "qxhist exited $?"
cmp "$scratch/board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" || fail "screen differs"
echo "$mode: ok ($(du -k "$bin" | cut -f1) KiB binary)"
