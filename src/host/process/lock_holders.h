// Who holds a lock on a file: the processes named by /proc/locks (flock and POSIX locks carry
// the pid that took them) and, for open-file-description locks (which carry none), by the
// lock lines of each process's /proc/PID/fdinfo. Only processes this user may look into are
// found.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct LockHolder {
  pid_t pid = 0;
  std::string command;  // the program's name, control characters as \xHH
};

struct LockQuery {
  std::optional<uint64_t> byte;  // only locks that cover this byte of the file
  bool ownHelpers = false;       // only the run's own helpers, instead of all others
};
// The processes other than this run and its helpers (the watched children's groups) that
// hold a lock of any kind on the file (device, inode), in pid order; or as query asks.
std::vector<LockHolder> FindLockHolders(dev_t device, ino_t inode, const LockQuery& query = {});

// "qemu-system-x86_64, pid 14641" (several joined by "; "), "" when none was found.
std::string DescribeLockHolders(const std::vector<LockHolder>& holders);
// The holders of the file at path described; "" when none can be found.
std::string DescribeLockHoldersOf(const std::string& path);

}  // namespace host
