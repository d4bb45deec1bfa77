// The NBD client for the image servers the run starts itself: the fixed newstyle handshake
// with NBD_OPT_GO for the default export, then simple requests and replies (read, write,
// flush, disconnect) on a connected stream socket, one at a time. Every call has a deadline,
// so a server that stops answering fails the call instead of hanging the run. Whatever the
// server sends is read with bounds.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/images/nbd_link.h"

namespace host {

class NbdClient : public NbdLink {
 public:
  // Negotiates over socket, which the client owns from here on (closed on failure). Null
  // with why.
  static std::unique_ptr<NbdClient> Handshake(int socket, int deadlineMs, int commandDeadlineMs,
                                              std::string& why);
  // Says goodbye (NBD_CMD_DISC) and closes the socket.
  ~NbdClient() override;
  NbdClient(const NbdClient&) = delete;
  NbdClient& operator=(const NbdClient&) = delete;

  uint64_t Size() const override { return size_; }
  bool ReadOnly() const override { return (flags_ & kFlagReadOnly) != 0; }
  bool CanFlush() const override { return (flags_ & kFlagSendFlush) != 0; }
  bool Read(uint64_t offset, uint8_t* out, size_t length, std::string& why) override;
  bool Write(uint64_t offset, const uint8_t* in, size_t length, std::string& why) override;
  bool Flush(std::string& why) override;

 private:
  static constexpr uint16_t kFlagReadOnly = 1 << 1;
  static constexpr uint16_t kFlagSendFlush = 1 << 2;
  NbdClient(int socket, uint64_t size, uint16_t flags) : socket_(socket), size_(size), flags_(flags) {}
  // Sends one request (and the bytes of a write), then takes its reply (and the bytes of a
  // read); false with why, and the connection is given up.
  bool Command(uint16_t type, uint64_t offset, uint32_t length, const uint8_t* in, uint8_t* out, std::string& why);

  int socket_;
  uint64_t size_;
  uint16_t flags_;
  uint64_t cookie_ = 0;
  int deadlineMs_ = 0;  // of each command
  bool broken_ = false;
};

}  // namespace host
