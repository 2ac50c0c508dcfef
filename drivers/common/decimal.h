// The number syntax of the meters' displays: leading blanks, an optional sign,
// digits with at most one decimal point, an optional exponent, and nothing
// after. No hexadecimal, no "inf" or "nan", no locale.
#pragma once

#include <cstddef>

namespace ml {

// Converts text[0..length). Returns false, leaving *value alone, when the
// text is not a number of that syntax or lies beyond the range of a double.
// Reads no byte at or after text[length].
bool ParseDecimal(const char* text, std::size_t length, double* value);

} // namespace ml
