// The BIOS oracle's helper: writes a test partition table into an image file, and prints what
// a BIOS family is predicted to report for an image file, for the script to compare with what
// the emulator's BIOS reports.
//
//   bios_predict table FILE empty|cyl:H:S[:TYPE[:bare]]|mib:H:S[:TYPE[:bare]]
//       sector 0 of FILE becomes an MBR (a two-byte boot stub, none when "bare"; no signature
//       for "empty") with one active partition of TYPE (hex; default 06, 0B from 2 GiB on)
//       whose CHS fields use H x S: from LBA S to the last whole cylinder (cyl), or from LBA
//       2048 to the last whole MiB (mib)
//   bios_predict predict FILE FAMILY[,OPTION]
//       FAMILY: qemu-pc (OPTION: auto none lba large rechs), qemu-q35, qemu-virtio,
//       bochs (OPTION as qemu-pc), dosboxx (OPTION: old, the fallback rounding down)
//       prints "C H S MAXCYL PC PH PS ENTRY RULE TRANSLATION", or "unknown RULE"
//   bios_predict advice JSON FAMILY [OPERATION]
//       the same line from `pivlorn --advise --json`'s document in the file JSON: the first
//       drive's prediction for the advisor's FAMILY (qemu-pc:lba, bochs:none, ...) as the disk
//       stands, or after the change of OPERATION (1..7)
//   bios_predict recommended JSON
//       the first drive's recommendation: "OPERATION HEADS SECTORS" (OPERATION is what
//       --change takes after "80=": 3, or 32/63), or "none"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/report/bios_families.h"
#include "support/table_entry.h"

#if PIVLORN_HAVE_JSON
#include <fstream>
#include <nlohmann/json.hpp>
#endif

using namespace host::report;

