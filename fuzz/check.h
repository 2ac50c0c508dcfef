// What every fuzz target checks of a result, beyond the absence of a crash.
// A failed check prints what was wrong and aborts, which libFuzzer reports
// with the input that did it.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "drivers/common/decimal.h"
#include "interface/channel.h"

namespace ml::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

#define ML_REQUIRE(condition)                                           \
  do {                                                                  \
    if (!(condition)) ::ml::fuzz::Fail(#condition, __FILE__, __LINE__); \
  } while (false)

// A double result: a finite reading or one of the given in-band values.
inline bool IsAllowedValue(double value, std::initializer_list<double> inBand = {}) {
  if (std::isfinite(value)) return true;
  for (double v : inBand) {
    if (value == v) return true;
  }
  return false;
}

// A name as the host receives it: the library's name buffer, at most 21
// characters and the zero within its 22 bytes.
inline bool IsName(const char* name, const InterfaceState& iface) {
  if (name != iface.nameBuffer) return false;
  return std::memchr(name, '\0', kNameBufferSize) != nullptr && std::strlen(name) <= 21;
}

// The display-number grammar, written out on its own to check the parser
// against: blanks, an optional sign, digits with at most one point after
// them, an optional exponent, and nothing else.
inline bool MatchesNumberGrammar(const char* text, std::size_t length) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  while (i < length && text[i] == ' ') ++i;
  if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < length && text[i] == '.') {
    ++i;
    (void)digits();
  }
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == length;
}

// The shared number parser on one text: it accepts exactly the grammar
// (less what lies beyond a double) and then agrees with the C library.
// Returns whether it converted, with the number in *value.
inline bool CheckDecimal(const char* text, std::size_t length, double* value) {
  double number = -12345.0;
  const bool converted = ParseDecimal(text, length, &number);
  const bool grammar = MatchesNumberGrammar(text, length);
  ML_REQUIRE(!converted || grammar);
  char copy[64];
  if (grammar && length < sizeof copy) {
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    errno = 0;
    const double reference = std::strtod(copy, nullptr);
    const bool outOfRange = errno == ERANGE; // beyond a double, or underflowing
    if (!outOfRange) ML_REQUIRE(converted);
    if (converted) ML_REQUIRE(number == reference);
  }
  if (!converted) ML_REQUIRE(number == -12345.0); // left alone
  ML_REQUIRE(!converted || std::isfinite(number));
  *value = number;
  return converted;
}

// Reads a fuzz input from the front, a byte at a time, 0 past its end, so
// that a seed can be written by hand.
struct Input {
  const uint8_t* data;
  std::size_t size;

  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  // The next count bytes, fewer where the input ends.
  std::string_view Bytes(std::size_t count) {
    const std::size_t n = count < size ? count : size;
    const std::string_view out(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return out;
  }
  bool Empty() const { return size == 0; }
};

} // namespace ml::fuzz
