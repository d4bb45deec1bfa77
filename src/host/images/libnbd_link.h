// An export that an NBD server already serves (nbd://HOST/EXPORT, nbd+unix:///EXPORT?socket=
// PATH, and their TLS forms), reached through libnbd, which the build with the shared C
// library loads at the first such disk (images/nbd_library.cpp).
#pragma once
#include <memory>
#include <string>

#include "host/images/nbd_link.h"

namespace host {

// Connected to the export at uri, or null with why.
std::unique_ptr<NbdLink> ConnectNbdUri(const std::string& uri, int deadlineMs, int commandDeadlineMs,
                                       std::string& why);

}  // namespace host
