/*
 * Builds the texts from one another, digits, then name, then label, so that one table of
 * lower-case digits sets the hex form.
 */
#include "host/process/drive_name.h"

namespace host {

std::string DriveDigits(uint8_t drive) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[drive >> 4], kDigits[drive & 0x0F]};
}

std::string DriveName(uint8_t drive) { return DriveDigits(drive) + "h"; }

std::string DriveLabel(uint8_t drive) { return "drive " + DriveName(drive); }

std::string DriveLabel(uint8_t drive, const std::string& path) {
  return DriveLabel(drive) + " '" + path + "'";
}

}  // namespace host
