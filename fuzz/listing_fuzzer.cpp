// A disk described by the input, listed by the status report in its three address modes and
// through the interactive listing (operation 0) in each of them. Nothing may be written, and
// every run must end on one of its own roads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_run.h"
#include "host/run/program_run.h"
#include "input_disk.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace {

const char* const kTails[] = {"/s", "/s /c", "/s /z", "", "/c", "/z"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputReader in(data, size);
  const fuzzing::InputDisk disk = fuzzing::DecodeDisk(in);
  for (const char* tail : kTails) {
    fuzzing::FreshMachine();
    host::MemoryDisk& memory = fuzzing::AttachInputDisk(disk);
    const bool status = tail[0] == '/' && tail[1] == 's';
    if (!status) {
      // Operation 0, the disk, a key back to the list, the disk again, ESC at the prompt.
      pc::M().keys = {pc::kKeyEnter, pc::kKeyEnter, pc::kKeyUp, pc::kKeyEnter, pc::kKeyEsc};
    }
    pc::SetCommandTail(tail);
    const int code = host::RunProgram();
    if (!memory.Writes().empty()) fuzzing::Broken(std::string("a listing wrote, ") + tail);
    if (status) {
      // Finished, or no usable disk.
      if (code != 0 && code != 255) fuzzing::Broken("status report ended with " + std::to_string(code));
      if (pc::M().keyReads != 0) fuzzing::Broken("the status report read a key");
    } else {
      switch (code) {
        case 27:   // ESC at the prompt after the listing
        case 250:  // nothing selectable
        case 252:  // sectors not 512 bytes
        case 253:  // the open failed
        case 254:  // ESC in a list
        case 255:  // no usable disk
          break;
        default: fuzzing::Broken("interactive listing ended with " + std::to_string(code));
      }
    }
  }
  return 0;
}
