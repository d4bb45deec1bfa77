/*
 * Runs qemu-img check on an image in a child process and turns its exit status and output into a
 * verdict. Start forks the child with its output on a pipe and returns at once, so the caller can
 * work meanwhile. Passed drains the pipe, reaps the child, then judges the status; it gives up
 * both pid and pipe, so it is called at most once per check. The destructor kills a check whose
 * verdict was not taken.
 */
#include "host/images/qemu_img.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/process/child_process.h"

namespace host {

namespace {

// qemu-img check started on the image with its report going to a pipe: the child's pid and
// the pipe's reading end, or -1 when it cannot be started.
pid_t StartCheck(const std::string& program, const std::string& options, int& report) {
  const char* argv[] = {program.c_str(), "check", "-q", "--image-opts", options.c_str(), nullptr};
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return -1;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  sigset_t all, previous;
  sigfillset(&all);
  // Held until WatchChild has the pid, so that no signal handler runs in the parent while the
  // child exists unrecorded.
  sigprocmask(SIG_BLOCK, &all, &previous);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    PrepareHelperChild(parent);
    if (devNull >= 0) dup2(devNull, 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  if (pid > 0) WatchChild(pid, "", nullptr, 0);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  // While the parent held this end, ReadReport would see no end of file and would wait out its
  // whole deadline.
  close(output[1]);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    close(output[0]);
    return -1;
  }
  report = output[0];
  return pid;
}

// The check's report, read until it ends or the deadline passes (the first 64 KiB kept).
std::string ReadReport(int report) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    // Computed anew on each pass, so interrupted calls and slow output cannot extend the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{report, POLLIN, 0};
    const int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = read(report, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the limit is still read, or the child would block on a full pipe. The size is
    // tested before appending: 65535 bytes plus a full read gives at most 69631.
    if (text.size() < 65536) text.append(buffer, size_t(n));
  }
  return text;
}

}  // namespace

std::string FindQemuImg() { return FindProgram("PIVLORN_QEMU_IMG", "qemu-img"); }

std::string ImageOptions(const std::string& path, const std::string& format) {
  // Commas in the file name are doubled.
  std::string escaped;
  // "a,b.vdi" becomes "a,,b.vdi"; a single comma would start the next option.
  for (char c : path) {
    escaped += c;
    if (c == ',') escaped += ',';
  }
  return "driver=" + format + ",file.driver=file,file.filename=" + escaped;
}

std::unique_ptr<ImageCheck> ImageCheck::Start(const std::string& path, const std::string& format) {
  const std::string program = FindQemuImg();
  if (program.empty()) return nullptr;
  int report = -1;
  const pid_t pid = StartCheck(program, ImageOptions(path, format), report);
  if (pid < 0) return nullptr;
  return std::unique_ptr<ImageCheck>(new ImageCheck(pid, report));
}

ImageCheck::~ImageCheck() {
  if (report_ >= 0) close(report_);
  if (pid_ > 0) {
    // The negative pid addresses the child's process group.
    kill(-pid_, SIGKILL);
    WaitOrEndChild(pid_, 1000);
    UnwatchChild(pid_);
  }
}

bool ImageCheck::Passed(std::string& why) {
  const std::string text = ReadReport(report_);
  close(report_);
  // Cleared, like pid_ below, so the destructor does not close or kill a number the system has
  // since reused.
  report_ = -1;
  const int status = WaitOrEndChild(pid_, 1000);
  UnwatchChild(pid_);
  pid_ = -1;
  // 0: consistent; 3: only leaked clusters; 63: the format has no check.
  if (status != -1 && WIFEXITED(status) &&
      (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 63))
    return true;
  // With no newline the whole text is taken. The prefixes go in this order: "qemu-img: ERROR: bad"
  // leaves "bad".
  std::string line = text.substr(0, text.find('\n'));
  if (line.rfind("qemu-img: ", 0) == 0) line = line.substr(10);
  if (line.rfind("ERROR: ", 0) == 0) line = line.substr(7);
  why = line.empty() ? "qemu-img check finds it damaged" : "qemu-img check: " + line;
  return false;
}

bool CheckImage(const std::string& path, const std::string& format, std::string& why) {
  std::unique_ptr<ImageCheck> check = ImageCheck::Start(path, format);
  return !check || check->Passed(why);
}

}  // namespace host
