/*
 * Looks for the other executable in two places relative to the folder of the running one and
 * replaces the process with the first that is executable; each way of failing returns its own
 * clause.
 */
#include "host/process/nbd_handover.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace host {

namespace {
char** programArguments = nullptr;
}  // namespace

void SetProgramArguments(char** argv) { programArguments = argv; }

std::string HandOverToNbdProgram() {
  if (programArguments == nullptr) return "the NBD client is in pivlorn-nbd, which this run cannot start";
  char self[PATH_MAX];
  // readlink adds no terminating null, so a byte is kept for it.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "the NBD client is in pivlorn-nbd, and where this program is cannot be told";
  self[length] = 0;
  std::string folder(self);
  // Keeps the last slash: /usr/bin/pivlorn leaves /usr/bin/.
  folder.erase(folder.rfind('/') + 1);
  std::string tried;
  for (const std::string& candidate : {folder + "pivlorn-nbd", folder + "../libexec/pivlorn/pivlorn-nbd"}) {
    if (access(candidate.c_str(), X_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + candidate;
      continue;
    }
    execv(candidate.c_str(), programArguments);
    // execv returns only on failure; the second place is then not tried.
    return "the NBD client is in '" + candidate + "', which cannot be run: " + std::strerror(errno);
  }
  return "the NBD client is in pivlorn-nbd, which is not there (looked for " + tried + ")";
}

}  // namespace host
