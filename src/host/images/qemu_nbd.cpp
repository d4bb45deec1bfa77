#include "host/images/qemu_nbd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <vector>

#include "host/images/qemu_img.h"
#include "host/process/child_process.h"

extern char** environ;

namespace host {

namespace {

std::string TemporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  // The socket's path must fit into sun_path with the folder's name.
  if (root.size() > 60) root = "/tmp";
  return root;
}

}  // namespace

std::string FindQemuNbd() { return FindProgram("PIVLORN_QEMU_NBD", "qemu-nbd"); }

namespace {

constexpr const char* kFolderPrefix = "pivlorn-";
constexpr int kStartDeadlineMs = 30000;

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A connection to the Unix socket at path, or -1 with errno set.
int ConnectTo(const std::string& path) {
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const sockaddr_un address = UnixAddress(path);
  int r;
  do r = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (r != 0 && errno == EINTR);
  if (r == 0) return s;
  const int reason = errno;
  close(s);
  errno = reason;
  return -1;
}

// The pid of the run that made a private folder ("pivlorn-PID-XXXXXX"), or 0.
pid_t RunOfFolder(const char* name) {
  const size_t prefix = std::strlen(kFolderPrefix);
  if (std::strncmp(name, kFolderPrefix, prefix) != 0) return 0;
  long pid = 0;
  const char* p = name + prefix;
  for (; *p >= '0' && *p <= '9' && pid < 1L << 30; ++p) pid = pid * 10 + (*p - '0');
  return *p == '-' && std::strlen(p) == 7 ? pid_t(pid) : 0;
}

}  // namespace

void SweepStaleServerFolders(const std::string& root) {
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return;
  DIR* dir = fdopendir(dup(rootFd));
  if (dir == nullptr) {
    close(rootFd);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const pid_t run = RunOfFolder(entry->d_name);
    if (run <= 0 || run == getpid() || kill(run, 0) == 0 || errno == EPERM) continue;  // its run lives
    const int folder = openat(rootFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat st {};
    // Only this user's own private folders.
    const bool own = fstat(folder, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    const std::string socketPath = root + "/" + entry->d_name + "/sock";
    // A server that still answers on its socket is left alone; one that is gone leaves files.
    const int probe = own ? ConnectTo(socketPath) : -1;
    if (probe >= 0) close(probe);
    if (own && probe < 0) {
      unlinkat(folder, "sock", 0);
      unlinkat(folder, "log", 0);
      unlinkat(rootFd, entry->d_name, AT_REMOVEDIR);
    }
    close(folder);
  }
  closedir(dir);
  close(rootFd);
}

namespace {

// qemu-nbd's command line and environment, made before the fork (the child only calls
// async-signal-safe functions). The socket is named on the command line: the server listens
// there and nowhere else.
struct ServerCommand {
  std::string options, socketOption;
  std::vector<const char*> argv;
  std::vector<char*> envp;
};

void MakeCommand(const std::string& program, const std::string& path, const std::string& format, bool writable,
                 const std::string& socketPath, ServerCommand& command) {
  command.options = ImageOptions(path, format);
  command.socketOption = "--socket=" + socketPath;
  command.argv = {program.c_str(), "--image-opts", "--shared=1", command.socketOption.c_str()};
  if (!writable) command.argv.push_back("--read-only");
  command.argv.push_back(command.options.c_str());
  command.argv.push_back(nullptr);
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "LISTEN_", 7) != 0) command.envp.push_back(*e);
  command.envp.push_back(nullptr);
}

// Forks and executes the command, its output going to log; the child's pid (watched from its
// start), or -1 with errno.
pid_t Spawn(const ServerCommand& command, int log, const std::string& folder, const std::string& socketPath,
            const std::string& logPath) {
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    PrepareHelperChild(parent);
    if (devNull >= 0) dup2(devNull, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execve(command.argv[0], const_cast<char* const*>(command.argv.data()), command.envp.data());
    static const char kFailed[] = "qemu-nbd: cannot be started\n";
    if (write(2, kFailed, sizeof kFailed - 1) < 0) {
    }
    _exit(127);
  }
  const int forkError = errno;
  if (pid > 0) {
    const char* files[2] = {socketPath.c_str(), logPath.c_str()};
    WatchChild(pid, folder.c_str(), files, 2);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (devNull >= 0) close(devNull);
  errno = forkError;
  return pid;
}

}  // namespace

std::unique_ptr<QemuNbdServer> QemuNbdServer::Start(const std::string& path, const std::string& format,
                                                    bool writable, std::string& error) {
  const std::string program = FindQemuNbd();
  if (program.empty()) {
    error = "qemu-nbd is not installed (Debian package qemu-utils)";
    return nullptr;
  }
  const std::string root = TemporaryRoot();
  SweepStaleServerFolders(root);
  std::unique_ptr<QemuNbdServer> server(new QemuNbdServer());
  // The folder names the run, so that a later run can tell that it is left over.
  std::string pattern = root + "/" + kFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a private folder for qemu-nbd: " + std::string(std::strerror(errno));
    return nullptr;
  }
  server->folder_ = pattern;
  server->socketPath_ = pattern + "/sock";
  server->logPath_ = pattern + "/log";

  const int log = open(server->logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ServerCommand command;
  MakeCommand(program, path, format, writable, server->socketPath_, command);
  server->writable_ = writable;
  const pid_t pid = Spawn(command, log, server->folder_, server->socketPath_, server->logPath_);
  const int forkError = errno;
  if (log >= 0) close(log);
  if (pid < 0) {
    error = "cannot start qemu-nbd: " + std::string(std::strerror(forkError));
    return nullptr;
  }
  server->pid_ = pid;
  return server;
}

int QemuNbdServer::Connect(std::string& error) {
  const pid_t pid = pid_;
  if (pid <= 0) {
    error = "qemu-nbd has ended";
    return -1;
  }
  // The server makes its socket when it is ready; until then, or until it ends, the run waits,
  // woken when a file appears in the folder (and every few milliseconds, to see whether the
  // server still runs).
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0) inotify_add_watch(watch, folder_.c_str(), IN_CREATE);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartDeadlineMs);
  bool created = false;
  for (;;) {
    const int connection = ConnectTo(socketPath_);
    const int reason = errno;
    const bool refused = connection < 0 && reason != ENOENT && reason != ECONNREFUSED;
    const bool ended = connection < 0 && !refused && ChildStatusNow(pid) != -1;  // reaped
    const bool late = connection < 0 && !refused && !ended && std::chrono::steady_clock::now() >= end;
    if (connection >= 0 || refused || ended || late) {
      if (watch >= 0) close(watch);
      if (connection >= 0) {
        ShareProcessor(pid);
        return connection;
      }
      if (refused) {
        error = "cannot connect to qemu-nbd: " + std::string(std::strerror(reason));
      } else if (ended) {
        error = FirstLogLine();
        if (error.empty()) error = "qemu-nbd ended before it served the image";
      } else {
        error = "qemu-nbd did not serve the image within " + std::to_string(kStartDeadlineMs / 1000) + " seconds";
      }
      Abandon();
      return -1;
    }
    // Made but not yet listening: in a moment (qemu listens right after it names the socket).
    // Not made: the next file in the folder, or a while.
    created = created || reason == ECONNREFUSED;
    if (created) {
      struct timespec moment {0, 100000L};
      nanosleep(&moment, nullptr);
      continue;
    }
    pollfd ready{watch, POLLIN, 0};
    if (watch >= 0 && poll(&ready, 1, 10) > 0) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
      created = true;
    } else if (watch < 0) {
      struct timespec wait {0, 1000000L};
      nanosleep(&wait, nullptr);
    }
  }
}

