#include "host/host_disks.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "host/block_device.h"
#include "host/demo_disks.h"
#include "host/image_disk.h"
#include "host/streams.h"
#include "pc/disk_service.h"
#include "pc/machine.h"

namespace host {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

uint64_t SysSize(const std::string& entry) {
  std::ifstream file(entry + "/size");
  unsigned long long sectors = 0;
  if (!(file >> sectors)) return 0;
  return sectors;
}

bool IsDisk(const std::string& sysBlock, const std::string& name) {
  static const char* const kSkipped[] = {"ram", "zram", "dm-", "md", "sr", "fd", "nbd", "zd"};
  for (const char* prefix : kSkipped)
    if (StartsWith(name, prefix)) return false;
  const std::string entry = sysBlock + "/" + name;
  if (StartsWith(name, "loop") && !Exists(entry + "/loop/backing_file")) return false;
  return SysSize(entry) > 0;
}

// Runs of letters, of digits, and single other characters.
std::vector<std::string> Runs(const std::string& name) {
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
      const std::string xs = x.substr(std::min(x.find_first_not_of('0'), x.size() - 1));
      const std::string ys = y.substr(std::min(y.find_first_not_of('0'), y.size() - 1));
      if (xs.size() != ys.size()) return xs.size() < ys.size();
      if (xs != ys) return xs < ys;
      return x.size() < y.size();
    }
    if (sameKind && x.size() != y.size()) return x.size() < y.size();
    return x < y;
  }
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

std::unique_ptr<FileDisk> OpenDiskPath(const std::string& path, uint16_t sectorSize, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    if (sectorSize != 0) {
      error = "--sector-size does not apply to the block device '" + path +
              "' (its sector size comes from the kernel)";
      return nullptr;
    }
    return BlockDevice::Open(path, error);
  }
  return ImageDisk::Open(path, sectorSize != 0 ? sectorSize : kDefaultSectorSize, error);
}

namespace {
std::array<DriveOrigin, pc::kDriveSlots> origins;

DriveKind KindOfPath(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) ? DriveKind::BlockDevice
                                                             : DriveKind::ImageFile;
}
}  // namespace

const DriveOrigin& OriginOf(int slot) {
  static const DriveOrigin none;
  return slot >= 0 && slot < pc::kDriveSlots ? origins[size_t(slot)] : none;
}

const char* DriveKindName(DriveKind kind) {
  switch (kind) {
    case DriveKind::ImageFile: return "image file";
    case DriveKind::BlockDevice: return "block device";
    case DriveKind::Demo: return "demo";
    case DriveKind::None: break;
  }
  return "none";
}

void AttachMachineDisks(const Options& options, const std::string& sysBlock, const std::string& devices) {
  const std::vector<std::string> names = ListHostDisks(sysBlock);
  for (size_t i = 0; i < names.size() && i < size_t(pc::kDriveSlots); ++i) {
    const std::string path = devices + "/" + names[i];
    std::string error, reason;
    std::unique_ptr<BlockDevice> disk = BlockDevice::Open(path, error, &reason);
    if (!disk) {
      HostDiagnostic("cannot open '" + path + "': " + reason + "; skipped");
      continue;
    }
    disk->SetDrive(uint8_t(pc::kFirstDrive + i));
    pc::AttachDisk(uint8_t(pc::kFirstDrive + i), std::move(disk), options.geometry[i]);
    origins[i] = DriveOrigin{DriveKind::BlockDevice, path};
  }
}

bool AttachDisks(const Options& options, std::string& error) {
  pc::Machine& m = pc::M();
  origins = {};
  if (options.diskCount > 0) {
    for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
      const std::string& path = options.diskPaths[size_t(slot)];
      if (path.empty()) continue;
      std::unique_ptr<FileDisk> disk = OpenDiskPath(path, options.sectorSize[size_t(slot)], error);
      if (!disk) return false;
      disk->SetDrive(uint8_t(pc::kFirstDrive + slot));
      pc::AttachDisk(uint8_t(pc::kFirstDrive + slot), std::move(disk), options.geometry[size_t(slot)]);
      origins[size_t(slot)] = DriveOrigin{KindOfPath(path), path};
    }
  } else if (options.demo) {
    AttachDemoDisks();
    for (int slot = 0; slot < pc::kDriveSlots; ++slot)
      if (m.disks[size_t(slot)].disk) origins[size_t(slot)].kind = DriveKind::Demo;
  } else if (!options.noDisks) {
    AttachMachineDisks(options);
  }
  for (int slot = 0; slot < pc::kDriveSlots; ++slot) {
    pc::AttachedDisk& attached = m.disks[size_t(slot)];
    const auto& forced = options.geometry[size_t(slot)];
    if (forced && !attached.disk) {
      char text[80];
      std::snprintf(text, sizeof text, "--geometry names drive %02x, which has no disk",
                    unsigned(pc::kFirstDrive + slot));
      error = text;
      return false;
    }
    if (forced) {
      attached.legacy = *forced;
      attached.legacySource = pc::GeometrySource::Option;
    }
    if (options.readOnly && attached.disk)
      attached.disk = std::make_unique<ReadOnlyDisk>(std::move(attached.disk));
  }
  return true;
}

std::string WrittenSectorsLine(uint8_t drive, const std::string& path, const std::vector<uint64_t>& lbas) {
  char label[16];
  std::snprintf(label, sizeof label, "drive %02xh", unsigned(drive));
  std::string line = std::string(label) + " '" + path + "': wrote sectors ";
  constexpr size_t kShown = 8;
  for (size_t i = 0; i < lbas.size() && i < kShown; ++i) line += (i > 0 ? ", " : "") + std::to_string(lbas[i]);
  if (lbas.size() > kShown) line += " and " + std::to_string(lbas.size() - kShown) + " more";
  return line;
}

std::vector<std::string> WrittenSectorsLines() {
  std::vector<const FileDisk*> written;
  for (const FileDisk* disk : FileDisk::All())
    if (disk->Drive() != 0 && !disk->Written().empty()) written.push_back(disk);
  std::sort(written.begin(), written.end(),
            [](const FileDisk* a, const FileDisk* b) { return a->Drive() < b->Drive(); });
  std::vector<std::string> lines;
  for (const FileDisk* disk : written) lines.push_back(WrittenSectorsLine(disk->Drive(), disk->Path(), disk->Written()));
  return lines;
}

}  // namespace host
