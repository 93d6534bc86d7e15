#!/usr/bin/env bash
# Installs into a scratch prefix, or builds the Debian package and unpacks it
# into a scratch root, then runs the installed qxhist on the sample history
# (through WRAPPER, e.g. qemu-user for a cross build) and compares its screen
# with the expected one. With LINTIAN set, the package must be lintian-clean.
#
# check_install.sh install BUILD_DIR SOURCE_DIR VERSION [WRAPPER...]
# check_install.sh package BUILD_DIR SOURCE_DIR VERSION ARCHITECTURE [WRAPPER...]
set -euo pipefail
mode=$1 build=$2 source=$3 version=$4
shift 4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
  install)
    cmake --install "$build" --prefix "$scratch/root/usr" >/dev/null
    ;;
  package)
    arch=$1
    shift
    (cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
    deb="$scratch/out/qxhist_${version}_${arch}.deb"
    [ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$scratch/out")"
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = qxhist ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Section)" = misc ] || fail "Section: $(field Section)"
    [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
    field Maintainer | grep -Eq '^.+ <[^@ ]+@[^@ ]+>$' || fail "Maintainer: $(field Maintainer)"
    # Only what every Debian 12 and Raspberry Pi OS system of that
    # architecture has: libc6, and libgcc-s1 where the compiler calls its
    # helpers (armhf's 64-bit division). Never a build machine's -cross
    # package, never an architecture qualifier (Debian allows none here). The
    # sanitizer builds (SANITIZED set) add their runtimes.
    depends=$(field Depends)
    case $arch in
      amd64 | arm64) allowed='libc6' ;;
      armhf) allowed='libc6|libgcc-s1' ;;
      *) fail "no allow-list of Depends for $arch" ;;
    esac
    at_least=' \(>= [0-9.]+\)'
    if [ -n "${SANITIZED:-}" ]; then
      allowed="$allowed|libasan[0-9]+|libubsan[0-9]+|libstdc\+\+6|libgcc-s1" at_least="($at_least)?"
    fi
    grep -Eq '(^|, )libc6 \(>= [0-9.]+\)(,|$)' <<<"$depends" || fail "Depends without libc6: $depends"
    while read -r entry; do
      grep -Eqx "($allowed)$at_least" <<<"$entry" ||
        fail "Depends: \"$entry\" is not among $allowed (>= version) for $arch: $depends"
    done < <(sed 's/, /\n/g' <<<"$depends")
    # README's table of packages gives this one's Depends as they are.
    if [ -z "${SANITIZED:-}" ]; then
      row=$(grep -E "^\| \`qxhist_${version}_${arch}\.deb\` \|" "$source/README.md") ||
        fail "README.md has no row for qxhist_${version}_${arch}.deb"
      stated=$(sed -E 's/^([^|]*\|){3} *([^:]*):.*/\2/; s/`//g' <<<"$row")
      [ "$stated" = "$depends" ] || fail "README.md's table of packages gives $stated for" \
        "qxhist_${version}_${arch}.deb; the package depends on $depends (measured by:" \
        "cmake --workflow --preset ${arch/amd64/test}, then dpkg-deb -f the .deb Depends)"
    fi
    echo "Depends: $depends"
    # README's way to the package: the line that builds it, where it puts it
    # (the tree's build/default for amd64), and apt taking that path.
    if [ "$arch" = amd64 ] && [ -z "${SANITIZED:-}" ]; then
      build_line=$(grep -E '^\(cd build/default && cpack -G DEB\)' "$source/README.md") ||
        fail "README.md gives no \"(cd build/default && cpack -G DEB)\" line"
      apt_line=$(grep -E '^apt install \./.*\.deb$' "$source/README.md") ||
        fail "README.md gives no \"apt install ./...deb\" line"
      [ "$apt_line" = "apt install ./build/default/qxhist_${version}_${arch}.deb" ] ||
        fail "README.md installs \"${apt_line#apt install }\"; cpack makes build/default/qxhist_${version}_${arch}.deb"
      # The tree as README has it: build/default is this build.
      mkdir -p "$scratch/tree/build"
      ln -s "$(cd "$build" && pwd)" "$scratch/tree/build/default"
      rm -f "$build/qxhist_${version}_${arch}.deb"
      (cd "$scratch/tree" && sh -c "${build_line%%#*}") >/dev/null ||
        fail "README.md's \"${build_line%%#*}\" ended $?"
      [ -f "$scratch/tree/${apt_line#apt install }" ] ||
        fail "README.md's \"${build_line%%#*}\" made no ${apt_line#apt install }: $(ls "$build"/*.deb 2>&1)"
      if command -v apt-get >/dev/null; then
        said=$(cd "$scratch/tree" && apt-get install --simulate -q "${apt_line#apt install }" 2>&1) ||
          fail "apt-get install --simulate ${apt_line#apt install } (README.md's line) ended $?: $said"
        grep -q '^Inst qxhist ' <<<"$said" || grep -q 'qxhist is already the newest' <<<"$said" ||
          fail "apt-get would not install qxhist from ${apt_line#apt install }: $said"
        echo "README.md: ${apt_line#apt install } is where cpack puts it, and apt takes it"
      else
        echo "README.md: ${apt_line#apt install } is where cpack puts it (apt-get not found: not offered to apt)"
      fi
      rm -f "$build/qxhist_${version}_${arch}.deb"
    elif [ -z "${SANITIZED:-}" ]; then
      grep -Fq "\`build/$(basename "$build")/qxhist_${version}_${arch}.deb\`" "$source/README.md" ||
        fail "README.md does not name build/$(basename "$build")/qxhist_${version}_${arch}.deb"
    fi
    [ -n "$(field Description)" ] || fail "no Description"
    if [ -n "${LINTIAN:-}" ]; then
      # Info tags are shown, not failed on. (Its note about root does not
      # apply: the package is only unpacked and read.)
      lint=$("$LINTIAN" --fail-on error,warning -I "$deb" 2>&1) || fail "lintian: $lint"
      echo "lintian: no errors or warnings"
      grep -v '^running with root' <<<"$lint" || true
    fi
    dpkg -x "$deb" "$scratch/root"
    ;;
  *) fail "mode $mode" ;;
