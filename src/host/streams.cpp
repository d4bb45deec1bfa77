/*
 * Carries the emulated machine's two output streams to descriptors 1 and 2, as raw bytes or
 * converted to UTF-8. ConnectStreams sets up both streams and hands the machine the shared sink;
 * until then the sink drops what it gets. While the terminal is held, stream bytes bound for it
 * are discarded, but host diagnostics are queued and written on release.
 */
#include "host/streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "host/code_page.h"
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
  // Equal device numbers mean the same terminal, so output sent to a second terminal is not held.
  return in.st_rdev == out.st_rdev;
}

struct FdStream {
  int fd = -1;
  bool utf8 = false;
  bool dosv = false;
  bool terminal = false;
  std::unique_ptr<ShiftJisDecoder> decoder;
};

bool held = false;
std::string heldDiagnostics;

class FdSink : public pc::StreamSink {
 public:
  FdStream streams[2];

  void Write(pc::Stream stream, const char* bytes, size_t count) override {
    FdStream& s = streams[size_t(stream)];
    if (s.fd < 0) return;
    if (held && s.terminal) {
      // A lead byte left from before the hold would otherwise pair with the first byte written
      // after it.
      if (s.decoder) s.decoder.reset(new ShiftJisDecoder);  // the screen has these bytes
      return;
    }
    if (!s.utf8) return WriteAll(s.fd, bytes, count);
    std::string text;
    text.reserve(count * 2);
    if (s.dosv) {
      if (!s.decoder) s.decoder.reset(new ShiftJisDecoder);
      s.decoder->Append(bytes, count, text);
    } else {
      AppendCp437AsUtf8(bytes, count, text);
    }
    WriteAll(s.fd, text.data(), text.size());
  }
};

FdSink sink;

bool StderrHeld() { return held && sink.streams[1].terminal; }

}  // namespace

void ConnectStreams(TextMode mode, bool dosv) {
  for (int i = 0; i < 2; ++i) {
    FdStream& s = sink.streams[i];
    // Index 0 becomes descriptor 1 and index 1 descriptor 2, hence streams[1] in StderrHeld.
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
  held = hold;
  // The flag must already be false here, or the flush returns early when stderr is the terminal.
  if (!held) FlushHostDiagnostics();
}

void HostDiagnostic(const std::string& what) {
  const std::string line = "pivlorn: " + what + "\n";
  if (StderrHeld()) {
    heldDiagnostics += line;
    return;
  }
  WriteAll(2, line.data(), line.size());
}

void FlushHostDiagnostics() {
  if (heldDiagnostics.empty() || StderrHeld()) return;
  const std::string lines = std::move(heldDiagnostics);
  // A moved-from string has unspecified content; clearing it keeps lines from being written twice.
  heldDiagnostics.clear();
  WriteAll(2, lines.data(), lines.size());
}

}  // namespace host
