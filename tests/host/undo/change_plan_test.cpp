// The writes a geometry change is foreseen to make, held against the change itself: the
// program's own operation runs over a backup layer, and every write it makes must have been
// saved in the backup's first flush.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "host/disks/memory_disk.h"
#include "host/run/operation_target.h"
#include "host/run/program_run.h"
#include "host/undo/backup.h"
#include "host/undo/backup_disk.h"
#include "host/undo/change_plan.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "support/boot_sectors.h"
#include "support/machine_fixture.h"

namespace {

using testsupport::EntryFields;
using testsupport::Sector;

constexpr uint64_t kSectors = 0x100000;

struct Layout {
  const char* name;
  std::vector<EntryFields> entries;
  std::vector<std::pair<uint64_t, Sector>> sectors;
  std::function<void(host::MemoryDisk&)> spoil;
};

EntryFields Entry(uint8_t type, uint32_t start, uint32_t count) { return {0, 254, 0xFFFF, type, 254, 0xFFFF, start, count}; }

Sector Mbr(const std::vector<EntryFields>& entries) {
  Sector mbr(512, 0);
  for (size_t i = 0; i < entries.size(); ++i) testsupport::PutEntry(mbr.data(), int(i), entries[i]);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  return mbr;
}

// In a child: the change of operation keys over the layout; reports the flushes of the backup
// after the run, and whether its records are the sectors the disk received.
std::string ChangeOver(const Layout& layout, const std::vector<uint16_t>& keys, const std::string& folder) {
  pc::ResetMachine();
  auto memory = std::make_unique<host::MemoryDisk>(kSectors);
  host::MemoryDisk& disk = *memory;
  const Sector mbr = Mbr(layout.entries);
  disk.Put(0, mbr.data(), mbr.size());
  for (const auto& [lba, bytes] : layout.sectors) disk.Put(lba, bytes.data(), bytes.size());
  std::map<uint64_t, Sector> original;  // every other sector holds zeros
  for (uint64_t lba : disk.StoredSectors()) original[lba] = disk.Get(lba, 512);
  if (layout.spoil) layout.spoil(disk);
  auto backup = std::make_unique<host::BackupDisk>(std::move(memory), 0x80, "disk.img",
                                                   host::BackupPlan{true, "", folder, host::OperationTarget});
  host::BackupDisk* layer = backup.get();
  pc::AttachDisk(0x80, std::move(backup));
  pc::M().keys.assign(keys.begin(), keys.end());
  pc::SetCommandTail("");
  host::RunProgram();
  const int flushes = layer->BackupFlushes();
  const std::string path = layer->BackupPath();
  layer->Finish();
  host::Backup saved;
  std::string error;
  if (!path.empty() && !host::ReadBackupFile(path, saved, error)) return error;
  // Each sector written once, saved with the bytes it had and the bytes it got.
  std::string report = "flushes " + std::to_string(flushes) + "; after the end " + std::to_string(layer->BackupFlushes());
  // The sectors whose bytes the change changed, in the order first written (the program also
  // writes back a boot sector it leaves as it is).
  std::vector<uint64_t> written;
  for (const auto& w : disk.Writes()) {
    const Sector was = original.count(w.lba) ? original[w.lba] : Sector(512, 0);
    if (disk.Get(w.lba, 512) != was && std::find(written.begin(), written.end(), w.lba) == written.end())
      written.push_back(w.lba);
  }
  std::vector<uint64_t> recorded;
  for (const host::BackupRecord& r : saved.records) {
    recorded.push_back(r.lba);
    if (r.after != disk.Get(r.lba, 512)) report += "; record " + std::to_string(r.lba) + " is not what was written";
  }
  if (recorded != written) report += "; records differ from the writes";
  if (!written.empty() && !saved.planned) report += "; not planned";
  if (!written.empty() && !saved.complete) report += "; not complete";
  return report;
}

TEST(ChangePlan, EveryWriteOfTheChangeIsSavedInTheFirstFlush) {
  char pattern[] = "/tmp/pivlorn-plan-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const Sector fat16 = testsupport::FatBoot(4, 200, 0), fat32 = testsupport::FatBoot(32, 0, 6);
  const Layout layouts[] = {
      {"FAT16, FAT32 with its copy, NTFS with its copy, Linux",
       {Entry(0x06, 2048, 40960), Entry(0x0C, 43008, 40960), Entry(0x07, 83968, 40960), Entry(0x83, 124928, 40960)},
       {{2048, fat16}, {43008, fat32}, {43014, fat32}, {83968, testsupport::NtfsBoot(40000)},
        {83968 + 40000, testsupport::NtfsBoot(40000)}, {124928, testsupport::Marked(0x83)}},
       nullptr},
      {"a copy that differs from its boot sector, exFAT, a 04h type, no boot sector",
       {Entry(0x0B, 2048, 40960), Entry(0x07, 43008, 40960), Entry(0x04, 83968, 40960), Entry(0x06, 124928, 40960)},
       {{2048, fat32}, {2054, testsupport::Marked(0x11)}, {43008, testsupport::ExfatBoot()}, {83968, fat16}},
       nullptr},
      {"two entries at one start, one beyond the disk",
       {Entry(0x06, 2048, 40960), Entry(0x0E, 2048, 40960), Entry(0x06, uint32_t(kSectors) + 5, 100)},
       {{2048, fat16}},
       nullptr},
      {"a boot sector that cannot be read ends the change",
       {Entry(0x06, 2048, 40960), Entry(0x06, 43008, 40960), Entry(0x0C, 83968, 40960)},
       {{2048, fat16}, {43008, fat16}, {83968, fat32}, {83974, fat32}},
       [](host::MemoryDisk& d) { d.FailReadAt(43008, 0x10); }},
      {"sector 0 only", {{0, 32, 0x0021, 0x83, 254, 0xFFFF, 2048, 40960}}, {{2048, testsupport::Marked(0x83)}}, nullptr},
  };
  const uint16_t y = pc::KeystrokeOfChar('y');
  const std::vector<uint16_t> toSixteen = {pc::kKeyDown, pc::kKeyDown, pc::kKeyEnter, pc::kKeyEnter, y, y};
  const std::vector<uint16_t> allLba = {pc::kKeyEnd, pc::kKeyEnter, pc::kKeyEnter, y, y};
  for (const Layout& layout : layouts)
    for (const auto* keys : {&toSixteen, &allLba}) {
      const testsupport::ProcessResult run =
          testsupport::RunProcess([] {}, [&] { return ChangeOver(layout, *keys, folder); });
      // One flush of the records and one of the folder: nothing later waits for the medium.
      EXPECT_EQ(run.report, "flushes 2; after the end 2") << layout.name << (keys == &allLba ? ", all-LBA" : "");
    }
  std::filesystem::remove_all(folder);
}

// A write that was not foreseen is saved, and flushed, before it is written; the completion
// mark then waits for the medium too.
TEST(ChangePlan, AWriteNotForeseenIsSavedBeforeItIsWritten) {
  char pattern[] = "/tmp/pivlorn-plan-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const testsupport::ProcessResult run = testsupport::RunProcess([] {}, [&] {
    auto memory = std::make_unique<host::MemoryDisk>(kSectors);
    host::MemoryDisk& disk = *memory;
    const Sector mbr = Mbr({Entry(0x06, 2048, 40960)});
    disk.Put(0, mbr.data(), mbr.size());
    host::BackupDisk backup(std::move(memory), 0x80, "disk.img",
                            host::BackupPlan{true, "", folder, [] { return std::optional<host::ChangeTarget>({16, 63}); }});
    Sector table = mbr, other(512, 0x77);
    table[0x1BE + 1] = 1;
    std::string report;
    backup.Write(0, 1, table.data());
    report += std::to_string(backup.BackupFlushes());
    backup.Write(9, 1, other.data());
    report += " " + std::to_string(backup.BackupFlushes());
    backup.Finish();
    report += " " + std::to_string(backup.BackupFlushes());
    host::Backup saved;
    std::string error;
    host::ReadBackupFile(backup.BackupPath(), saved, error);
    return report + (saved.planned ? " planned" : " unplanned") + (saved.complete ? " complete" : "");
  });
  EXPECT_EQ(run.report, "2 3 4 unplanned complete");
  std::filesystem::remove_all(folder);
}

}  // namespace
