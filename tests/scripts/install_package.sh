#!/bin/bash
# The installed files: cmake --install into a temporary prefix holds the binary, the manual
# page and the bash completion in their GNUInstallDirs places, and the installed binary runs;
# --strip installs binaries without their debugging information. The Debian package made by
# cpack holds the manual page and the changelog gzip-compressed, recommends what NBD runs need,
# has no placeholder fields, passes lintian but for the tags the README justifies, installs
# with dpkg (into a temporary root directory, never the machine's own) and its binary runs;
# the package names its licence.
# Usage: install_package.sh /path/to/build/pivlorn    (exit 77: cmake or cpack missing)
set -u
pivlorn=$1
build=$(dirname "$pivlorn")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/need.bash"
need_tools cmake cpack
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
version=$("$pivlorn" --version)

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
for file in bin/pivlorn share/man/man1/pivlorn.1 share/bash-completion/completions/pivlorn \
            share/doc/pivlorn/LICENSE; do
  [ -f "$work/prefix/$file" ] || fail "cmake --install did not install $file"
done
[ -x "$work/prefix/bin/pivlorn" ] || fail "the installed binary is not executable"
[ "$("$work/prefix/bin/pivlorn" --version)" = "$version" ] || fail "the installed binary does not run"
# With libnbd the build has a second program, pivlorn-nbd, that the installed pivlorn finds
# and hands NBD runs to (its answer to an export that is not there comes from libnbd).
companion=
if [ -x "$build/pivlorn-nbd" ]; then
  companion=libexec/pivlorn/pivlorn-nbd
  [ -x "$work/prefix/$companion" ] || fail "cmake --install did not install $companion"
  out=$("$work/prefix/bin/pivlorn" --disk "nbd+unix:///x?socket=$work/none.sock" /s 2>&1)
  case $out in
    *"cannot attach"*) case $out in *"not there"*) fail "the installed pivlorn does not find pivlorn-nbd: $out" ;; esac ;;
    *) fail "the installed pivlorn does not refuse an export that is not there: $out" ;;
  esac
fi
MANPATH="$work/prefix/share/man" man -w pivlorn >/dev/null 2>&1 ||
  { command -v man >/dev/null && fail "man does not find the installed page"; }

# The build keeps its debugging information; --strip installs the programs without it.
cmake --install "$build" --prefix "$work/stripped" --strip >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
for file in bin/pivlorn ${companion:+$companion}; do
  [ "$("$work/stripped/bin/pivlorn" --version)" = "$version" ] || fail "the stripped binary does not run"
  if command -v readelf >/dev/null 2>&1; then
    readelf -S "$work/stripped/$file" | grep -q '\.debug_info' && fail "cmake --install --strip left $file with its debugging information"
  fi
  [ "$(stat -c %s "$work/stripped/$file")" -lt "$(stat -c %s "$work/prefix/$file")" ] ||
    fail "cmake --install --strip did not make $file smaller"
done

if ! command -v dpkg >/dev/null 2>&1 || ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "skipped part: the Debian package, needs dpkg-deb (Debian package dpkg)"
  exit $((failures > 0))
fi
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/deb/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "cpack made no package"; exit 1; }
dpkg-deb --field "$deb" Package | grep -qx pivlorn || fail "the package is not named pivlorn"
# A dynamically linked program needs the C library; the static one needs nothing.
if readelf -l "$pivlorn" 2>/dev/null | grep -q 'program interpreter' || [ -n "$companion" ]; then
  dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "the package does not depend on the C library"
fi
dpkg-deb --contents "$deb" >"$work/contents"
for file in ./usr/bin/pivlorn ${companion:+./usr/$companion} ./usr/share/man/man1/pivlorn.1.gz \
            ./usr/share/bash-completion/completions/pivlorn ./usr/share/doc/pivlorn/copyright \
            ./usr/share/doc/pivlorn/changelog.gz; do
  grep -q " $file\$" "$work/contents" || fail "the package does not hold $file"
done
grep -q ' ./usr/share/man/man1/pivlorn.1$' "$work/contents" && fail "the package holds the manual page uncompressed"
dpkg-deb --field "$deb" Homepage | grep -q . && fail "the package has a Homepage field: $(dpkg-deb --field "$deb" Homepage)"
if [ -n "$companion" ]; then
  dpkg-deb --field "$deb" Recommends | grep -qw qemu-utils || fail "the package does not recommend qemu-utils"
  dpkg-deb --field "$deb" Recommends | grep -qw libnbd0 || fail "the package does not recommend libnbd0"
fi

# lintian: no error and no warning but the tags that the README lists, each with its reason.
accepted=bogus-mail-host,bogus-mail-host-in-debian-changelog,embedded-library,copyright-without-copyright-notice
accepted+=,shared-library-lacks-prerequisites
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning --suppress-tags "$accepted" "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(grep -E '^[EW]: ' "$work/lintian.log" || cat "$work/lintian.log")"
  for tag in ${accepted//,/ }; do
    grep -qF -- "\`$tag\`" "$source_dir/README.md" || fail "the README does not justify the lintian tag $tag"
  done
else
  echo "skipped part: lintian, needs lintian (Debian package lintian)"
fi

# dpkg -i into a root directory of its own: an empty dpkg database there, the machine's own
# packages untouched. The dependencies are the machine's, so they are not looked for there.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-depends --force-not-root --force-script-chrootless \
     --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }
[ "$(dpkg --root="$root" -s pivlorn 2>/dev/null | sed -n 's/^Status: //p')" = "install ok installed" ] ||
  fail "dpkg does not list pivlorn as installed"
[ "$("$root/usr/bin/pivlorn" --version)" = "$version" ] || fail "the packaged binary does not run"
gzip -dc "$root/usr/share/man/man1/pivlorn.1.gz" | cmp -s - "$source_dir/doc/pivlorn.1" ||
  fail "the packaged manual page is not the manual"
grep -qx "License: MIT" "$root/usr/share/doc/pivlorn/copyright" || fail "the copyright file names no MIT licence"
grep -q "SPDX-License-Identifier: MIT" "$root/usr/share/doc/pivlorn/copyright" || fail "the copyright file has no SPDX line"
exit $((failures > 0))
