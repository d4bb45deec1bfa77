#include "host/process/child_process.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace host {

namespace {

constexpr int kMaxChildren = 16;
constexpr size_t kPathMax = 256;
// A server that writes an image may still be finishing its metadata: never killed early.
constexpr int kEndGraceMs = 10000;

struct Watched {
  volatile pid_t pid;
  char folder[kPathMax];
  char files[2][kPathMax];
  int fileCount;
};
Watched table[kMaxChildren];

void SleepMs(int ms) {
  struct timespec t {0, long(ms) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

long NowMs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits for the end of pid for up to ms; its status, or -1 while it still runs. Blocks on a
// descriptor of the process where the kernel gives one (it is readable when the process has
// ended), else polls every millisecond at first and every 5 later. Async-signal-safe.
int PollEnd(pid_t pid, int ms) {
  const int process = ms > 0 ? int(syscall(SYS_pidfd_open, pid, 0)) : -1;
  const long end = NowMs() + ms;
  for (int polls = 0;; ++polls) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) {  // (the latter: already reaped elsewhere)
      if (process >= 0) close(process);
      return r == pid ? status : 0;
    }
    const long left = end - NowMs();
    if (left <= 0) {
      if (process >= 0) close(process);
      return -1;
    }
    if (process >= 0) {
      struct pollfd ended {process, POLLIN, 0};
      poll(&ended, 1, int(left));
    } else {
      const int step = polls < 50 ? 1 : 5;
      SleepMs(left < step ? int(left) : step);
    }
  }
}

bool GroupLives(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

// SIGTERM again this often while a helper is asked to end: qemu-nbd loses one that comes
// while it starts.
constexpr int kTermEveryMs = 100;

// Ends what is left of a group whose leader has been waited for (the processes a wrapper
// started): SIGTERM, the grace time, SIGKILL. The group's number is not given to another
// process while any member is left.
void EndRestOfGroup(pid_t group) {
  for (int waited = 0; waited < kEndGraceMs && GroupLives(group); waited += 5) {
    if (waited % kTermEveryMs == 0) kill(-group, SIGTERM);
    SleepMs(5);
  }
  if (GroupLives(group)) kill(-group, SIGKILL);
}

int EndChild(pid_t pid) {
  int status = -1;
  for (int waited = 0; waited < kEndGraceMs && status == -1; waited += kTermEveryMs) {
    if (kill(-pid, SIGTERM) != 0) kill(pid, SIGTERM);
    status = PollEnd(pid, kTermEveryMs);
  }
  if (status == -1) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  EndRestOfGroup(pid);
  return status;
}

void RemoveFolder(Watched& w) {
  for (int i = 0; i < w.fileCount; ++i) unlink(w.files[i]);
  if (w.folder[0] != '\0') rmdir(w.folder);
}

}  // namespace

namespace {

// The processors the run may use before it shares one with its first helper; a helper starts
// on them.
cpu_set_t runMask;
bool runMaskKept = false;

}  // namespace

void ShareProcessor(pid_t helper) {
  if (!runMaskKept) runMaskKept = sched_getaffinity(0, sizeof runMask, &runMask) == 0;
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t here;
  CPU_ZERO(&here);
  CPU_SET(cpu, &here);
  sched_setaffinity(0, sizeof here, &here);
  sched_setaffinity(helper, sizeof here, &here);
}

void PrepareHelperChild(pid_t parent) {
  setpgid(0, 0);
  if (runMaskKept) sched_setaffinity(0, sizeof runMask, &runMask);
  // SIGKILL, not SIGTERM: a qemu-nbd that is still starting loses a SIGTERM. Every write of the
  // run was flushed before it returned, so a server killed then loses nothing the run wrote.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the run died before the line above
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(s, &dflt, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool WatchChild(pid_t pid, const char* folder, const char* const* files, int fileCount) {
  // Also here, so that the group exists before any ending of the run may signal it.
  setpgid(pid, pid);
  for (Watched& w : table) {
    if (w.pid != 0) continue;
    std::strncpy(w.folder, folder, kPathMax - 1);
    w.fileCount = fileCount < 2 ? fileCount : 2;
    for (int i = 0; i < w.fileCount; ++i) std::strncpy(w.files[i], files[i], kPathMax - 1);
    w.pid = pid;
    return true;
  }
  return false;
}

void UnwatchChild(pid_t pid) {
  for (Watched& w : table)
    if (w.pid == pid) w.pid = 0;
}

bool IsWatchedGroup(pid_t pgid) {
  for (const Watched& w : table)
    if (pgid > 0 && w.pid == pgid) return true;
  return false;
}

void EndWatchedChildren() {
  for (Watched& w : table) {
    const pid_t pid = w.pid;
    if (pid == 0) continue;
    EndChild(pid);
    RemoveFolder(w);
    w.pid = 0;
  }
}

int WaitOrEndChild(pid_t pid, int graceMs) {
  const int status = PollEnd(pid, graceMs);
  if (status == -1) return EndChild(pid);
  EndRestOfGroup(pid);
  return status;
}

int ChildStatusNow(pid_t pid) { return PollEnd(pid, 0); }

namespace {

bool Executable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindProgram(const char* variable, const char* name) {
  if (const char* forced = std::getenv(variable); forced != nullptr && forced[0] != '\0')
    return Executable(forced) ? forced : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(at, end - at);
    if (!dir.empty() && Executable(dir + "/" + name)) return dir + "/" + name;
    at = end + 1;
  }
  return "";
}

}  // namespace host
