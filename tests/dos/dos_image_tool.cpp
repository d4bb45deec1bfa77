// Helpers for the tests of pivlorn.com under PC emulators:
//   dos_image_tool demo DIR        writes each built-in demo disk with 512-byte sectors as a
//                                  sparse image DIR/demo-NN.img (NN its drive) and lists them
//   dos_image_tool geometry IMAGE  prints the legacy geometry C H S that the Linux build's
//                                  emulated BIOS derives for the image
//   dos_image_tool floppy LOADER COM SEGMENT TAIL KEYS OUT [dosv|lowmemory]
//                                  writes a 1.44 MB boot floppy: the loader, its parameter
//                                  sector (PSP segment, command tail, keystrokes, whether it
//                                  answers as DOS/V or offers only 64 KiB), the program
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/machine/demo_disks.h"
#include "host/cli/keys.h"
#include "host/disks/memory_disk.h"
#include "pc/machine.h"

namespace {

int Demo(const std::string& dir) {
  pc::ResetMachine();
  host::AttachDemoDisks();
  for (int drive = pc::kFirstDrive; drive < pc::kFirstDrive + pc::kDriveSlots; ++drive) {
    auto* disk = dynamic_cast<host::MemoryDisk*>(pc::AttachedDiskAt(uint8_t(drive)));
    if (disk == nullptr || disk->BytesPerSector() != 512) continue;
    char name[32];
    std::snprintf(name, sizeof name, "demo-%02x.img", drive);
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    bool ok = ftruncate(fd, off_t(disk->TotalSectors() * 512)) == 0;
    for (uint64_t lba : disk->StoredSectors()) {
      const std::vector<uint8_t> bytes = disk->Get(lba, 512);
      ok = ok && pwrite(fd, bytes.data(), 512, off_t(lba * 512)) == 512;
    }
    ok = close(fd) == 0 && ok;
    if (!ok) return 1;
    std::printf("%02x %s\n", drive, path.c_str());
  }
  return 0;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int Geometry(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const uint64_t total = uint64_t(in.tellg()) / 512;
  std::vector<uint8_t> sector0(512);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(sector0.data()), 512);
  const pc::LegacyGeometry g = pc::DeriveLegacyGeometry(total > 0 ? sector0.data() : nullptr, total);
  std::printf("%u %u %u\n", unsigned(g.cylinders), unsigned(g.heads), unsigned(g.sectors));
  return 0;
}

void Put16(uint8_t* p, unsigned value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

int Floppy(const std::string& loaderPath, const std::string& comPath, unsigned segment,
           const std::string& tail, const std::string& keys, const std::string& out,
           uint8_t flags) {
  std::vector<uint8_t> image = ReadFile(loaderPath);
  const std::vector<uint8_t> com = ReadFile(comPath);
  if (image.size() != 2048 || com.empty() || com.size() > 0xFE00 || tail.size() > 126) return 1;
  std::vector<uint16_t> keystrokes;
  std::string error;
  if (!keys.empty() && !host::ParseKeys(keys, keystrokes, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (keystrokes.size() > (512 - 134) / 2) return 1;
  uint8_t params[512] = {};
  Put16(params + 0, unsigned(com.size()));
  Put16(params + 2, segment);
  Put16(params + 4, unsigned(keystrokes.size()));
  params[6] = uint8_t(tail.size());
  std::memcpy(params + 7, tail.data(), tail.size());
  params[133] = flags;
  for (size_t i = 0; i < keystrokes.size(); ++i) Put16(params + 134 + 2 * i, keystrokes[i]);
  image.insert(image.end(), params, params + 512);
  image.insert(image.end(), com.begin(), com.end());
  image.resize(1474560);
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return file ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "demo" && argc == 3) return Demo(argv[2]);
  if (command == "geometry" && argc == 3) return Geometry(argv[2]);
  const std::string mode = argc == 9 ? argv[8] : "";
  const uint8_t flags = mode == "dosv" ? 1 : mode == "lowmemory" ? 2 : 0;
  if (command == "floppy" && (argc == 8 || flags != 0))
    return Floppy(argv[2], argv[3], unsigned(std::strtoul(argv[4], nullptr, 0)), argv[5],
                  argv[6], argv[7], flags);
  std::fprintf(stderr, "usage: dos_image_tool demo DIR | geometry IMAGE | floppy ...\n");
  return 2;
}
