// A qemu-nbd process serving one image file to this run alone: told to listen on a Unix
// socket in a private (0700) temporary folder named after the run ("pivlorn-PID-XXXXXX"),
// and nowhere else; read-only or writable. It and its process group are ended and waited for
// when the object goes, by the signal handler on every other ending, and killed by the
// kernel when the run dies.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

namespace host {

class QemuNbdServer {
 public:
  // Starts qemu-nbd on path with the block driver format. Null with error when qemu-nbd is
  // not installed or cannot be started.
  static std::unique_ptr<QemuNbdServer> Start(const std::string& path, const std::string& format,
                                              bool writable, std::string& error);
  // Waits until the server serves on its socket: a connected socket (the caller owns it), or
  // -1 with error when the server ended first or did not serve in time (it is then ended).
  int Connect(std::string& error);
  ~QemuNbdServer();
  QemuNbdServer(const QemuNbdServer&) = delete;
  QemuNbdServer& operator=(const QemuNbdServer&) = delete;

  // Waits for the server to end (it ends when its one client has gone), ending it after a
  // grace time; a read-only server has nothing left to do once its client has gone and is
  // ended at once. False when it ended with an error; why is then its first line of output.
  bool Stop(std::string& why);
  // Ends a server that has not served the run, at once.
  void Abandon();
  // What the server has written so far (its first line, without the "qemu-nbd: " prefix).
  std::string FirstLogLine() const;
  pid_t Pid() const { return pid_; }

 private:
  QemuNbdServer() = default;
  void RemoveFolder();

  pid_t pid_ = -1;
  bool writable_ = false;
  std::string folder_, socketPath_, logPath_;
};

// Removes the private folders under root (TMPDIR or /tmp) that runs of this user left when
// they died: a folder whose run has ended and whose socket no server answers on any more.
void SweepStaleServerFolders(const std::string& root);

// qemu-nbd ($PIVLORN_QEMU_NBD, else from $PATH); empty when there is none.
std::string FindQemuNbd();

}  // namespace host
