// The run's own NBD client against a server played by the test over a socket pair: the
// handshake, reads, writes and flushes, and the answers of a server that is broken, refuses,
// lies about its replies or stops answering.
#include "host/images/nbd_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void PutBe(Bytes& b, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(value >> (8 * i)));
}
uint64_t Be(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

// The server's end of the connection.
struct Peer {
  int fd;
  // (The client may have given up and gone: what it does not take is dropped.)
  void Send(const Bytes& b) const {
    for (size_t sent = 0; sent < b.size();) {
      const ssize_t n = send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += size_t(n);
    }
  }
  Bytes Take(size_t n) const {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = read(fd, b.data() + got, n - got);
      if (r <= 0) return {};
      got += size_t(r);
    }
    return b;
  }
  void Greet() const {
    Bytes b;
    PutBe(b, 0x4E42444D41474943, 8);
    PutBe(b, 0x49484156454F5054, 8);
    PutBe(b, 3, 2);  // fixed newstyle, no zeroes
    Send(b);
    Take(4 + 22);  // the client's flags and its NBD_OPT_GO
  }
  void OptionReply(uint32_t type, const Bytes& data) const {
    Bytes b;
    PutBe(b, 0x0003E889045565A9, 8);
    PutBe(b, 7, 4);
    PutBe(b, type, 4);
    PutBe(b, data.size(), 4);
    b.insert(b.end(), data.begin(), data.end());
    Send(b);
  }
  // An export of size bytes with the transmission flags (has flags | flush unless given).
  void Accept(uint64_t size, uint16_t flags = 1 | 4) const {
    Bytes info;
    PutBe(info, 0, 2);
    PutBe(info, size, 8);
    PutBe(info, flags, 2);
    OptionReply(3, info);
    OptionReply(1, {});
  }
  // A request: type, cookie, offset, length (and a write's bytes, taken).
  struct Request {
    uint16_t type;
    uint64_t cookie, offset;
    uint32_t length;
    Bytes data;
  };
  Request Next() const {
    const Bytes h = Take(28);
    if (h.empty()) return {0xFFFF, 0, 0, 0, {}};
    Request r{uint16_t(Be(&h[6], 2)), Be(&h[8], 8), Be(&h[16], 8), uint32_t(Be(&h[24], 4)), {}};
    if (r.type == 1) r.data = Take(r.length);
    return r;
  }
  void Reply(uint64_t cookie, uint32_t error, const Bytes& data = {}) const {
    Bytes b;
    PutBe(b, 0x67446698, 4);
    PutBe(b, error, 4);
    PutBe(b, cookie, 8);
    b.insert(b.end(), data.begin(), data.end());
    Send(b);
  }
};

// A client connected to a server that the script plays in a thread.
struct Session {
  std::thread server;
  std::unique_ptr<host::NbdClient> client;
  std::string why;
  Session(const std::function<void(const Peer&)>& script, int deadlineMs = 2000) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    server = std::thread([script, fd = pair[1]] {
      script(Peer{fd});
      close(fd);
    });
    client = host::NbdClient::Handshake(pair[0], deadlineMs, deadlineMs, why);
  }
  ~Session() {
    client.reset();
    server.join();
  }
};

