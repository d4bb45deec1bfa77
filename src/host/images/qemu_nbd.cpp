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

#include "host/process/child_process.h"

extern char** environ;

namespace host {

namespace {

bool Executable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The option string of --image-opts: commas in the file name are doubled.
std::string ImageOptions(const std::string& path, const std::string& format) {
  std::string escaped;
  for (char c : path) {
    escaped += c;
    if (c == ',') escaped += ',';
  }
  return "driver=" + format + ",file.driver=file,file.filename=" + escaped;
}

std::string TemporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  // The socket's path must fit into sun_path with the folder's name.
  if (root.size() > 60) root = "/tmp";
  return root;
}

}  // namespace

std::string FindQemuNbd() { return FindProgram("PIVLORN_QEMU_NBD", "qemu-nbd"); }
std::string FindQemuImg() { return FindProgram("PIVLORN_QEMU_IMG", "qemu-img"); }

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
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  // Everything the child needs is made before fork: it only calls async-signal-safe functions.
  // The socket is named on the command line: the server listens there and nowhere else.
  const std::string options = ImageOptions(path, format);
  const std::string socketOption = "--socket=" + server->socketPath_;
  std::vector<const char*> argv = {program.c_str(), "--image-opts", "--shared=1", socketOption.c_str()};
  if (!writable) argv.push_back("--read-only");
  argv.push_back(options.c_str());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "LISTEN_", 7) != 0) envp.push_back(*e);
  envp.push_back(nullptr);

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
    execve(argv[0], const_cast<char* const*>(argv.data()), envp.data());
    static const char kFailed[] = "qemu-nbd: cannot be started\n";
    if (write(2, kFailed, sizeof kFailed - 1) < 0) {
    }
    _exit(127);
  }
  const int forkError = errno;
  if (pid > 0) {
    server->pid_ = pid;
    const char* files[2] = {server->socketPath_.c_str(), server->logPath_.c_str()};
    WatchChild(pid, server->folder_.c_str(), files, 2);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (log >= 0) close(log);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    error = "cannot start qemu-nbd: " + std::string(std::strerror(forkError));
    return nullptr;
  }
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
      if (connection >= 0) return connection;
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
    // Made but not yet listening: soon. Not made: the next file in the folder, or a while.
    created = created || reason == ECONNREFUSED;
    pollfd ready{watch, POLLIN, 0};
    if (watch >= 0 && poll(&ready, 1, created ? 1 : 10) > 0) {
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
  const int status = WaitOrEndChild(pid_, 10000);
  UnwatchChild(pid_);
  pid_ = -1;
  const bool clean = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!clean) {
    why = FirstLogLine();
    if (why.empty())
      why = status != -1 && WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                : "ended with an error";
  }
  RemoveFolder();
  return clean;
}

bool CheckImage(const std::string& path, const std::string& format, std::string& why) {
  const std::string program = FindQemuImg();
  if (program.empty()) return true;
  const std::string options = ImageOptions(path, format);
  const char* argv[] = {program.c_str(), "check", "-q", "--image-opts", options.c_str(), nullptr};
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) return true;
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  sigset_t all, previous;
  sigfillset(&all);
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
  close(output[1]);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    close(output[0]);
    return true;
  }
  // Its report, read until it ends or the deadline passes.
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{output[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = read(output[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (text.size() < 65536) text.append(buffer, size_t(n));
  }
  close(output[0]);
  const int status = WaitOrEndChild(pid, 1000);
  UnwatchChild(pid);
  // 0: consistent; 3: only leaked clusters; 63: the format has no check.
  if (status != -1 && WIFEXITED(status) &&
      (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 63))
    return true;
  std::string line = text.substr(0, text.find('\n'));
  if (line.rfind("qemu-img: ", 0) == 0) line = line.substr(10);
  if (line.rfind("ERROR: ", 0) == 0) line = line.substr(7);
  why = line.empty() ? "qemu-img check finds it damaged" : "qemu-img check: " + line;
  return false;
}

}  // namespace host
