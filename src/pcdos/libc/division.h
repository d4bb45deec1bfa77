// 64-bit division for code that runs on a 32-bit CPU without a 64-bit divide instruction.
#pragma once
#include <cstdint>

namespace pcdos {

// Quotient of n / d and, when remainder is not null, n % d. Division by 0 gives 0 and n.
uint64_t DivideUnsigned(uint64_t n, uint64_t d, uint64_t* remainder);
// Quotient and remainder rounded towards zero, as C++ divides.
int64_t DivideSigned(int64_t n, int64_t d, int64_t* remainder);

}  // namespace pcdos
