/*
 * Builds 512-byte sectors in memory, writing multi-byte fields in little-endian order. NtfsBoot
 * starts from FatBoot's layout and adds its own fields, while ExfatBoot and Marked start from a
 * plain fill.
 */
#include "support/boot_sectors.h"

#include <cstring>

#include "support/machine_fixture.h"

namespace testsupport {

namespace {

void Sign(Sector& s) {
  s[510] = 0x55;
  s[511] = 0xAA;
}

}  // namespace

Sector FatBoot(uint16_t reserved, uint16_t fatSize16, uint16_t backup, uint32_t hidden, const char* oem) {
  Sector s(512, 0);
  s[0] = 0xEB;
  s[1] = 0x58;
  s[2] = 0x90;
  std::memcpy(s.data() + 3, oem, 8);
  PutLe16(&s[0x0B], 512);
  s[0x0D] = 8;
  PutLe16(&s[0x0E], reserved);
  s[0x10] = 2;
  PutLe16(&s[0x16], fatSize16);
  PutLe16(&s[0x18], kOldSectors);
  PutLe16(&s[0x1A], kOldHeads);
  PutLe32(&s[0x1C], hidden);
  PutLe16(&s[0x32], backup);
  // The pattern depends on both offset and hidden, so misplaced code bytes, or code from a sector
  // with another start, can be told apart (modulo 256).
  for (size_t i = 0x5A; i < 0x1FE; ++i) s[i] = uint8_t(i * 13 + hidden);  // boot code
  Sign(s);
  return s;
}

Sector NtfsBoot(uint64_t totalSectors, uint32_t hidden) {
  Sector s = FatBoot(0, 0, 0, hidden, "NTFS    ");
  PutLe32(&s[0x28], uint32_t(totalSectors));
  PutLe32(&s[0x2C], uint32_t(totalSectors >> 32));
  return s;
}

Sector ExfatBoot() {
  Sector s(512, 0);
  s[0] = 0xEB;
  s[1] = 0x76;
  s[2] = 0x90;
  std::memcpy(s.data() + 3, "EXFAT   ", 8);
  for (size_t i = 0x40; i < 0x78; ++i) s[i] = uint8_t(i);
  Sign(s);
  return s;
}

Sector Marked(uint8_t mark) {
  Sector s(512, mark);
  // Signing comes after the fill, which would otherwise cover the signature.
  Sign(s);
  return s;
}

Sector WithGeometry(Sector s, uint16_t heads, uint16_t sectors) {
  PutLe16(&s[0x18], sectors);
  PutLe16(&s[0x1A], heads);
  return s;
}

}  // namespace testsupport
