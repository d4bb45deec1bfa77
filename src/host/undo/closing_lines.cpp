#include "host/undo/closing_lines.h"

#include <algorithm>

#include "host/disks/file_disk.h"
#include "host/process/drive_name.h"

namespace host {

std::string SectorList(const std::vector<uint64_t>& lbas) {
  std::string text;
  for (size_t i = 0; i < lbas.size() && i < 8; ++i) text += (i > 0 ? ", " : "") + std::to_string(lbas[i]);
  if (lbas.size() > 8) text += " and " + std::to_string(lbas.size() - 8) + " more";
  return text;
}

std::string SectorsNamed(const std::vector<uint64_t>& lbas) {
  return (lbas.size() == 1 ? "sector " : "sectors ") + SectorList(lbas);
}

std::string WrittenSectorsLine(uint8_t drive, const std::string& path, const std::vector<uint64_t>& lbas,
                               bool tableOnly) {
  if (tableOnly && lbas == std::vector<uint64_t>{0})
    return DriveLabel(drive, path) +
           ": wrote sector 0 only (the partition table; no FAT or NTFS boot sector to change)";
  return DriveLabel(drive, path) + ": wrote " + SectorsNamed(lbas);
}

std::vector<std::string> WrittenSectorsLines(const std::function<std::string(uint8_t drive)>& suffix,
                                             bool tableOnly) {
  std::vector<const FileDisk*> written;
  for (const FileDisk* disk : FileDisk::All())
    if (disk->Drive() != 0 && !disk->Written().empty()) written.push_back(disk);
  std::sort(written.begin(), written.end(),
            [](const FileDisk* a, const FileDisk* b) { return a->Drive() < b->Drive(); });
  std::vector<std::string> lines;
  for (const FileDisk* disk : written)
    lines.push_back(WrittenSectorsLine(disk->Drive(), disk->Path(), disk->Written(), tableOnly) +
                    (suffix ? suffix(disk->Drive()) : std::string()));
  return lines;
}

std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace host
