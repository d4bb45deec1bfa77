/*
 * Runs real executables as child processes and supplies the temporary files they work on.
 * RunProgram collects both output streams and the exit code, and RunPivlorn applies it to the
 * binary configured at build time. A private state folder is put into the environment during
 * static initialisation, so that children started later inherit it. TempImage owns a folder with
 * one image file for the length of its lifetime.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace testsupport {

std::string WithoutHostLines(const std::string& stream) {
  std::string kept;
  for (size_t at = 0; at < stream.size();) {
    size_t end = stream.find('\n', at);
    // The newline belongs to its line, so dropping a line leaves no gap; a last line without one
    // runs to the end of the stream.
    end = end == std::string::npos ? stream.size() : end + 1;
    if (stream.compare(at, 9, "pivlorn: ") != 0) kept.append(stream, at, end - at);
    at = end;
  }
  return kept;
}

const std::string& StateHome() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/pivlorn-state-XXXXXX";
    static const std::string made = mkdtemp(pattern) != nullptr ? pattern : "";
    // A forked child inherits the exit handler. Comparing process ids keeps it from deleting the
    // folder while the parent still uses it.
    static const pid_t owner = getpid();
    // Registered after made is constructed, so the handler runs before that string is destroyed.
    std::atexit([] {
      if (getpid() == owner && !made.empty()) std::filesystem::remove_all(made);
    });
    return made;
  }();
  return folder;
}

namespace {
// Every program a test starts, however it starts it, keeps its backups there.
const bool stateHomeSet = setenv("XDG_STATE_HOME", StateHome().c_str(), 1) == 0;
}  // namespace

BinaryResult RunProgram(const std::string& path, const std::vector<std::string>& arguments) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard input is empty, so a program that waits for input gets end of file instead of
    // hanging the test.
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails; the caller sees exit code 126.
    _exit(126);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  BinaryResult result;
  // Both pipes are polled together: draining one to its end first could leave the child blocked on
  // the other once that filled up.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream is no longer watched.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives 128 plus its number, as in a shell: signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

BinaryResult RunPivlorn(const std::vector<std::string>& arguments) {
#ifdef PIVLORN_BINARY
  return RunProgram(PIVLORN_BINARY, arguments);
#else
  (void)arguments;
  return {};
#endif
}

TempImage::TempImage(uint64_t sizeBytes, const std::string& name) {
  char pattern[] = "/tmp/pivlorn-test-XXXXXX";
  folder_ = mkdtemp(pattern);
  path_ = folder_ + "/" + name;
  const int fd = open(path_.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
  if (fd >= 0) {
    // Extending the empty file this way makes it read as zeros without writing them.
    if (ftruncate(fd, off_t(sizeBytes)) != 0) { /* the test sees a short image */ }
    close(fd);
  }
}

TempImage::~TempImage() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(folder_, ignored);
}

void TempImage::Write(uint64_t offset, const std::vector<uint8_t>& bytes) const {
  // Opened without O_TRUNC, so bytes outside the written range stay as they are.
  const int fd = open(path_.c_str(), O_WRONLY);
  if (fd < 0) return;
  if (pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) != ssize_t(bytes.size())) { /* short */ }
  close(fd);
}

std::vector<uint8_t> TempImage::Read(uint64_t offset, size_t length) const {
  std::vector<uint8_t> bytes(length, 0);
  const int fd = open(path_.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  const ssize_t n = pread(fd, bytes.data(), length, off_t(offset));
  // A read across the end of the file returns only the bytes present, whereas a file that cannot
  // be opened gives length zeros.
  bytes.resize(n > 0 ? size_t(n) : 0);
  close(fd);
  return bytes;
}

std::vector<uint8_t> TempImage::ReadAll() const {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) return {};
  return Read(0, size_t(st.st_size));
}

}  // namespace testsupport