QemuNbdServer::~QemuNbdServer() {
  std::string ignored;
  Stop(ignored);
}

std::string QemuNbdServer::FirstLogLine() const {
  // (stdio rather than iostreams, which the program would otherwise carry just for this)
  std::string line;
  if (FILE* file = std::fopen(logPath_.c_str(), "re")) {
    char* text = nullptr;
    size_t size = 0;
    const ssize_t length = getline(&text, &size, file);
    if (length > 0) line.assign(text, size_t(length));
    std::free(text);
    std::fclose(file);
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (line.rfind("qemu-nbd: ", 0) == 0) line = line.substr(10);
  return line;
}

void QemuNbdServer::RemoveFolder() {
  if (folder_.empty()) return;
  unlink(socketPath_.c_str());
  unlink(logPath_.c_str());
  rmdir(folder_.c_str());
  folder_.clear();
}

void QemuNbdServer::Abandon() {
  if (pid_ > 0) {
    WaitOrEndChild(pid_, 0);
    UnwatchChild(pid_);
    pid_ = -1;
  }
  RemoveFolder();
}

bool QemuNbdServer::Stop(std::string& why) {
  if (pid_ <= 0) {
    RemoveFolder();
    return true;
  }
  // A read-only server whose client has gone holds nothing that must reach the file.
  bool ended = false;
  siginfo_t state {};
  if (!writable_ && waitid(P_PID, id_t(pid_), &state, WEXITED | WNOHANG | WNOWAIT) == 0 && state.si_pid == 0)
    ended = kill(-pid_, SIGKILL) == 0;
  const int status = WaitOrEndChild(pid_, 10000);
  UnwatchChild(pid_);
  pid_ = -1;
  const bool clean =
      status != -1 && ((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (ended && WIFSIGNALED(status)));
  if (!clean) {
    why = FirstLogLine();
    if (why.empty())
      why = status != -1 && WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                : "ended with an error";
  }
  RemoveFolder();
  return clean;
}

}  // namespace host
