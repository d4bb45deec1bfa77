#include "host/process/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

constexpr int kMaxChildren = 16;
constexpr size_t kPathMax = 256;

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

// Polls for the end of pid for up to ms; its status, or -1 while it still runs.
int PollEnd(pid_t pid, int ms) {
  for (int waited = 0;; waited += 5) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;  // already reaped elsewhere
    if (waited >= ms) return -1;
    SleepMs(5);
  }
}

int EndChild(pid_t pid) {
  kill(pid, SIGTERM);
  // A server that writes an image may still be finishing its metadata: never kill it early.
  int status = PollEnd(pid, 10000);
  if (status == -1) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return status;
}

void RemoveFolder(Watched& w) {
  for (int i = 0; i < w.fileCount; ++i) unlink(w.files[i]);
  if (w.folder[0] != '\0') rmdir(w.folder);
}

}  // namespace

bool WatchChild(pid_t pid, const char* folder, const char* const* files, int fileCount) {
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
  return status != -1 ? status : EndChild(pid);
}

}  // namespace host
