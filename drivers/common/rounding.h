// Integer readings: the nearest integer, a half going to the even neighbour.
// Computed without the floating-point environment, which a host may change.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace ml {

// The nearest integer as a double, halves to even. NaN stays NaN.
inline double RoundHalfEven(double x) {
  const double below = std::floor(x);
  const double fraction = x - below;
  if (fraction > 0.5) return below + 1.0;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

// True when x rounds to a value inside the 32-bit signed range.
inline bool RoundsInto32(double x) {
  const double r = RoundHalfEven(x);
  return r >= -2147483648.0 && r <= 2147483647.0; // false for NaN too
}

// Rounded into 32 bits; beyond the range the nearest bound, NaN gives 0.
inline int32_t RoundHalfEvenSaturated(double x) {
  const double r = RoundHalfEven(x);
  if (std::isnan(r)) return 0;
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// The low 16 bits of a 32-bit integer, as a 16-bit host reads them.
inline int16_t Low16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

} // namespace ml
