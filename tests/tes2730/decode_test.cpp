/*
 * Checks the decoding of a frame's bytes 2 to 4 against worked values. Each table row is tested
 * first for its digit count and divisor, then as a whole frame, so a failure shows which step went
 * wrong; separate tests take negative zero and single digit bits.
 */
#include "drivers/tes2730/decode.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ml::tes2730 {
namespace {

struct Case {
  const char* what;
  uint8_t code;
  uint8_t low;  // byte 3
  uint8_t high; // byte 4
  uint16_t digitCount;
  int divisor;
  double value;
};

const Case kCases[] = {
    // The worked examples.
    {"negative, both decimal bits", 1, 0x12, 0xCB, 1234, 1000, -1.234},
    {"tenths", 0, 0x67, 0xA6, 1999, 10, 199.9},
    {"half", 8, 0x01, 0xA8, 5, 10, 0.5},
    {"frequency counts thousands", 5, 0x13, 0xCB, 1234, 1000, 1234.0},
    // Edge cases.
    {"display held decodes as usual", 255, 0x13, 0xCB, 1234, 1000, 1.234},
    {"unlisted 7 follows the sign bit", 7, 0x12, 0xCB, 1234, 1000, -1.234},
    {"unlisted 67 follows the sign bit", 67, 0x13, 0xCB, 1234, 1000, 1.234},
    {"sign clear and no digits is zero", 1, 0x00, 0x00, 0, 1, 0.0},
    {"frequency ignores a clear sign bit", 5, 0x66, 0x26, 1999, 1, 1999000.0},
    {"hundredths", 2, 0x13, 0x4B, 1234, 100, 12.34},
    {"tens group 1111 counts 15", 3, 0xC1, 0x03, 150, 1, 150.0},
    {"every digit bit set", 4, 0xFF, 0x3F, 2665, 1, 2665.0},
    {"frequency at the widest", 5, 0xFE, 0x3F, 2665, 1, 2665000.0},
};

TEST(DecodeFrame, ReadsSignDigitsAndDecimalPoint) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Byte 4 is the high half: 0x12 and 0xCB make 0xCB12, whose digit bits sum to 1000+200+30+4.
    const uint16_t word = static_cast<uint16_t>(c.high << 8 | c.low);
    EXPECT_EQ(DigitCount(word), c.digitCount);
    EXPECT_EQ(DecimalDivisor(word), c.divisor);
    // Bytes 1 and 5 play no part.
    for (const uint8_t outer : {0x00, 0x20, 0xFF}) {
      const uint8_t frame[kFrameLength] = {outer, c.code, c.low, c.high,
                                           static_cast<uint8_t>(~outer)};
      // Exact comparison holds for a correctly rounded division, 1234 / 1000 giving the literal
      // 1.234; multiplying by an inexact 0.001 could differ in the last bit.
      EXPECT_EQ(DecodeFrame(frame), c.value);
    }
  }
}

TEST(DecodeFrame, NegativeZeroIsPlainZero) {
  const uint8_t frame[kFrameLength] = {0, 1, 0x00, 0x80};
  EXPECT_EQ(DecodeFrame(frame), 0.0);
  // Needed besides the comparison above, since -0.0 == 0.0 is true.
  EXPECT_FALSE(std::signbit(DecodeFrame(frame)));
}

TEST(DecodeFrame, EachDigitBitHasItsWeight) {
  // Bit 1 is the thousands digit; then hundreds, tens, units at 8 4 2 1.
  const int weights[14] = {0, 1000, 800, 400, 200, 100, 80, 40, 20, 10, 8, 4, 2, 1};
  for (int bit = 1; bit < 14; ++bit) {
    SCOPED_TRACE(bit);
    EXPECT_EQ(DigitCount(static_cast<uint16_t>(1u << bit)), weights[bit]);
  }
  // The sign bit 0 and the decimal point bits 14 and 15 add nothing to the count.
  EXPECT_EQ(DigitCount(0x0001), 0);
  EXPECT_EQ(DigitCount(0xC000), 0);
}

} // namespace
} // namespace ml::tes2730
