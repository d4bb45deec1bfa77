/*
 * Puts blocking calls with a time limit on top of libnbd's asynchronous ones. ConnectNbdUri drives
 * a new handle until it is ready and then passes it to a LibNbdLink, which closes it at its end.
 * Connecting and the later commands both wait in PollUntil, which keeps the handle moving until a
 * condition reports success or failure.
 */
#include "host/images/libnbd_link.h"

#include <libnbd.h>

#include <cerrno>
#include <chrono>

namespace host {

namespace {

std::string LastNbdError() {
  const char* text = nbd_get_error();
  return text != nullptr ? text : "unknown error";
}

// Runs the handle's state machine until done() holds, the handle fails or the deadline
// passes. False on failure or timeout, with why.
template <typename Done>
bool PollUntil(nbd_handle* handle, int deadlineMs, Done done, std::string& why) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
  for (;;) {
    // done() gives a positive number for finished, 0 for not yet and a negative one for failed, as
    // nbd_aio_command_completed does. It is asked before the clock, so a result already there
    // counts even when time is up.
    const int state = done();
    if (state > 0) return true;
    if (state < 0) {
      why = LastNbdError();
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      why = "no answer within " + std::to_string(deadlineMs / 1000) + " seconds";
      return false;
    }
    // An interrupted poll goes round again with the remaining time worked out afresh, so signals
    // do not lengthen the wait.
    if (nbd_poll(handle, int(left.count())) < 0 && nbd_get_errno() != EINTR) {
      why = LastNbdError();
      return false;
    }
  }
}

class LibNbdLink : public NbdLink {
 public:
  LibNbdLink(nbd_handle* handle, uint64_t size, int deadlineMs)
      : handle_(handle), size_(size), deadlineMs_(deadlineMs) {}
  ~LibNbdLink() override { nbd_close(handle_); }
  uint64_t Size() const override { return size_; }
  bool ReadOnly() const override { return nbd_is_read_only(handle_) == 1; }
  bool CanFlush() const override { return nbd_can_flush(handle_) == 1; }
  bool Read(uint64_t offset, uint8_t* out, size_t length, std::string& why) override {
    return Await(nbd_aio_pread(handle_, out, length, offset, NBD_NULL_COMPLETION, 0), why);
  }
  bool Write(uint64_t offset, const uint8_t* in, size_t length, std::string& why) override {
    return Await(nbd_aio_pwrite(handle_, in, length, offset, NBD_NULL_COMPLETION, 0), why);
  }
  bool Flush(std::string& why) override { return Await(nbd_aio_flush(handle_, NBD_NULL_COMPLETION, 0), why); }

 private:
  bool Await(int64_t cookie, std::string& why) {
    // A negative cookie means that the command was never queued, so there is nothing to wait for.
    if (cookie < 0) {
      why = LastNbdError();
      return false;
    }
    return PollUntil(handle_, deadlineMs_, [&] { return nbd_aio_command_completed(handle_, uint64_t(cookie)); },
                     why);
  }

  nbd_handle* handle_;
  uint64_t size_;
  int deadlineMs_;
};

}  // namespace

std::unique_ptr<NbdLink> ConnectNbdUri(const std::string& uri, int deadlineMs, int commandDeadlineMs,
                                       std::string& why) {
  nbd_handle* handle = nbd_create();
  if (handle == nullptr) {
    why = "cannot make an NBD handle: " + LastNbdError();
    return nullptr;
  }
  std::string failure;
  if (nbd_aio_connect_uri(handle, uri.c_str()) != 0) {
    failure = LastNbdError();
  } else {
    PollUntil(handle, deadlineMs,
              [&] { return nbd_aio_is_connecting(handle) == 1 ? 0 : nbd_aio_is_ready(handle) == 1 ? 1 : -1; },
              failure);
  }
  // Covers a refused URI and a failed wait alike. The text saved earlier is preferred, since later
  // libnbd calls can replace the last error.
  if (nbd_aio_is_ready(handle) != 1) {
    why = failure.empty() ? LastNbdError() : failure;
    nbd_close(handle);
    return nullptr;
  }
  const int64_t bytes = nbd_get_size(handle);
  if (bytes < 0) {
    why = "cannot read the size of the export: " + LastNbdError();
    nbd_close(handle);
    return nullptr;
  }
  // From here the link owns the handle; the failures above had to close it themselves.
  return std::make_unique<LibNbdLink>(handle, uint64_t(bytes), commandDeadlineMs);
}

}  // namespace host
