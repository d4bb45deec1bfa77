#include "host/images/qemu_nbd.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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

// In a child before its exec: the run's handlers and its ignored SIGPIPE become the defaults
// again, and no signal stays blocked (the parent blocks them all around the fork).
void StartWithDefaultSignals() {
  struct sigaction dflt {};
  dflt.sa_handler = SIG_DFL;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(s, &dflt, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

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

std::unique_ptr<QemuNbdServer> QemuNbdServer::Start(const std::string& path, const std::string& format,
                                                    bool writable, int& socketOut, std::string& error) {
  socketOut = -1;
  const std::string program = FindQemuNbd();
  if (program.empty()) {
    error = "qemu-nbd is not installed (Debian package qemu-utils)";
    return nullptr;
  }
  std::unique_ptr<QemuNbdServer> server(new QemuNbdServer());
  std::string pattern = TemporaryRoot() + "/pivlorn-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a private folder for qemu-nbd: " + std::string(std::strerror(errno));
    return nullptr;
  }
  server->folder_ = pattern;
  server->socketPath_ = pattern + "/sock";
  server->logPath_ = pattern + "/log";

  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, server->socketPath_.c_str(), sizeof address.sun_path - 1);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0) {
    error = "cannot make a socket for qemu-nbd: " + std::string(std::strerror(errno));
    if (listener >= 0) close(listener);
    return nullptr;
  }
  const int log = open(server->logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);

  // Everything the child needs is made before fork: it only calls async-signal-safe functions.
  const std::string options = ImageOptions(path, format);
  std::vector<const char*> argv = {program.c_str(), "--image-opts", "--shared=1"};
  if (!writable) argv.push_back("--read-only");
  argv.push_back(options.c_str());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "LISTEN_", 7) != 0) envp.push_back(*e);
  char listenPid[32] = "LISTEN_PID=";
  char listenFds[] = "LISTEN_FDS=1";
  envp.push_back(listenPid);
  envp.push_back(listenFds);
  envp.push_back(nullptr);

  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);  // the terminal's Ctrl-C must not reach it: the run ends it
    // LISTEN_PID=<own pid>, written by hand.
    char digits[16];
    int n = 0;
    for (pid_t v = getpid(); v > 0 && n < 15; v /= 10) digits[n++] = char('0' + v % 10);
    char* out = listenPid + 11;
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
    if (devNull >= 0) dup2(devNull, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    if (listener == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(listener, 3);
    }
    StartWithDefaultSignals();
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
    close(listener);
    error = "cannot start qemu-nbd: " + std::string(std::strerror(forkError));
    return nullptr;
  }
  // The connection waits in the listener's queue until qemu-nbd takes it. The listener is
  // closed here, so a qemu-nbd that ends early resets the connection instead of leaving it.
  const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int connected = -1;
  if (connection >= 0) {
    do connected = connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EINTR);
  }
  const int connectError = errno;
  close(listener);
  if (connected != 0) {
    if (connection >= 0) close(connection);
    error = "cannot connect to qemu-nbd: " + std::string(std::strerror(connectError));
    return nullptr;
  }
  socketOut = connection;
  return server;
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

bool QemuNbdServer::Stop(std::string& why) {
  if (pid_ <= 0) return true;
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
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (devNull >= 0) dup2(devNull, 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    StartWithDefaultSignals();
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
