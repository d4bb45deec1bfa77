// Checksums of the backup file: CRC-32 of each record, SHA-256 of a disk's sector 0.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace host {

// CRC-32 (the reflected 0xEDB88320 polynomial); crc continues an earlier value.
uint32_t Crc32(const uint8_t* bytes, size_t length, uint32_t crc = 0);

using Sha256Digest = std::array<uint8_t, 32>;
Sha256Digest Sha256(const uint8_t* bytes, size_t length);

}  // namespace host
