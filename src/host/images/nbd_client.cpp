/*
 * Speaks the client side of NBD over a connected socket. Handshake agrees on the export, takes its
 * size and flags from the server's replies and builds the client; Read, Write and Flush then go
 * through Command, which sends one request and waits for its reply. broken_ links these calls: it
 * is set while an exchange is under way and cleared once the stream stands at a message boundary
 * again, so nothing is sent after a half-finished exchange. Receive and SendAll deal with partial
 * transfers, signals and timeouts for both phases.
 */
#include "host/images/nbd_client.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kInitMagic = 0x4E42444D41474943;    // "NBDMAGIC"
constexpr uint64_t kOptionMagic = 0x49484156454F5054;  // "IHAVEOPT"
constexpr uint64_t kReplyMagic = 0x0003E889045565A9;   // option replies
constexpr uint32_t kRequestMagic = 0x25609513;
constexpr uint32_t kSimpleReplyMagic = 0x67446698;

constexpr uint16_t kFlagFixedNewstyle = 1 << 0;  // handshake flags of the server
constexpr uint16_t kFlagNoZeroes = 1 << 1;
// Bit 0 again, but of another field: the flags sent with the export, not those in the greeting.
constexpr uint16_t kFlagHasFlags = 1 << 0;  // transmission flags

constexpr uint32_t kOptionGo = 7;
constexpr uint32_t kReplyAck = 1;
constexpr uint32_t kReplyInfo = 3;
// The top bit marks a reply as a refusal; the bits below it hold the error number.
constexpr uint32_t kReplyError = 1u << 31;
constexpr uint16_t kInfoExport = 0;

constexpr uint16_t kCommandRead = 0;
constexpr uint16_t kCommandWrite = 1;
constexpr uint16_t kCommandDisconnect = 2;
constexpr uint16_t kCommandFlush = 3;

// The most an option reply may carry; anything longer is not from a server we started.
constexpr uint32_t kLongestOptionReply = 4096;

// Big-endian, as NBD sends its numbers: 6 in 4 bytes becomes 00 00 00 06. The loop fills from the
// last byte backwards.
void PutBe(uint8_t* p, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = uint8_t(value);
}
uint64_t Be(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// How long each socket call may block, and the end of the whole exchange.
struct Deadline {
  int milliseconds;
  Clock::time_point end;
  // The end is fixed here, so all calls given the same Deadline share one span of time. The steady
  // clock keeps changes of the system time out of it.
  explicit Deadline(int ms) : milliseconds(ms), end(Clock::now() + std::chrono::milliseconds(ms)) {}
  bool Passed() const { return Clock::now() >= end; }
  std::string Late() const {
    return "no answer within " +
           (milliseconds < 1000 ? std::to_string(milliseconds) + " ms" : std::to_string(milliseconds / 1000) + " seconds");
  }
};

// A blocked call then returns with EAGAIN, which Receive and SendAll report as late. timeval wants
// seconds and microseconds: 1500 ms becomes 1 and 500000. Deadline is looked at only between
// calls, so an exchange can run past its end by one blocked call.
void SetTimeouts(int socket, int milliseconds) {
  const timeval t{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

std::string Failure(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Receives into the pieces in turn until need bytes have come (the pieces may hold more);
// returns the count received, or -1 with why.
ssize_t Receive(int socket, iovec* pieces, int count, size_t need, const Deadline& deadline, std::string& why) {
  // The caller's iovec array is used up on the way: bases and lengths move forward, so it cannot
  // be reused afterwards.
  size_t got = 0;
  while (got < need) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = size_t(count);
    const ssize_t n = recvmsg(socket, &message, 0);
    if (n < 0 && errno == EINTR && !deadline.Passed()) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      why = deadline.Late();
      return -1;
    }
    // A reset connection is left to the next test, which reports it like an orderly end (n == 0).
    if (n < 0 && errno != ECONNRESET) {
      why = Failure("reading from the server failed");
      return -1;
    }
    if (n <= 0) {
      why = "the server ended the connection";
      return -1;
    }
    got += size_t(n);
    // What is left of the pieces.
    size_t skip = size_t(n);
    // With pieces of 16 and 512 bytes and n = 100, the first is passed over and the second moves
    // on by 84, leaving 428.
    while (count > 0 && skip >= pieces->iov_len) {
      skip -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + skip;
      pieces->iov_len -= skip;
    }
    // Asked only while bytes are missing; a complete answer is kept however late it came.
    if (got < need && deadline.Passed()) {
      why = deadline.Late();
      return -1;
    }
  }
  return ssize_t(got);
}

bool ReceiveExactly(int socket, void* out, size_t length, const Deadline& deadline, std::string& why) {
  iovec piece{out, length};
  return length == 0 || Receive(socket, &piece, 1, length, deadline, why) >= 0;
}

bool SendAll(int socket, iovec* pieces, int count, const Deadline& deadline, std::string& why) {
  for (;;) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = size_t(count);
    // MSG_NOSIGNAL turns a closed peer into EPIPE; otherwise SIGPIPE would by default end the
    // process.
    const ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR && !deadline.Passed()) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      why = deadline.Late();
      return false;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
      why = "the server ended the connection";
      return false;
    }
    if (n < 0) {
      why = Failure("writing to the server failed");
      return false;
    }
    size_t skip = size_t(n);
    while (count > 0 && skip >= pieces->iov_len) {
      skip -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count == 0) return true;
    pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + skip;
    pieces->iov_len -= skip;
  }
}

