#include "drivers/common/decimal.h"

#include <charconv>
#include <system_error>

namespace ml {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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
  const auto [end, error] = std::from_chars(text + digitsStart, text + length, result);
  if (error != std::errc{} || end != text + length) return false;
  *value = negative ? -result : result;
  return true;
}

} // namespace ml