esac

# README's table of what a package holds names every file, and only those:
# "| `/usr/share/doc/qxhist/examples/qxhist.service`, `qxhist.timer` | ..."
# (a name after the first is in the first one's directory).
listed=$(sed -n '/^## What a package holds/,/^## /p' "$source/README.md" |
  sed -nE 's/^\| *(`\/[^|]*[^ |]) *\|.*/\1/p' |
  awk -F', ' '{ gsub(/`/, ""); dir = $1; sub(/\/[^\/]*$/, "", dir); print $1
                for (i = 2; i <= NF; i++) print dir "/" $i }' | sort)
[ -n "$listed" ] || fail "README.md's \"What a package holds\" lists no files"
if [ "$mode" = package ]; then
  held=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { sub(/^\./, "", $6); print $6 }' | sort)
else
  held=$(cd "$scratch/root" && find . -type f | sed 's/^\.//' | sort)
fi
difference=$(diff <(echo "$listed") <(echo "$held")) ||
  fail "README.md's table of what a package holds (<) and the $mode's files (>) differ:"$'\n'"$difference"
echo "README.md: the $(wc -l <<<"$held") files the $mode holds, as its table lists them"

doc="$scratch/root/usr/share/doc/qxhist"
bin="$scratch/root/usr/bin/qxhist"
man="$scratch/root/usr/share/man/man1/qxhist.1.gz"
[ -x "$bin" ] || fail "no $bin"
[ -f "$man" ] || fail "no $man"
gzip -t "$man" || fail "$man is not gzip"
# The version a sysop reads with `strings` or `what`, kept through stripping
# (the package's binary is stripped; debug information may repeat it).
what=$(strings -a "$bin" | grep '^@(#)qxhist' | sort -u || true)
[ "$what" = "@(#)qxhist $version" ] || fail "binary carries \"$what\", not \"@(#)qxhist $version\""
zcat "$man" | grep -q "^This manual is for version $version\.\$" || fail "manual page does not carry version $version"
for f in qxhist.service qxhist.timer qxhist@.service qxhist@.timer crontab-line; do
  f=examples/$f
  [ -f "$doc/$f" ] || fail "no $doc/$f"
  # The examples name the program where it was installed (the package's
  # prefix is /usr, whatever directory it was staged in).
  [ "$mode" = package ] && prefix=/usr || prefix=$scratch/root/usr
  grep -Eq "$prefix/bin/qxhist( |\$)" "$doc/$f" || grep -q '^\[Timer\]' "$doc/$f" ||
    fail "$doc/$f does not run $prefix/bin/qxhist"
