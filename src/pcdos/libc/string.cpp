/*
 * Plain byte-by-byte memory and string routines under their C names, with no state of their own;
 * strtok_r keeps its place in the caller's pointer and finds separators through strchr.
 */
#include <cstring>

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  while (count-- > 0) *to++ = *from++;
  return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  // The direction matters when the ranges overlap: moving bytes 0-3 up to 2-5 from the front would
  // overwrite bytes 2 and 3 before they are read, so a higher destination is filled from its last
  // byte down.
  if (to < from) {
    while (count-- > 0) *to++ = *from++;
  } else {
    while (count-- > 0) to[count] = from[count];
  }
  return destination;
}

void* memset(void* destination, int value, size_t count) {
  unsigned char* to = static_cast<unsigned char*>(destination);
  while (count-- > 0) *to++ = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; count > 0; --count, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

void* memchr(const void* bytes, int value, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (; count > 0; --count, ++p)
    if (*p == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p);
  return nullptr;
}

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  // Compared as unsigned, so byte 80h sorts after 7Fh even where char is signed.
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

char* strchr(const char* text, int character) {
  for (;; ++text) {
    // Tested before the end check, so a search for NUL returns the terminator's address.
    if (*text == static_cast<char>(character)) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

char* strtok_r(char* text, const char* separators, char** position) {
  char* p = text != nullptr ? text : *position;
  if (p == nullptr) return nullptr;
  while (*p != '\0' && strchr(separators, *p) != nullptr) ++p;
  if (*p == '\0') {
    *position = p;
    return nullptr;
  }
  char* token = p;
  while (*p != '\0' && strchr(separators, *p) == nullptr) ++p;
  // With "a,b" and separator "," the comma becomes NUL and the position moves to b; at the end of
  // the text it stays on the NUL, so the next call returns null.
  if (*p != '\0') *p++ = '\0';
  *position = p;
  return token;
}

}  // extern "C"
