/*
 * Divides bit by bit with shifts and subtractions; the signed form divides magnitudes and then
 * restores the signs.
 */
#include "division.h"

namespace pcdos {

uint64_t DivideUnsigned(uint64_t n, uint64_t d, uint64_t* remainder) {
  uint64_t quotient = 0;
  uint64_t rest = 0;
  if (d != 0) {
    for (int bit = 63; bit >= 0; --bit) {
      // For 7 / 2, bits 1 and 0 each allow a subtraction: quotient 3, rest 1.
      rest = (rest << 1) | ((n >> bit) & 1);
      if (rest >= d) {
        rest -= d;
        quotient |= uint64_t(1) << bit;
      }
    }
  } else {
    rest = n;
  }
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

int64_t DivideSigned(int64_t n, int64_t d, int64_t* remainder) {
  const bool negativeN = n < 0, negativeD = d < 0;
  // Negating as unsigned also works for the lowest int64_t.
  const uint64_t un = negativeN ? 0 - uint64_t(n) : uint64_t(n);
  const uint64_t ud = negativeD ? 0 - uint64_t(d) : uint64_t(d);
  uint64_t rest = 0;
  const uint64_t q = DivideUnsigned(un, ud, &rest);
  // The remainder takes the sign of n: -7 / 2 gives -3 and -1.
  if (remainder != nullptr) *remainder = negativeN ? int64_t(0 - rest) : int64_t(rest);
  return negativeN != negativeD ? int64_t(0 - q) : int64_t(q);
}

}  // namespace pcdos
