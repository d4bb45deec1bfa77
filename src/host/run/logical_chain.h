// --logical: a geometry change carried on through the extended partitions' EBR chains, with
// the program's own chain walk, CHS recomputation and boot-sector rules. Each attached disk
// gets a layer that sees the change reach it: before the change's first write the chain is
// walked, and a chain the walk cannot finish refuses every write of the disk; after the run
// the chain of a disk whose sector 0 the change wrote is rewritten through the same disk
// stack (dry run, backup, the lost-update check), or, without --logical, a line says how many
// logical partitions keep the old geometry.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct ChainWalk {
  int logicals = 0;     // logical partitions found, over every extended primary entry
  std::string problem;  // "" when every chain ends normally, else why it cannot be followed
};

// Walks the chain of every extended entry of the drive's sector 0, in slot order, as the
// program's listing does (at most 35 links, no EBR twice), through the BIOS disk service.
// The program's list of logical partitions is left as it was.
ChainWalk WalkChains(uint8_t drive);

// Rewrites every EBR of the drive's chains for heads x sectors (allLba: the all-LBA form, the
// boot sectors told 255 x 63), each EBR followed by its logical partition's FAT or NTFS boot
// sector and that sector's exact copy. Sectors that would not change are not written. False
// with a line in error when a read or a write fails; what was written before stays written.
bool RewriteChains(uint8_t drive, uint16_t heads, uint16_t sectors, bool allLba, std::string& error);

// Puts the layer over every attached disk (after the dry-run and backup layers).
void InstallChainLayers(bool logical);
// At the end of the run (the program's exit code), before the closing lines: the chains of
// the disks the change wrote, rewritten with --logical when the change went through (exit code
// 0 or 255). False when one was not rewritten (its lines in lines).
bool FinishChains(int exitCode, std::vector<std::string>& lines);
// After the closing lines, without --logical: "drive 80h: 3 logical partitions keep the old
// geometry ...", for every disk the change wrote whose chain holds logical partitions.
std::vector<std::string> LogicalsLeftLines();

}  // namespace host
