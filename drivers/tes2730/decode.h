// The TES2730's reply frame and its display word.
//   byte 1  not used
//   byte 2  mode code: function and range
//   byte 3  display word, low 8 bits
//   byte 4  display word, high 8 bits
//   byte 5  not used
// Display word bits, 0 the least significant:
//   0      sign, 1 positive
//   1      thousands digit (0 or 1)
//   2..5   hundreds digit, weights 8 4 2 1
//   6..9   tens digit, weights 8 4 2 1
//   10..13 units digit, weights 8 4 2 1
//   14     divide by 100
//   15     divide by 10
#pragma once

#include <cstddef>
#include <cstdint>

namespace ml::tes2730 {

constexpr std::size_t kFrameLength = 5;
constexpr uint8_t kFrequencyMode = 5;

// The digits of a display word as one number. A group above 9 counts at
// face value (tens 15 adds 150), so the result runs from 0 to 2665.
uint16_t DigitCount(uint16_t displayWord);
// 1, 10, 100 or 1000, from bits 15 and 14.
int DecimalDivisor(uint16_t displayWord);

// The number on the display, in the unit of the mode. In frequency mode the
// digits count thousands and the sign bit is ignored. Any bytes decode.
double DecodeFrame(const uint8_t (&frame)[kFrameLength]);

} // namespace ml::tes2730