done
for f in copyright changelog.gz; do
  [ -f "$doc/$f" ] || fail "no $doc/$f"
done
zcat "$doc/changelog.gz" | head -1 | grep -q "^qxhist ($version) " ||
  fail "changelog does not begin with $version"
grep -q '^License: ISC$' "$doc/copyright" || fail "copyright names no ISC licence"

cmp "$doc/examples/HISTORY.DAT" "$source/tests/data/HISTORY.DAT" || fail "no sample HISTORY.DAT"

mkdir "$scratch/board"
cp "$source/tests/data/HISTORY.DAT" "$scratch/board/"
(cd "$scratch/board" && "$@" "$bin") || fail "qxhist exited $?"
cmp "$scratch/board/QX-HIST.ANS" "$source/tests/data/QX-HIST.ANS" || fail "screen differs"
# README's line that shows the screen from the sample, as it stands there, in
# the installed tree (a program of this machine's only: it runs qxhist itself).
if [ $# = 0 ]; then
  line=$(grep -F 'cp /usr/share/doc/qxhist/examples/HISTORY.DAT' "$source/README.md") ||
    fail "README.md shows no command that tries the sample HISTORY.DAT"
  shown=$(cd / && TMPDIR=$scratch PATH="$scratch/root/usr/bin:$PATH" \
    sh -c "${line//\/usr\/share\/doc/$scratch/root/usr/share/doc}") ||
    fail "README.md's \"$line\" ended $?"
  [ "$shown" = "$(cat "$source/tests/data/QX-HIST.ANS")" ] || fail "README.md's \"$line\" showed: $shown"
fi
# README's way back from a cmake --install: every file it put there goes.
if [ "$mode" = install ]; then
  manifest="$build/install_manifest.txt"
  [ -f "$manifest" ] || fail "no $manifest"
  undo=$(sed -n '/^xargs .*install_manifest.txt$/p' "$source/README.md")
  [ -n "$undo" ] || fail "README.md gives no way back from cmake --install"
  undo=${undo//build\/default\/install_manifest.txt/$manifest}
  rmdirs=$(sed -n '/^rmdir .*qxhist$/p' "$source/README.md")
  [ -n "$rmdirs" ] || fail "README.md removes no directory cmake --install made"
  rmdirs=${rmdirs//\/usr\/local/$scratch/root/usr}
  kib=$(du -k "$bin" | cut -f1)
  sh -c "$undo && $rmdirs" || fail "\"$undo\" and \"$rmdirs\" ended $?"
  left=$(find "$scratch/root" \( -type f -o -name 'qxhist*' \) -print)
  [ -z "$left" ] || fail "README.md's \"$undo\" and \"$rmdirs\" left: $left"
  echo "install: README.md's way back removed all it installed"
fi
echo "$mode: ok (${kib:-$(du -k "$bin" | cut -f1)} KiB binary${1:+, run under $*})"