bool SendBytes(int socket, const uint8_t* bytes, size_t length, const Deadline& deadline, std::string& why) {
  // iovec has no const form; sendmsg only reads the bytes.
  iovec piece{const_cast<uint8_t*>(bytes), length};
  return SendAll(socket, &piece, 1, deadline, why);
}

// The text of an option's refusal: the server's message where it sends a printable one.
std::string Refusal(uint32_t type, const uint8_t* message, size_t length) {
  // Bytes outside printable ASCII become '?', so no control characters reach the message. Without
  // a text the number is shown: type 0x80000006 gives "error 6".
  std::string text;
  for (size_t i = 0; i < length; ++i)
    text += message[i] >= 0x20 && message[i] < 0x7F ? char(message[i]) : '?';
  if (text.empty()) text = "error " + std::to_string(type & ~kReplyError);
  return "the server refuses the export: " + text;
}

// The option haggling: NBD_OPT_GO for the default export, up to its acknowledgement. The
// client's part goes out at once, before the server's greeting is in (it waits in the socket
// until the server reads it): a round trip less. So it takes the greeting to offer the fixed
// newstyle and no zeroes, as qemu-nbd's does.
bool Negotiate(int socket, const Deadline& deadline, uint64_t& size, uint16_t& flags, std::string& why) {
  // Client flags, option magic, option number, data length, name length and the count of
  // information requests: 26 bytes. The data length of 6 written below covers the last two fields,
  // 4 + 2.
  uint8_t request[4 + 8 + 4 + 4 + 4 + 2];
  PutBe(request, kFlagFixedNewstyle | kFlagNoZeroes, 4);
  PutBe(request + 4, kOptionMagic, 8);
  PutBe(request + 12, kOptionGo, 4);
  PutBe(request + 16, 6, 4);  // the option's data: an empty export name, no information asked for
  PutBe(request + 20, 0, 4);
  PutBe(request + 24, 0, 2);
  if (!SendBytes(socket, request, sizeof request, deadline, why)) return false;
  uint8_t greeting[18];
  if (!ReceiveExactly(socket, greeting, sizeof greeting, deadline, why)) return false;
  // The greeting is two 8-byte magics followed by the 2 bytes of handshake flags.
  const uint16_t serverFlags = uint16_t(Be(greeting + 16, 2));
  if (Be(greeting, 8) != kInitMagic || Be(greeting + 8, 8) != kOptionMagic || !(serverFlags & kFlagFixedNewstyle) ||
      !(serverFlags & kFlagNoZeroes)) {
    why = "the server does not speak the fixed newstyle NBD handshake";
    return false;
  }
  // Set once size and flags are filled in; an acknowledgement that comes before that is refused.
  bool known = false;
  for (;;) {
    uint8_t head[20];
    if (!ReceiveExactly(socket, head, sizeof head, deadline, why)) return false;
    const uint32_t type = uint32_t(Be(head + 12, 4)), length = uint32_t(Be(head + 16, 4));
    // The length is checked before the data is received, because it must fit the fixed buffer
    // below.
    if (Be(head, 8) != kReplyMagic || Be(head + 8, 4) != kOptionGo || length > kLongestOptionReply) {
      why = "the server's answer to the handshake is not NBD";
      return false;
    }
    uint8_t data[kLongestOptionReply];
    if (!ReceiveExactly(socket, data, length, deadline, why)) return false;
    if (type & kReplyError) {
      why = Refusal(type, data, length);
      return false;
    }
    // An export description takes 12 bytes: 2 for its kind, 8 for the size and 2 for the flags.
    // Other information replies are passed over and the loop reads on.
    if (type == kReplyInfo && length >= 12 && Be(data, 2) == kInfoExport) {
      size = Be(data + 2, 8);
      flags = uint16_t(Be(data + 10, 2));
      known = true;
    } else if (type == kReplyAck) {
      if (!known || !(flags & kFlagHasFlags)) {
        why = "the server did not say what its export is";
        return false;
      }
      return true;
    }
  }
}

}  // namespace