TEST(NbdClient, ReadsWritesAndFlushesTheExport) {
  Bytes written;
  uint16_t last = 0;
  {
    Session s([&](const Peer& p) {
      p.Greet();
      p.Accept(1 << 20);
      Peer::Request r = p.Next();
      EXPECT_EQ(r.type, 0);
      EXPECT_EQ(r.offset, 512u);
      EXPECT_EQ(r.length, 1024u);
      p.Reply(r.cookie, 0, Bytes(1024, 0xAB));
      r = p.Next();
      EXPECT_EQ(r.type, 1);
      EXPECT_EQ(r.offset, 0u);
      written = r.data;
      p.Reply(r.cookie, 0);
      r = p.Next();
      EXPECT_EQ(r.type, 3);
      p.Reply(r.cookie, 0);
      last = p.Next().type;
    });
    ASSERT_NE(s.client, nullptr) << s.why;
    EXPECT_EQ(s.client->Size(), 1u << 20);
    EXPECT_FALSE(s.client->ReadOnly());
    EXPECT_TRUE(s.client->CanFlush());
    Bytes in(1024);
    std::string why;
    ASSERT_TRUE(s.client->Read(512, in.data(), in.size(), why)) << why;
    EXPECT_EQ(in, Bytes(1024, 0xAB));
    ASSERT_TRUE(s.client->Write(0, Bytes(512, 0x5A).data(), 512, why)) << why;
    EXPECT_TRUE(s.client->Flush(why)) << why;
  }
  EXPECT_EQ(written, Bytes(512, 0x5A));
  EXPECT_EQ(last, 2);  // the goodbye: NBD_CMD_DISC
}

TEST(NbdClient, AnErrorReplyFailsTheCallAndKeepsTheConnection) {
  Session s([](const Peer& p) {
    p.Greet();
    p.Accept(4096, 1 | 2);  // read-only
    Peer::Request r = p.Next();
    p.Reply(r.cookie, 5);  // EIO, and no bytes
    r = p.Next();
    p.Reply(r.cookie, 0, Bytes(512, 1));
    p.Next();
  });
  ASSERT_NE(s.client, nullptr) << s.why;
  EXPECT_TRUE(s.client->ReadOnly());
  Bytes in(512);
  std::string why;
  EXPECT_FALSE(s.client->Read(0, in.data(), in.size(), why));
  EXPECT_EQ(why, std::strerror(EIO));
  EXPECT_TRUE(s.client->Read(0, in.data(), in.size(), why)) << why;
  EXPECT_FALSE(s.client->Write(0, in.data(), in.size(), why));
  EXPECT_EQ(why, "the export is read-only");
}

// A server that does not hold to the protocol, or stops: a clear reason, never a hang.
TEST(NbdClient, AServerThatBreaksTheProtocolGivesAReason) {
  const struct {
    const char* name;
    std::function<void(const Peer&)> script;
    std::string why;
  } cases[] = {
      {"not NBD",
       [](const Peer& p) {
         p.Take(4 + 22);
         p.Send(Bytes(18, 'x'));
       },
       "the server does not speak the fixed newstyle NBD handshake"},
      {"gone at once", [](const Peer&) {}, "the server ended the connection"},
      {"refuses the export",
       [](const Peer& p) {
         p.Greet();
         const std::string text = "no such export";
         p.OptionReply(0x80000006, Bytes(text.begin(), text.end()));
       },
       "the server refuses the export: no such export"},
      {"an answer too long to be one",
       [](const Peer& p) {
         p.Greet();
         p.OptionReply(3, Bytes(100000, 0));
       },
       "the server's answer to the handshake is not NBD"},
      {"no export information", [](const Peer& p) {
         p.Greet();
         p.OptionReply(1, {});
       },
       "the server did not say what its export is"},
      {"silent", [](const Peer& p) {
         p.Greet();
         p.Take(1);  // until the client gives up and closes
       },
       "no answer within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.script, 300);
    EXPECT_EQ(s.client, nullptr);
    EXPECT_EQ(s.why, c.why);
  }
}

TEST(NbdClient, AReplyToAnotherRequestEndsTheConnection) {
  Session s([](const Peer& p) {
    p.Greet();
    p.Accept(4096);
    const Peer::Request r = p.Next();
    p.Reply(r.cookie + 1, 0, Bytes(512, 0));
    p.Take(1);
  });
  ASSERT_NE(s.client, nullptr) << s.why;
  Bytes in(512);
  std::string why;
  EXPECT_FALSE(s.client->Read(0, in.data(), in.size(), why));
  EXPECT_EQ(why, "the server's reply is not NBD");
  EXPECT_FALSE(s.client->Read(0, in.data(), in.size(), why));
  EXPECT_EQ(why, "the connection has ended");
}

}  // namespace
