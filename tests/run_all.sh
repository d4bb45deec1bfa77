#!/usr/bin/env bash
# Every test: first what the tests need (as root with apt-get it installs the Debian packages
# that are missing, and the npm package for the DOS program's tests; otherwise it prints the
# one apt-get line that would), then the normal build's tests and the sanitizer build's, then
# one line of what skipped and why.
# Usage: tests/run_all.sh [--no-install]
set -uo pipefail
cd "$(dirname "$0")/.."
install=1
[ "${1:-}" = --no-install ] && install=0

packages=(cmake g++ googletest libgtest-dev libbenchmark-dev libncurses-dev nlohmann-json3-dev
          libnbd-dev pkg-config qemu-utils tmux fdisk gdisk dosfstools ntfs-3g exfatprogs mtools
          strace nbdkit mandoc man-db dpkg-dev lintian nasm qemu-system-x86 bochs bochsbios
          vgabios bochs-term clang libclang-rt-14-dev llvm)
missing=()
if command -v dpkg >/dev/null 2>&1; then
  for pkg in "${packages[@]}"; do
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done
fi
# Node.js and npm may come from another package source than Debian's (whose npm then
# conflicts with it): asked for only when the commands are missing.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  if [ $install = 1 ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "run_all: installing ${missing[*]}"
    apt-get update -qq
    # One package that cannot be installed must not keep the others out: the tests that need
    # it skip themselves and say so.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" ||
      for pkg in "${missing[@]}"; do
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$pkg" || echo "run_all: could not install $pkg"
      done
  else
    echo "run_all: the tests that need these Debian packages skip themselves; to run them, first:"
    echo "  sudo apt-get install ${missing[*]}"
  fi
fi

# DOSBox-X for the DOS program's tests: the npm package, outside the source tree.
npm_dir="${PIVLORN_NPM_DIR:-$HOME/.cache/pivlorn-npm}"
if [ ! -d "$npm_dir/node_modules/emulators" ]; then
  if [ $install = 1 ] && command -v npm >/dev/null 2>&1; then
    mkdir -p "$npm_dir"
    npm install --no-audit --no-fund --no-save --prefix "$npm_dir" emulators@8.4.2 ||
      echo "run_all: could not install the npm package emulators"
  else
    echo "run_all: for the DOSBox-X test: npm install --prefix '$npm_dir' emulators@8.4.2"
  fi
fi

# The README's command: cmake --workflow --preset test && cmake --workflow --preset test-asan,
# with the summary over the builds that ran.
rm -f build/default/Testing/Temporary/LastTest.log build/asan/Testing/Temporary/LastTest.log
ran=(build/default)
cmake --workflow --preset test
code=$?
if [ $code = 0 ]; then
  ran+=(build/asan)
  cmake --workflow --preset test-asan
  code=$?
fi
bash tests/skipped_summary.sh "${ran[@]}"
exit $code
