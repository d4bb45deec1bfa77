// The C and C++ run-time entry points that the compiler and the program expect.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "division.h"
#include "format.h"

extern "C" {

int vsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
  return pcdos::FormatV(buffer, size, format, arguments);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = pcdos::FormatV(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) { return pcdos::DivideUnsigned(n, d, nullptr); }
uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t rest = 0;
  pcdos::DivideUnsigned(n, d, &rest);
  return rest;
}
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder) {
  return pcdos::DivideUnsigned(n, d, remainder);
}
int64_t __divdi3(int64_t n, int64_t d) { return pcdos::DivideSigned(n, d, nullptr); }
int64_t __moddi3(int64_t n, int64_t d) {
  int64_t rest = 0;
  pcdos::DivideSigned(n, d, &rest);
  return rest;
}

// Static objects are never destroyed: the program ends through DOS function 4Ch.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void __cxa_pure_virtual() {}

}  // extern "C"
