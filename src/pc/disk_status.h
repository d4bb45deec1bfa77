// The outcome of a BIOS disk call and the status bytes the disk services report.
#pragma once
#include <cstdint>

namespace pc {

// The outcome of one BIOS disk call: carry flag and the status byte in AH.
struct DiskOutcome {
  bool carry = false;
  uint8_t status = 0;
};
constexpr DiskOutcome kDiskOk{};
constexpr DiskOutcome DiskFailure(uint8_t status) { return DiskOutcome{true, status}; }

// BIOS disk status bytes.
constexpr uint8_t kStatusInvalid = 0x01;         // bad command, or a transfer outside the disk
constexpr uint8_t kStatusWriteProtected = 0x03;  // write refused
constexpr uint8_t kStatusBoundary = 0x09;        // a transfer buffer the BIOS cannot reach
constexpr uint8_t kStatusController = 0x20;      // any other host I/O failure

}  // namespace pc
