#include "drivers/common/decimal.h"

#if defined(_WIN32)
#include <charconv>
#include <system_error>
#else
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#endif

namespace ml {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The unsigned number text[0..length), already checked against the syntax.
bool Convert(const char* text, std::size_t length, double* result) {
#if defined(_WIN32)
  const auto [end, error] = std::from_chars(text, text + length, *result);
  return error == std::errc{} && end == text + length;
#else
  // strtod_l in the C locale: the host process's locale must not change
  // what a library reads, and unlike the C++ conversions it needs nothing
  // but the C library. Asking for "C" allocates nothing.
  char copy[128];
  if (length >= sizeof copy) return false; // no display holds such a number
  for (std::size_t i = 0; i < length; ++i) copy[i] = text[i];
  copy[length] = '\0';
  const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (c == static_cast<locale_t>(nullptr)) return false;
  char* end = nullptr;
  errno = 0;
  *result = strtod_l(copy, &end, c);
  const bool outOfRange = errno == ERANGE && (*result == 0.0 || std::isinf(*result));
  return end == copy + length && !outOfRange;
#endif
}

} // namespace

bool ParseDecimal(const char* text, std::size_t length, double* value) {
  std::size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  const std::size_t digitsStart = i;
  while (i < length && IsDigit(text[i])) ++i;
  if (i == digitsStart) return false; // a sign alone, or no number at all
  if (i < length && text[i] == '.') {
    ++i;
    while (i < length && IsDigit(text[i])) ++i;
  }
  if (i < length && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < length && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponentStart = i;
    while (i < length && IsDigit(text[i])) ++i;
    if (i == exponentStart) return false;
  }
  if (i != length) return false; // something follows the number

  double result = 0.0;
  if (!Convert(text + digitsStart, length - digitsStart, &result)) return false;
  *value = negative ? -result : result;
  return true;
}

} // namespace ml
