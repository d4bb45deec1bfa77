// The main sequence run as a call, many times in one process: every run must behave as the
// first run of a fresh program does, whatever the runs before it changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/main_sequence.h"
#include "host/run/program_run.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::MachineTest;
using testsupport::ProcessResult;

struct ProgramCase {
  const char* name;
  const char* tail;
  bool dosv;
  std::vector<uint16_t> keys;
};

// What a run leaves behind besides its streams and screen: the sectors it wrote.
std::string Written(const host::MemoryDisk& disk) {
  std::string text;
  for (const auto& w : disk.Writes()) {
    const std::vector<uint8_t> bytes = disk.Get(w.lba, 512u * w.count);
    text += std::to_string(w.lba) + ":" + std::string(bytes.begin(), bytes.end()) + ";";
  }
  return text;
}

// A fresh machine with one FAT16 disk (an MBR and the partition's boot sector).
host::MemoryDisk& SetUpMachine(const ProgramCase& run) {
  pc::ResetMachine();
  host::MemoryDisk& disk = testsupport::AttachMemoryDisk(0x80, 2048 * 1024);
  const auto mbr = testsupport::MbrImage({{0x80, 1, 0x0001, 0x06, 254, 0xFFFF, 63, 1000000}});
  disk.Put(0, mbr.data(), mbr.size());
  std::vector<uint8_t> boot(512, 0);
  boot[0] = 0xEB;
  boot[2] = 0x90;
  testsupport::PutLe16(&boot[0x0B], 512);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  disk.Put(63, boot.data(), boot.size());
  if (run.dosv) {
    pc::M().biosType = pc::BiosTypeAnswer::Japanese;
    pc::M().leadBytes = pc::LeadByteAnswer::Table;
  }
  pc::M().keys.assign(run.keys.begin(), run.keys.end());
  pc::SetCommandTail(run.tail);
  return disk;
}

class ProgramRunTest : public MachineTest {};

TEST_F(ProgramRunTest, EveryRunInTheProcessBehavesAsAFirstRun) {
  const uint16_t y = pc::KeystrokeOfChar('y');
  const std::vector<ProgramCase> runs = {
      {"status", "/s", false, {}},
      {"status by cylinders, DOS/V", "/s /c", true, {}},
      {"status by blocks", "/z /s", false, {}},
      {"usage", "/?", false, {}},
      {"listing, then ESC at the prompt", "/c", false,
       {pc::kKeyEnter, pc::kKeyEnter, pc::kKeyEsc}},
      {"change to 16 heads", "", false, {pc::kKeyDown, pc::kKeyDown, pc::kKeyEnter, pc::kKeyEnter, y, y}},
      {"all-LBA change, DOS/V", "", true, {pc::kKeyEnd, pc::kKeyEnter, pc::kKeyEnter, y, y}},
      {"declined change", "", false, {pc::kKeyDown, pc::kKeyEnter, pc::kKeyEnter, pc::kKeyEsc}},
  };

  // Each run first in a child of a process that has run nothing yet: the reference.
  std::vector<ProcessResult> first;
  for (const ProgramCase& run : runs) {
    host::MemoryDisk* disk = &SetUpMachine(run);
    first.push_back(testsupport::RunProcess([] { control::MainSequence(); },
                                            [disk] { return Written(*disk); }));
  }

  // Then all of them here, one after another, twice and in two orders.
  std::vector<size_t> order;
  for (size_t i = 0; i < runs.size(); ++i) order.push_back(i);
  for (size_t i = runs.size(); i-- > 0;) order.push_back(i);
  for (size_t i : order) {
    SCOPED_TRACE(runs[i].name);
    host::MemoryDisk& disk = SetUpMachine(runs[i]);
    const ProcessResult here = testsupport::RunProgramHere();
    ASSERT_TRUE(first[i].exited);
    EXPECT_EQ(here.exitCode, first[i].exitCode);
    EXPECT_EQ(here.out, first[i].out);
    EXPECT_EQ(here.err, first[i].err);
    EXPECT_EQ(here.screen, first[i].screen);
    EXPECT_EQ(Written(disk), first[i].report);
  }
}

TEST_F(ProgramRunTest, TheMachinesExitHandlerIsPutBack) {
  static int handled = -1;
  pc::M().exitHandler = [](int code) { handled = code; };
  pc::SetCommandTail("/?");
  EXPECT_EQ(host::RunProgram(), 4);
  EXPECT_EQ(handled, -1);
  pc::M().exitHandler(7);
  EXPECT_EQ(handled, 7);
}

}  // namespace
