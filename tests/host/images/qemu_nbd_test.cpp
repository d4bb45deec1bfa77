/*
 * Sweeps a scratch root once with SweepStaleServerFolders, then checks by stat which folders are
 * left. Two forked children supply the process ids in the folder names: one sleeps through the
 * test, the other has exited before a folder is made. Child and listening sockets must outlast the
 * sweep, so they are released only after the checks.
 */
#include "host/images/qemu_nbd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

struct Folder {
  const char* what;
  bool runLives;
  bool serverAnswers;
  mode_t mode;
  bool removed;
};

// The private folders that dead runs left: only this user's 0700 folders of a run that has
// ended, whose socket no server answers on, are removed.
TEST(SweepStaleServerFolders, RemovesOnlyWhatADeadRunLeft) {
  char rootPattern[] = "/tmp/pivlorn-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(rootPattern), nullptr);
  const std::string root = rootPattern;
  const pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  // Until it is reaped, an exited child is a zombie whose id still exists, and the dead run could
  // pass for a live one.
  waitpid(dead, nullptr, 0);

  const Folder cases[] = {
      {"a dead run's folder", false, false, 0700, true},
      {"a live run's folder", true, false, 0700, false},
      {"a dead run's folder whose server still answers", false, true, 0700, false},
      {"a folder that others may read", false, false, 0755, false},
  };
  std::vector<std::string> paths;
  std::vector<int> listeners;
  int n = 0;
  for (const Folder& c : cases) {
    const std::string path =
        root + "/pivlorn-" + std::to_string(c.runLives ? live : dead) + "-abc" + std::to_string(100 + n++);
    ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
    // mkdir cuts the mode by the umask: under 077 the 0755 folder would come out as 0700 and no
    // longer differ from the first case.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::ofstream(path + "/log") << "qemu-nbd: a line\n";
    // A socket file: bound and listening, or left behind by a server that is gone.
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (path + "/sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (c.serverAnswers) {
      listen(s, 1);
      listeners.push_back(s);
    } else {
      // Closing a bound socket leaves its file in place, so a connect finds the file but is
      // refused.
      close(s);
    }
    paths.push_back(path);
  }
  const std::string other = root + "/pivlorn-" + std::to_string(dead) + "-x";  // not a run's name
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);

  host::SweepStaleServerFolders(root);
  // A failing stat counts as removed.
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    EXPECT_EQ(stat(paths[i].c_str(), &st) != 0, cases[i].removed) << cases[i].what;
  }
  struct stat st {};
  EXPECT_EQ(stat(other.c_str(), &st), 0);

  for (int s : listeners) close(s);
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
  const std::string clean = "rm -rf '" + root + "'";
  EXPECT_EQ(system(clean.c_str()), 0);
}

}  // namespace