std::unique_ptr<NbdClient> NbdClient::Handshake(int socket, int deadlineMs, int commandDeadlineMs,
                                                std::string& why) {
  SetTimeouts(socket, deadlineMs);
  uint64_t size = 0;
  uint16_t flags = 0;
  if (!Negotiate(socket, Deadline(deadlineMs), size, flags, why)) {
    // No client exists yet whose destructor would close the socket.
    close(socket);
    return nullptr;
  }
  // The socket's own timeouts must change along with deadlineMs_, as they decide how long a single
  // call of a command blocks.
  SetTimeouts(socket, commandDeadlineMs);
  auto client = std::unique_ptr<NbdClient>(new NbdClient(socket, size, flags));
  client->deadlineMs_ = commandDeadlineMs;
  return client;
}

NbdClient::~NbdClient() {
  // After a broken exchange the server may still be waiting for the rest of a request and would
  // take these bytes as part of it. MSG_DONTWAIT keeps the destructor from blocking on a full
  // socket.
  if (!broken_) {
    uint8_t request[28] = {};
    PutBe(request, kRequestMagic, 4);
    PutBe(request + 6, kCommandDisconnect, 2);
    PutBe(request + 8, ++cookie_, 8);
    // The server may be gone already; the goodbye is only a courtesy.
    if (send(socket_, request, sizeof request, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
    }
  }
  close(socket_);
}

bool NbdClient::Command(uint16_t type, uint64_t offset, uint32_t length, const uint8_t* in, uint8_t* out,
                        std::string& why) {
  if (broken_) {
    why = "the connection has ended";
    return false;
  }
  // One time limit covers sending, the reply and the data of a read.
  const Deadline deadline(deadlineMs_);
  const uint64_t cookie = ++cookie_;
  uint8_t request[28];
  // The 28 bytes are magic 4, command flags 2, type 2, cookie 8, offset 8 and length 4.
  PutBe(request, kRequestMagic, 4);
  PutBe(request + 4, 0, 2);
  PutBe(request + 6, type, 2);
  PutBe(request + 8, cookie, 8);
  PutBe(request + 16, offset, 8);
  PutBe(request + 24, type == kCommandFlush ? 0 : length, 4);
  iovec sending[2] = {{request, sizeof request}, {const_cast<uint8_t*>(in), in != nullptr ? length : 0}};
  uint8_t reply[16];
  // The reply and a read's bytes usually come in one piece.
  iovec receiving[2] = {{reply, sizeof reply}, {out, out != nullptr ? length : 0}};
  // Each early return below leaves the flag set, which ends the use of this connection; it is
  // cleared at the two places where the reply has been taken whole.
  broken_ = true;  // until the exchange is whole
  if (!SendAll(socket_, sending, in != nullptr ? 2 : 1, deadline, why)) return false;
  // Only the 16 bytes of the reply are required, though there is room for the data as well.
  // Requiring the data too would wait in vain after a refusal, which carries none.
  const ssize_t got = Receive(socket_, receiving, out != nullptr ? 2 : 1, sizeof reply, deadline, why);
  if (got < 0) return false;
  // With one request at a time, the reply has to carry the cookie just sent; another one means the
  // two sides are out of step.
  if (Be(reply, 4) != kSimpleReplyMagic || Be(reply + 8, 8) != cookie) {
    why = "the server's reply is not NBD";
    return false;
  }
  if (const uint32_t error = uint32_t(Be(reply + 4, 4)); error != 0) {
    // No bytes follow a refusal.
    if (size_t(got) > sizeof reply) {
      why = "the server's reply is not NBD";
      return false;
    }
    // A refusal is a complete exchange, so the next command may still use the connection.
    broken_ = false;
    // NBD's error numbers follow the Linux errno values, so strerror can name them.
    why = std::strerror(int(error));
    return false;
  }
  // Fetches what the first receive did not bring: for a read of 4096 with got = 1040, 1024 bytes
  // are in place and 3072 more go to out + 1024.
  if (out != nullptr && size_t(got) < sizeof reply + length &&
      !ReceiveExactly(socket_, out + (size_t(got) - sizeof reply), length - (size_t(got) - sizeof reply), deadline,
                      why))
    return false;
  broken_ = false;
  return true;
}

bool NbdClient::Read(uint64_t offset, uint8_t* out, size_t length, std::string& why) {
  // length must fit the 32-bit field of the request.
  return Command(kCommandRead, offset, uint32_t(length), nullptr, out, why);
}

bool NbdClient::Write(uint64_t offset, const uint8_t* in, size_t length, std::string& why) {
  // Refused before anything is sent, so the connection stays usable.
  if (ReadOnly()) {
    why = "the export is read-only";
    return false;
  }
  return Command(kCommandWrite, offset, uint32_t(length), in, nullptr, why);
}

// Does not ask CanFlush itself; NbdDisk::Transfer does so before it calls this.
bool NbdClient::Flush(std::string& why) { return Command(kCommandFlush, 0, 0, nullptr, nullptr, why); }

}  // namespace host
