#include "host/process/lock_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/process/child_process.h"
#include "host/process/streams.h"

namespace host {

namespace {

constexpr size_t kMostRead = 1 << 16;  // bytes read of one /proc file
constexpr size_t kMostCommand = 64;

// A /proc file's text, at most kMostRead bytes.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (text.size() < kMostRead) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  close(fd);
  return text;
}

// One lock line, as /proc/locks and fdinfo write it ("1: OFDLCK ADVISORY READ -1
// fe:00:1234 100 101", a waiter with "->" after the number): its pid, when it is a lock held
// on the file.
// byte (when >= 0): only a lock that covers it.
bool HeldOn(const std::string& line, dev_t device, ino_t inode, long long byte, long& pid) {
  char words[8][32] = {};
  int n = 0;
  size_t at = 0;
  while (n < 8 && at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end == at) break;
    std::snprintf(words[n++], sizeof words[0], "%.*s", int(std::min<size_t>(end - at, 31)), line.c_str() + at);
    at = end;
  }
  if (n < 6 || std::strcmp(words[1], "->") == 0) return false;
  unsigned major = 0, minor = 0;
  unsigned long long number = 0;
  char tail = 0;
  if (std::sscanf(words[5], "%x:%x:%llu%c", &major, &minor, &number, &tail) != 3) return false;
  if (major != ::major(device) || minor != ::minor(device) || number != uint64_t(inode)) return false;
  if (byte >= 0) {
    // From the first byte to the last, or to "EOF".
    char* stop = nullptr;
    const long long first = std::strtoll(words[6], &stop, 10);
    if (n < 8 || stop == words[6] || byte < first) return false;
    const long long last = std::strcmp(words[7], "EOF") == 0 ? byte : std::strtoll(words[7], &stop, 10);
    if (byte > last) return false;
  }
  char* end = nullptr;
  pid = std::strtol(words[4], &end, 10);
  return end != words[4] && *end == '\0';
}

std::string CommandOf(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string name = ReadProcFile(base + "/cmdline");
  name = name.substr(0, name.find('\0'));
  name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (name.empty()) {
    name = ReadProcFile(base + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
  }
  if (name.size() > kMostCommand) name.resize(kMostCommand);
  const std::string out = EscapeControls(name);
  return out.empty() ? "?" : out;
}

// True for the run's own helpers: the processes of a watched child's group.
bool OwnHelper(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');  // after the command, which may hold anything
  if (close == std::string::npos) return false;
  char state = 0;
  long parent = 0, group = 0;
  return std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) == 3 &&
         IsWatchedGroup(pid_t(group));
}

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

// The processes whose open files hold a lock on the file (by their fdinfo lock lines).
void ScanFdinfo(dev_t device, ino_t inode, long long byte, std::vector<pid_t>& pids) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    if (!IsNumber(entry->d_name)) continue;
    const pid_t pid = pid_t(std::atol(entry->d_name));
    if (pid == self) continue;
    const std::string folder = std::string("/proc/") + entry->d_name + "/fdinfo";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) continue;  // another user's, or gone
    bool holds = false;
    while (!holds) {
      const dirent* fd = readdir(fds);
      if (fd == nullptr) break;
      if (!IsNumber(fd->d_name)) continue;
      const std::string text = ReadProcFile(folder + "/" + fd->d_name);
      for (size_t at = text.find("lock:"); at != std::string::npos && !holds; at = text.find("lock:", at + 5)) {
        long ignored = 0;
        holds = HeldOn(text.substr(at + 5, text.find('\n', at) - at - 5), device, inode, byte, ignored);
      }
    }
    closedir(fds);
    if (holds) pids.push_back(pid);
  }
  closedir(proc);
}

}  // namespace

std::vector<LockHolder> FindLockHolders(dev_t device, ino_t inode, const LockQuery& query) {
  const long long byte = query.byte ? (long long)*query.byte : -1;
  std::vector<pid_t> pids;
  // A lock that carries no pid (an open file description's), or the pid of a process that
  // has ended since it took the lock (an flock taken by a tool for a shell, which keeps it).
  bool unnamed = false;
  const std::string locks = ReadProcFile("/proc/locks");
  for (size_t at = 0; at < locks.size();) {
    size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    long pid = 0;
    if (HeldOn(locks.substr(at, end - at), device, inode, byte, pid)) {
      const bool lives = pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
      if (lives && pid != getpid()) pids.push_back(pid_t(pid));
      unnamed = unnamed || !lives;
    }
    at = end + 1;
  }
  if (unnamed) ScanFdinfo(device, inode, byte, pids);
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  std::vector<LockHolder> holders;
  for (pid_t pid : pids) {
    if (OwnHelper(pid) != query.ownHelpers) continue;
    holders.push_back({pid, CommandOf(pid)});
  }
  return holders;
}

std::string DescribeLockHolders(const std::vector<LockHolder>& holders) {
  std::string text;
  for (const LockHolder& h : holders)
    text += (text.empty() ? "" : "; ") + h.command + ", pid " + std::to_string(h.pid);
  return text;
}

std::string DescribeLockHoldersOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  return DescribeLockHolders(FindLockHolders(st.st_dev, st.st_ino));
}

}  // namespace host
