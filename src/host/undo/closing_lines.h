// The lines that close a run that wrote: the sectors each drive received, in order, and the
// pieces the undo lines are made of.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// "0, 2048, 2054": sector numbers in decimal, "and N more" after the first eight.
std::string SectorList(const std::vector<uint64_t>& lbas);

// "sector 0" or "sectors 0, 2048, 2054": the word and the list, as SectorList gives it.
std::string SectorsNamed(const std::vector<uint64_t>& lbas);

// "drive 80h 'PATH': wrote sectors 0, 2048, 2054": the sectors in the order written, the
// first eight, then "and N more"; then those whose write failed ("; sector 43008 possibly
// written (the write failed)"). tableOnly: the change found no boot sector to patch, and
// sector 0 alone was written, which the line then says in words.
std::string WrittenSectorsLine(uint8_t drive, const std::string& path, const std::vector<uint64_t>& lbas,
                               bool tableOnly = false, const std::vector<uint64_t>& possibly = {});
// That line (without "pivlorn: ") for every drive attached by AttachDisks whose image file or
// device was written, or may have been, in drive order; suffix (when given) adds what it
// returns for the drive.
std::vector<std::string> WrittenSectorsLines(const std::function<std::string(uint8_t drive)>& suffix = {},
                                             bool tableOnly = false);

// A path as one shell word: 'it''s' quoted so that it can be pasted; a path with control
// characters in the $'...' form, \xHH for each of them.
std::string ShellWord(const std::string& text);

}  // namespace host