namespace {

int WriteTable(int fd, uint64_t total, const std::string& kind) {
  uint8_t s0[512] = {};
  unsigned heads = 0, sectors = 0, type = 0;
  char layout[8] = {}, bare[8] = {};
  if (kind != "empty") {
    int fields = std::sscanf(kind.c_str(), "%3[a-z]:%u:%u:%x:%5[a-z]", layout, &heads, &sectors, &type, bare);
    if (fields < 3 || heads < 1 || heads > 255 || sectors < 1 || sectors > 63 || type > 0xFF ||
        (fields == 5 && std::strcmp(bare, "bare")) || (std::strcmp(layout, "cyl") && std::strcmp(layout, "mib"))) {
      std::fprintf(stderr, "bios_predict: bad table '%s'\n", kind.c_str());
      return 2;
    }
    uint64_t track = uint64_t(heads) * sectors, start, end;
    if (std::strcmp(layout, "cyl") == 0) {
      start = sectors;
      end = total / track * track;
    } else {
      start = 2048;
      end = total / 2048 * 2048;
    }
    if (end <= start || end - start > 0xFFFFFFFFu) {
      std::fprintf(stderr, "bios_predict: the disk is too small or too large for '%s'\n", kind.c_str());
      return 2;
    }
    if (!*bare) s0[0] = 0xCD, s0[1] = 0x18;  // int 18h: the code area is not empty
    test_support::PutEntry(s0 + 446, start, end, heads, sectors, uint8_t(type ? type : end < 4194304 ? 0x06 : 0x0B));
    s0[510] = 0x55, s0[511] = 0xAA;
  }
  return pwrite(fd, s0, sizeof s0, 0) == ssize_t(sizeof s0) ? 0 : 2;
}

bool ParseTranslation(const std::string& name, AtaTranslation& out) {
  static const struct {
    const char* name;
    AtaTranslation value;
  } names[] = {{"auto", AtaTranslation::Auto}, {"none", AtaTranslation::None}, {"lba", AtaTranslation::Lba},
               {"large", AtaTranslation::Large}, {"rechs", AtaTranslation::Rechs}};
  for (const auto& n : names)
    if (name == n.name) return out = n.value, true;
  return false;
}

int Predict(const DiskInput& disk, const std::string& request) {
  std::string family = request.substr(0, request.find(',')), option;
  if (family.size() < request.size()) option = request.substr(family.size() + 1);
  AtaTranslation translation = AtaTranslation::Auto;
  if (!option.empty() && family != "dosboxx" && !ParseTranslation(option, translation)) family.clear();
  Prediction p;
  if (family == "qemu-pc") {
    QemuParams q;
    q.translation = translation;
    p = PredictQemuPcIde(disk, q);
  } else if (family == "qemu-q35" || family == "qemu-virtio") {
    p = PredictQemuAhciVirtio(disk);
  } else if (family == "bochs") {
    BochsParams b;
    b.translation = translation;
    p = PredictBochs(disk, b);
  } else if (family == "dosboxx" && (option.empty() || option == "old")) {
    DosboxParams d;
    d.roundUpFallback = option.empty();
    p = PredictDosboxX(disk, d);
  } else {
    std::fprintf(stderr, "bios_predict: unknown family '%s'\n", request.c_str());
    return 2;
  }
  if (!p.known) {
    std::printf("unknown %s\n", p.rule);
    return 0;
  }
  std::printf("%u %u %u %u %u %u %u %d %s %s\n", p.chs.cylinders, p.chs.heads, p.chs.sectors, p.maxCylinder,
              p.pchs.cylinders, p.pchs.heads, p.pchs.sectors, p.entry, p.rule,
              *p.translation ? p.translation : "-");
  return 0;
}

// The advisor's document, read back.
int Advice(int argc, char** argv) {
#if PIVLORN_HAVE_JSON
  using nlohmann::json;
  std::ifstream file(argv[2]);
  const json doc = json::parse(file, nullptr, false);
  if (doc.is_discarded() || !doc.contains("drives") || doc["drives"].empty()) {
    std::fprintf(stderr, "bios_predict: '%s' holds no advice\n", argv[2]);
    return 2;
  }
  const json& drive = doc["drives"][0];
  if (std::strcmp(argv[1], "recommended") == 0) {
    const json& r = drive["recommendation"];
    if (r["change"].is_null()) {
      std::printf("none\n");
    } else {
      const std::string change = r["change"].get<std::string>();
      std::printf("%s %u %u\n", change.substr(change.find('=') + 1).c_str(), r["heads"].get<unsigned>(),
                  r["sectors"].get<unsigned>());
    }
    return 0;
  }
  const json* families = &drive["now"];
  if (argc == 5) {
    families = nullptr;
    for (const json& c : drive["what_if"])
      if (c["operation"].is_number() && c["operation"].get<int>() == std::atoi(argv[4])) families = &c["families"];
    if (families == nullptr) {
      std::fprintf(stderr, "bios_predict: no change %s in the advice\n", argv[4]);
      return 2;
    }
  }
  for (const json& f : *families) {
    if (f["family"] != argv[3]) continue;
    if (!f["known"].get<bool>()) {
      std::printf("unknown %s\n", f["rule"].get<std::string>().c_str());
      return 0;
    }
    const json& pchs = f["physical"];
    const auto field = [&](const char* name) { return pchs.is_null() ? 0u : pchs[name].get<unsigned>(); };
    std::printf("%u %u %u %u %u %u %u %d %s %s\n", f["cylinders"].get<unsigned>(), f["heads"].get<unsigned>(),
                f["sectors"].get<unsigned>(), f["max_cylinder"].get<unsigned>(), field("cylinders"), field("heads"),
                field("sectors"), f["entry"].is_null() ? -1 : f["entry"].get<int>(), f["rule"].get<std::string>().c_str(),
                f["translation"].is_null() ? "-" : f["translation"].get<std::string>().c_str());
    return 0;
  }
  std::fprintf(stderr, "bios_predict: no family %s in the advice\n", argv[3]);
  return 2;
#else
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "bios_predict: built without nlohmann-json, it cannot read the advice\n");
  return 3;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && ((std::strcmp(argv[1], "advice") == 0 && (argc == 4 || argc == 5)) ||
                    (std::strcmp(argv[1], "recommended") == 0 && argc == 3)))
    return Advice(argc, argv);
  if (argc != 4 || (std::strcmp(argv[1], "table") && std::strcmp(argv[1], "predict"))) {
    std::fprintf(stderr, "usage: bios_predict table FILE KIND | predict FILE FAMILY | advice JSON FAMILY [OPERATION] | "
                         "recommended JSON\n");
    return 2;
  }
  bool table = std::strcmp(argv[1], "table") == 0;
  int fd = open(argv[2], table ? O_RDWR : O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[2]);
    return 2;
  }
  uint64_t total = uint64_t(st.st_size) / 512;
  int status;
  if (table) {
    status = WriteTable(fd, total, argv[3]);
  } else {
    uint8_t s0[512];
    DiskInput disk;
    disk.totalSectors = total;
    disk.sector0 = pread(fd, s0, sizeof s0, 0) == ssize_t(sizeof s0) ? s0 : nullptr;
    status = Predict(disk, argv[3]);
  }
  close(fd);
  return status;
}
