// The machine's standard streams on file descriptors 1 and 2, with --text conversion.
#pragma once
#include <string>

namespace host {

enum class TextMode { Auto, Dos, Utf8 };

// Connects the machine's streams to fds 1 and 2, buffered (see pc::FlushStreams). Dos writes the program's bytes unchanged;
// Utf8 converts code page 437 (or Shift-JIS under DOS/V) to UTF-8; Auto is Utf8 on a
// terminal and Dos otherwise. A stream that is the terminal is also DOS's console: its bytes
// go onto the emulated screen at the cursor.
void ConnectStreams(TextMode mode, bool dosv);
// While the front end shows the emulated screen, streams that are the terminal reach it
// only through that screen; when released, they are written straight through again.
void SetTerminalStreamsHeld(bool held);

// A host diagnostic: "pivlorn: " what and a new line on standard error, after the bytes the
// program has written so far, or, while standard error is the held terminal, as soon as the
// streams are released. Control characters in what (of a path) are written as \xHH.
void HostDiagnostic(const std::string& what);
// text with its control characters (00h-1Fh, 7Fh) as \xHH: one line that the terminal shows
// as it is.
std::string EscapeControls(const std::string& text);
// Writes the diagnostics held back so far (after the terminal has been restored).
void FlushHostDiagnostics();

// For a signal handler that ends the run (async-signal-safe): writes what the streams' buffers
// hold. The run blocks the ending signals while it writes a buffer itself, so no byte goes
// out twice.
void FlushStreamsAfterSignal();

}  // namespace host
