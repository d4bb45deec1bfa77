/*
 * Turns the sectors that each FileDisk reports as written, or possibly written, into text for the
 * user. WrittenSectorsLines picks and orders the drives, WrittenSectorsLine words one of them, and
 * the two list functions supply the numbers. ShellWord stands apart: it quotes text for a shell.
 */
#include "host/undo/closing_lines.h"

#include <algorithm>
#include <cstdio>

#include "host/disks/file_disk.h"
#include "host/process/drive_name.h"

namespace host {

std::string SectorList(const std::vector<uint64_t>& lbas) {
  std::string text;
  for (size_t i = 0; i < lbas.size() && i < 8; ++i) text += (i > 0 ? ", " : "") + std::to_string(lbas[i]);
  // Ten sectors give the first eight and then "and 2 more".
  if (lbas.size() > 8) text += " and " + std::to_string(lbas.size() - 8) + " more";
  return text;
}

std::string SectorsNamed(const std::vector<uint64_t>& lbas) {
  return (lbas.size() == 1 ? "sector " : "sectors ") + SectorList(lbas);
}

std::string WrittenSectorsLine(uint8_t drive, const std::string& path, const std::vector<uint64_t>& lbas,
                               bool tableOnly, const std::vector<uint64_t>& possibly) {
  std::string line = DriveLabel(drive, path) + ": ";
  if (tableOnly && lbas == std::vector<uint64_t>{0} && possibly.empty())
    return line + "wrote sector 0 only (the partition table; no FAT or NTFS boot sector to change)";
  if (!lbas.empty()) line += "wrote " + SectorsNamed(lbas);
  // The "; " is needed only after a "wrote" part; a drive whose sole write failed has its sector
  // follow the drive label directly.
  if (!possibly.empty()) line += std::string(lbas.empty() ? "" : "; ") + SectorsNamed(possibly) + " possibly written (the write failed)";
  return line;
}

std::vector<std::string> WrittenSectorsLines(const std::function<std::string(uint8_t drive)>& suffix,
                                             bool tableOnly) {
  std::vector<const FileDisk*> written;
  for (const FileDisk* disk : FileDisk::All())
    if (disk->Drive() != 0 && (!disk->Written().empty() || !disk->PossiblyWritten().empty())) written.push_back(disk);
  // Sorted here so that the lines do not depend on the order in which All() lists the disks.
  std::sort(written.begin(), written.end(),
            [](const FileDisk* a, const FileDisk* b) { return a->Drive() < b->Drive(); });
  std::vector<std::string> lines;
  for (const FileDisk* disk : written)
    lines.push_back(WrittenSectorsLine(disk->Drive(), disk->Path(), disk->Written(), tableOnly, disk->PossiblyWritten()) +
                    (suffix ? suffix(disk->Drive()) : std::string()));
  return lines;
}

std::string ShellWord(const std::string& text) {
  bool plain = true;
  // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, count as plain instead of
  // comparing as negative.
  for (unsigned char c : text) plain = plain && c >= 0x20 && c != 0x7F;
  if (plain) {
    std::string word = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the word, adds \' and
    // opens it again: it's becomes 'it'\''s'.
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
  }
  // Control characters as the shell's $'...' quoting writes them: pasted, it is the same path.
  std::string word = "$'";
  for (unsigned char c : text) {
    if (c == '\\' || c == '\'') {
      word += '\\';
      word += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      // Two digits for each byte, so that a hex digit following in the path is not taken into the
      // escape: a newline before B gives \x0AB.
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
      word += hex;
    } else {
      word += char(c);
    }
  }
  return word + "'";
}

}  // namespace host
