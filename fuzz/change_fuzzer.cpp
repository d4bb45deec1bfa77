// A disk described by the input, then a geometry change (operation 1..7 chosen by the input)
// through the menu, the drive list and the two confirmations. The outcome is checked against
// the rules: which sectors may change, which fields of them, and to what.
//
// Input: the operation byte (1 + value mod 7), the answers byte (bits 0-1 and 2-3 pick the
// key at each question), then the disk description of input_disk.h.
#include <cstddef>
#include <cstdint>

#include "change_oracle.h"
#include "fuzz_run.h"
#include "host/run/program_run.h"
#include "input_disk.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::InputReader in(data, size);
  fuzzing::ChangeCase change;
  change.operation = 1 + in.Byte() % 7;
  const uint8_t answers = in.Byte();
  const uint16_t first[4] = {pc::KeystrokeOfChar('y'), pc::KeystrokeOfChar('Y'),
                             pc::KeystrokeOfChar('y'), pc::KeystrokeOfChar('n')};
  const uint16_t second[4] = {pc::KeystrokeOfChar('Y'), pc::KeystrokeOfChar('y'),
                              pc::KeystrokeOfChar('y'), pc::kKeyEsc};
  change.confirmed = (answers & 3) != 3 && ((answers >> 2) & 3) != 3;
  const fuzzing::InputDisk disk = fuzzing::DecodeDisk(in);

  fuzzing::FreshMachine();
  host::MemoryDisk& memory = fuzzing::AttachInputDisk(disk);
  auto& keys = pc::M().keys;
  if (change.operation == 7) {
    keys.push_back(pc::kKeyEnd);  // the one way to the unavailable last item
  } else {
    for (int i = 0; i < change.operation; ++i) keys.push_back(pc::kKeyDown);
  }
  keys.push_back(pc::kKeyEnter);                // the operation
  keys.push_back(pc::kKeyEnter);                // the disk
  keys.push_back(first[answers & 3]);           // the new head count
  keys.push_back(second[(answers >> 2) & 3]);   // modifying the disk
  pc::SetCommandTail("");
  const int code = host::RunProgram();
  const std::string fault = fuzzing::CheckChange(change, disk, memory, code);
  if (!fault.empty()) fuzzing::Broken(fault);
  return 0;
}
