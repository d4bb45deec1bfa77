# Sourced by the test scripts: a test that lacks a tool skips itself (exit 77) with one line
# that names the tool and the Debian package that brings it.

# The Debian package of a command the tests use.
package_of() {
  case $1 in
    sfdisk) echo fdisk ;;
    sgdisk) echo gdisk ;;
    mkfs.fat | fsck.fat) echo dosfstools ;;
    mkntfs | ntfsfix) echo ntfs-3g ;;
    mkfs.exfat | fsck.exfat) echo exfatprogs ;;
    mcopy | mdir | minfo) echo mtools ;;
    qemu-img | qemu-nbd) echo qemu-utils ;;
    qemu-system-i386 | qemu-system-x86_64) echo qemu-system-x86 ;;
    bochs) echo "bochs bochsbios vgabios bochs-term" ;;
    node) echo nodejs ;;
    cmp) echo diffutils ;;
    truncate | dd | od | mktemp) echo coreutils ;;
    mount | umount) echo mount ;;
    ps) echo procps ;;
    cmake | cpack | ctest) echo cmake ;;
    dpkg | dpkg-deb) echo dpkg ;;
    clang | clang++) echo clang ;;
    llvm-cov | llvm-profdata) echo llvm ;;
    readelf | nm | objdump) echo binutils ;;
    *) echo "$1" ;;
  esac
}

# Skips the test (exit 77) unless every named command is there.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 && continue
    echo "skipped: needs $tool (Debian package $(package_of "$tool"))"
    exit 77
  done
}

# Skips the test (exit 77) with a reason of its own.
skip_test() {
  echo "skipped: $*"
  exit 77
}
