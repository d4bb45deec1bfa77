#include "host/streams.h"

namespace host {

void ConnectStreams(TextMode, bool) {}
void SetTerminalStreamsHeld(bool) {}

}  // namespace host
