# Sourced by the benchmarks: the status report's workload in the current folder, 12 sparse
# 8 GiB images made by sfdisk, each with three primaries and an extended partition of 35
# logicals. Sets images (their names) and disk_args (--disk NAME for each).
make_workload() {
  {
    echo 'label: dos'
    for _ in 1 2 3; do echo 'size=100MiB, type=83'; done
    echo 'type=5'
    for _ in $(seq 35); do echo 'size=100MiB, type=83'; done
  } > layout
  images=()
  disk_args=()
  local i
  for i in $(seq -w 1 12); do
    truncate -s 8G "d$i.img"
    sfdisk -q "d$i.img" < layout
    images+=("d$i.img")
    disk_args+=(--disk "d$i.img")
  done
}
