#include "host/process/lock_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/run_binary.h"

namespace {

using testsupport::TempImage;

// A child process that takes a lock on the image and keeps it until it is ended.
class LockingChild {
 public:
  LockingChild(const std::function<void()>& lock) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      lock();
      if (write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    char byte = 0;
    close(ready[1]);
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
  }
  ~LockingChild() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st;
}

TEST(FindLockHolders, NamesTheProcessThatHoldsALockOfEitherKind) {
  TempImage image(4096);
  const struct stat st = StatOf(image.Path());
  EXPECT_TRUE(host::FindLockHolders(st.st_dev, st.st_ino).empty());
  const std::function<void()> kinds[] = {
      // flock: /proc/locks carries the pid.
      [&] { flock(open(image.Path().c_str(), O_RDONLY), LOCK_EX); },
      // An open file description's byte lock, as QEMU takes them: found through fdinfo.
      [&] {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_start = 101;
        lock.l_len = 1;
        fcntl(open(image.Path().c_str(), O_RDONLY), F_OFD_SETLK, &lock);
      },
  };
  for (const auto& kind : kinds) {
    LockingChild child(kind);
    const std::vector<host::LockHolder> holders = host::FindLockHolders(st.st_dev, st.st_ino);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, child.Pid());
    EXPECT_EQ(holders[0].command, "test_host");
    EXPECT_EQ(host::DescribeLockHoldersOf(image.Path()), "test_host, pid " + std::to_string(child.Pid()));
  }
  // This process's own locks are not another's.
  const int own = open(image.Path().c_str(), O_RDONLY);
  ASSERT_EQ(flock(own, LOCK_EX), 0);
  EXPECT_TRUE(host::FindLockHolders(st.st_dev, st.st_ino).empty());
  close(own);
}

// A shell's flock is taken by the flock tool, whose pid /proc/locks keeps after it has ended;
// the shell that holds it is found all the same, and its name, whatever bytes it holds, is
// shown without its control characters.
TEST(FindLockHolders, FindsAShellsFlockAndEscapesItsName) {
  if (access("/bin/bash", X_OK) != 0 || system("command -v flock >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs bash and flock";
  TempImage image(4096);
  const pid_t shell = fork();
  if (shell == 0) {
    execl("/bin/bash", "bash", "-c", "exec 9<\"$1\"; flock -x 9; exec -a \"$(printf 'ev\\033il')\" sleep 30", "_",
          image.Path().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string described;
  for (int i = 0; i < 200 && described.empty(); ++i) {
    described = host::DescribeLockHoldersOf(image.Path());
    if (described.empty() || described.rfind("ev", 0) != 0) {
      described.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  kill(shell, SIGKILL);
  waitpid(shell, nullptr, 0);
  EXPECT_EQ(described, "ev\\x1Bil, pid " + std::to_string(shell));
}

TEST(DescribeLockHolders, JoinsSeveral) {
  EXPECT_EQ(host::DescribeLockHolders({}), "");
  EXPECT_EQ(host::DescribeLockHolders({{12, "qemu-system-x86_64"}, {40, "qemu-img"}}),
            "qemu-system-x86_64, pid 12; qemu-img, pid 40");
}

}  // namespace
