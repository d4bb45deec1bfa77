// The two DOS standard streams. A LF becomes CR LF unless a CR precedes it (also across
// writes). The bytes go to the streams' sinks in the order they are written; a sink that
// holds bytes back gives them up at FlushStreams().
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

enum class Stream : uint8_t { Out = 0, Err = 1 };

void StreamWrite(Stream stream, const char* bytes, size_t count);
void StreamWrite(Stream stream, const char* text);
// text and a line end (CR LF, or LF after a closing CR), in one write.
void StreamWriteLine(Stream stream, const char* text);
// Formatted output (the C library's fprintf), bounded to 1024 bytes per call.
void StreamPrintf(Stream stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Hands every byte the sinks hold to their files: before a key is read, a disk is written,
// or the run ends.
void FlushStreams();

}  // namespace pc
