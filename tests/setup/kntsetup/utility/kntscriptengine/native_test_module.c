/* Exports for the native-call tests, in the shape of a 32-bit DLL's: every argument and the
   result are 32-bit cells, pointers are addresses below 2 GiB. */
#include <stdint.h>
#include <string.h>

static uint32_t g_calls;

#define CELL_POINTER(type, cell) ((type*)(uintptr_t)(cell))

uint32_t Echo(uint32_t value) {
  ++g_calls;
  return value;
}

/* The argument order: Digits(1, 2, 3, 4) is 1234. */
uint32_t Digits(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  ++g_calls;
  return a * 1000 + b * 100 + c * 10 + d;
}

uint32_t ReturnZero(void) {
  ++g_calls;
  return 0;
}

uint32_t CallCount(void) { return g_calls; }

/* The byte length of the NUL-terminated text at the address. */
uint32_t TextLength(uint32_t text) {
  ++g_calls;
  return (uint32_t)strlen(CELL_POINTER(const char, text));
}

/* Writes "filled" as UTF-16 into a buffer of `capacity` units; returns the units written. */
uint32_t FillWide(uint32_t buffer, uint32_t capacity) {
  static const uint16_t text[] = {'f', 'i', 'l', 'l', 'e', 'd', 0};
  uint32_t count = sizeof(text) / sizeof(text[0]);
  ++g_calls;
  if (capacity < count) return 0;
  memcpy(CELL_POINTER(uint16_t, buffer), text, sizeof(text));
  return count - 1;
}

/* Stores a 32-bit value at the address. */
uint32_t StoreCell(uint32_t address, uint32_t value) {
  ++g_calls;
  *CELL_POINTER(uint32_t, address) = value;
  return 1;
}
