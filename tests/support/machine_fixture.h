// Shared test fixtures: a fresh emulated machine per test, captured streams, memory disks,
// MBR building, and a child process for code paths that end the process.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/disks/memory_disk.h"
#include "pc/little_endian.h"
#include "pc/machine.h"

namespace testsupport {

// Resets the machine (tracing on) before each test.
class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  static std::string Out();  // bytes written to standard output so far
  static std::string Err();  // bytes written to standard error so far
  static void ClearStreams();
  static void QueueKeys(std::initializer_list<uint16_t> keystrokes);
  // Every cell '.' in 17h, so that a blank the code writes is told apart.
  static void FillSentinel();
  // The last traced BIOS or DOS call with this interrupt vector and AX, or null.
  static const pc::CallRecord* LastCall(uint8_t vector, uint16_t ax);
};

// The machine answers both DOS/V questions yes: a Japanese DOS/V BIOS and a lead-byte table.
void UseDosV();

// Attaches a fresh memory disk and returns it (owned by the machine).
host::MemoryDisk& AttachMemoryDisk(uint8_t drive, uint64_t totalSectors,
                                   uint16_t bytesPerSector = 512,
                                   std::optional<pc::LegacyGeometry> forced = std::nullopt);

// A 512-byte MBR image with entries written field by field.
struct EntryFields {
  uint8_t boot = 0, startHead = 0;
  uint16_t startCylSec = 0;
  uint8_t type = 0, endHead = 0;
  uint16_t endCylSec = 0;
  uint32_t startLba = 0, sectorCount = 0;
};
void PutEntry(uint8_t* sector, int slot, const EntryFields& fields);
// An entry whose CHS triples name absoluteStart and its last sector under 255 x 63 (the
// stored start LBA may differ, as in an EBR's relative entries).
EntryFields EntryFor255x63(uint8_t type, uint32_t absoluteStart, uint32_t count, uint32_t storedStart);
std::vector<uint8_t> MbrImage(std::initializer_list<EntryFields> entries, bool signature = true);
using pc::PutLe16;
using pc::PutLe32;

// The result of running code in a child process that ends through DOS function 4Ch.
struct ProcessResult {
  bool exited = false;  // false: the body returned without ending the process
  int exitCode = -1;
  std::string out, err;
  std::string screen;   // 4000 bytes of text memory (character, attribute)
  std::string report;   // what the report function returned in the child
  uint8_t CharAt(int column, int row) const { return uint8_t(screen[size_t(row * 80 + column) * 2]); }
  uint8_t AttrAt(int column, int row) const { return uint8_t(screen[size_t(row * 80 + column) * 2 + 1]); }
  std::string RowText(int row) const;
};
// Runs the program's main sequence in this process (host::RunProgram) on the machine as set
// up, and gives its exit code, its streams (only what this run wrote) and the final screen.
ProcessResult RunProgramHere();
// Forks; the child runs body on a copy of the current machine. report (optional) runs in the
// child when the process ends, e.g. to pass back disk contents.
ProcessResult RunProcess(const std::function<void()>& body,
                         const std::function<std::string()>& report = nullptr);

}  // namespace testsupport
