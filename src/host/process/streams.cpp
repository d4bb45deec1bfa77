#include "host/process/streams.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/process/code_page.h"
#include "host/process/interrupt.h"
#include "pc/machine.h"

namespace host {

namespace {

void WriteAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or failing stream loses its bytes; the run goes on
    bytes += n;
    count -= size_t(n);
  }
}

// True when fd is the terminal that standard input is.
bool IsInputTerminal(int fd) {
  if (!isatty(0) || !isatty(fd)) return false;
  struct stat in {}, out {};
  if (fstat(0, &in) != 0 || fstat(fd, &out) != 0) return false;
  return in.st_rdev == out.st_rdev;
}

// Each stream keeps what it is given in its own buffer, and hands the buffer to its file
// before the other stream gets a byte, when it is full, and at FlushStreams (a key read, a
// disk write, the end of the run, a signal that ends it). So the bytes reach the files in
// the order the program wrote them, in few writes.
constexpr size_t kBufferSize = 16384;

struct FdStream {
  int fd = -1;
  bool utf8 = false;
  bool dosv = false;
  bool terminal = false;
  std::unique_ptr<ShiftJisDecoder> decoder;
  // Bytes of buffer that are complete; a signal handler writes exactly these.
  volatile size_t used = 0;
  // Last, so that the fields of both streams share the pages their buffers begin on.
  char buffer[kBufferSize];
};

bool held = false;
std::string heldDiagnostics;

// Writes bytes with the signals blocked whose handlers write the buffers out, so that no
// byte goes out twice; a buffer written is marked empty (used) before they are let through.
void WriteBlocked(int fd, const char* bytes, size_t count, volatile size_t* used = nullptr) {
  const sigset_t ending = HandledSignals();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  WriteAll(fd, bytes, count);
  if (used != nullptr) *used = 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void Drain(FdStream& s) {
  if (s.used != 0) WriteBlocked(s.fd, s.buffer, s.used, &s.used);
}

class FdSink : public pc::StreamSink {
 public:
  FdStream streams[2];

  void Write(pc::Stream stream, const char* bytes, size_t count) override {
    FdStream& s = streams[size_t(stream)];
    if (s.fd < 0) return;
    if (held && s.terminal) {
      if (s.decoder) s.decoder.reset(new ShiftJisDecoder);  // the screen has these bytes
      return;
    }
    if (!s.utf8) return Put(s, bytes, count);
    std::string text;
    text.reserve(count * 2);
    if (s.dosv) {
      if (!s.decoder) s.decoder.reset(new ShiftJisDecoder);
      s.decoder->Append(bytes, count, text);
    } else {
      AppendCp437AsUtf8(bytes, count, text);
    }
    Put(s, text.data(), text.size());
  }

  void Flush() override {
    for (FdStream& s : streams) Drain(s);
  }

  void Put(FdStream& s, const char* bytes, size_t count) {
    FdStream& other = &s == &streams[0] ? streams[1] : streams[0];
    Drain(other);
    if (s.used + count > kBufferSize) {
      Drain(s);
      if (count > kBufferSize) return WriteBlocked(s.fd, bytes, count);
    }
    std::memcpy(s.buffer + s.used, bytes, count);
    std::atomic_signal_fence(std::memory_order_release);
    s.used = s.used + count;
  }
};

FdSink sink;

bool StderrHeld() { return held && sink.streams[1].terminal; }

}  // namespace

void ConnectStreams(TextMode mode, bool dosv) {
  // At exit, in the process that connected the streams only: a child made by fork has a copy
  // of the buffers.
  static pid_t connected = 0;
  static bool atExit = false;
  if (!atExit) atExit = std::atexit([] {
    if (getpid() == connected) sink.Flush();
  }) == 0;
  connected = getpid();
  sink.Flush();
  for (int i = 0; i < 2; ++i) {
    FdStream& s = sink.streams[i];
    s.fd = i + 1;
    s.dosv = dosv;
    s.terminal = IsInputTerminal(s.fd);
    s.utf8 = mode == TextMode::Utf8 || (mode == TextMode::Auto && isatty(s.fd));
    s.decoder.reset();
    pc::StreamState& state = pc::StreamOf(pc::Stream(i));
    state.console = s.terminal;
    state.sink = &sink;
  }
}

void SetTerminalStreamsHeld(bool hold) {
  sink.Flush();
  held = hold;
  if (!held) FlushHostDiagnostics();
}

// Host lines go into standard error's buffer once the streams are connected, so that they
// keep their place among the program's bytes.
void PutHostLines(const std::string& lines) {
  if (sink.streams[1].fd < 0) return WriteAll(2, lines.data(), lines.size());
  sink.Put(sink.streams[1], lines.data(), lines.size());
}

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out += char(c);
      continue;
    }
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

void HostDiagnostic(const std::string& what) {
  const std::string line = "pivlorn: " + EscapeControls(what) + "\n";
  if (StderrHeld()) {
    heldDiagnostics += line;
    return;
  }
  PutHostLines(line);
}

void FlushHostDiagnostics() {
  if (heldDiagnostics.empty() || StderrHeld()) return;
  const std::string lines = std::move(heldDiagnostics);
  heldDiagnostics.clear();
  PutHostLines(lines);
  sink.Flush();
}

void FlushStreamsAfterSignal() {
  for (FdStream& s : sink.streams) {
    const size_t used = s.used;
    if (used > 0 && s.fd >= 0) WriteAll(s.fd, s.buffer, used);
    s.used = 0;
  }
}

}  // namespace host
