/*
 * Builds the list of whole disks by reading a sysfs block directory, dropping entries that are no
 * real disk, and sorting the rest. Each entry passes a filter on its name prefix, its loop backing
 * file and its size before it joins the list. The sort compares names run by run, so numbers order
 * by value and a longer letter suffix comes after a shorter one. No state is kept between calls,
 * and a directory that cannot be opened gives an empty list.
 */
#include "host/machine/own_disks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace host {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A missing or unreadable size counts as 0, which makes IsDisk drop the entry.
uint64_t SysSize(const std::string& entry) {
  FILE* file = std::fopen((entry + "/size").c_str(), "re");
  if (file == nullptr) return 0;
  unsigned long long sectors = 0;
  if (std::fscanf(file, "%llu", &sectors) != 1) sectors = 0;
  std::fclose(file);
  return sectors;
}

bool IsDisk(const std::string& sysBlock, const std::string& name) {
  static const char* const kSkipped[] = {"ram", "zram", "dm-", "md", "sr", "fd", "nbd", "zd"};
  for (const char* prefix : kSkipped)
    if (StartsWith(name, prefix)) return false;
  const std::string entry = sysBlock + "/" + name;
  // Loop devices stay listed in sysfs while unused; the backing_file entry is there only while a
  // file is attached.
  if (StartsWith(name, "loop") && !Exists(entry + "/loop/backing_file")) return false;
  return SysSize(entry) > 0;
}

// Runs of letters, of digits, and single other characters.
std::vector<std::string> Runs(const std::string& name) {
  // "nvme0n1" becomes "nvme", "0", "n", "1", and "sdaa" stays one run.
  std::vector<std::string> runs;
  for (size_t i = 0; i < name.size();) {
    size_t j = i + 1;
    const auto kind = [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) ? 1 : std::isdigit(static_cast<unsigned char>(c)) ? 2 : 3;
    };
    if (kind(name[i]) != 3)
      while (j < name.size() && kind(name[j]) == kind(name[i])) ++j;
    runs.push_back(name.substr(i, j - i));
    i = j;
  }
  return runs;
}

}  // namespace

bool HostDiskBefore(const std::string& a, const std::string& b) {
  const std::vector<std::string> ra = Runs(a), rb = Runs(b);
  for (size_t i = 0; i < ra.size() && i < rb.size(); ++i) {
    const std::string &x = ra[i], &y = rb[i];
    if (x == y) continue;
    const bool digits = std::isdigit(static_cast<unsigned char>(x[0])) && std::isdigit(static_cast<unsigned char>(y[0]));
    // Numbers by value; the letters of one kind of disk (sdz, sdaa) by length first.
    const bool sameKind = i == 0 && x.size() >= 2 && y.size() >= 2 && x.compare(0, 2, y, 0, 2) == 0;
    if (digits) {
      // Leading zeros go, but the last digit stays: "007" gives "7" and "000" gives "0". Comparing
      // length and then text orders numbers too long for an integer type.
      const std::string xs = x.substr(std::min(x.find_first_not_of('0'), x.size() - 1));
      const std::string ys = y.substr(std::min(y.find_first_not_of('0'), y.size() - 1));
      if (xs.size() != ys.size()) return xs.size() < ys.size();
      if (xs != ys) return xs < ys;
      // Equal values written differently still need a fixed order: "1" comes before "01".
      return x.size() < y.size();
    }
    if (sameKind && x.size() != y.size()) return x.size() < y.size();
    return x < y;
  }
  // All shared runs are equal, so the shorter name comes first: "sda" before "sda1".
  return ra.size() < rb.size();
}

std::vector<std::string> ListHostDisks(const std::string& sysBlock) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(sysBlock.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.empty() || name[0] == '.') continue;
      if (IsDisk(sysBlock, name)) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end(), HostDiskBefore);
  return names;
}

}  // namespace host
