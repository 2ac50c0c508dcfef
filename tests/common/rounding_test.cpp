/*
 * Checks rounding to the nearest integer with ties to even, then the steps that narrow the result
 * to 32 and 16 bits. The cases are tables of input and expected output, chosen around ties, the
 * limits of each width, infinities and NaN. The rounding mode is the one piece of outside state
 * touched, and its test puts it back.
 */
#include "drivers/common/rounding.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ml {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

TEST(Rounding, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {
      {2.5, 2.0},
      {3.5, 4.0},
      {-1.5, -2.0},
      {-2.5, -2.0},
      {0.5, 0.0},
      {1.5, 2.0},
      {0.4, 0.0},
      {0.6, 1.0},
      {-0.4, 0.0},
      {-0.6, -1.0},
      {-0.5, 0.0},
      {7.0, 7.0},
      {0.49999999999999994, 0.0},               // the largest double below a half
      {4503599627370497.0, 4503599627370497.0}, // 2^52 + 1: no fraction left to round
      {1e300, 1e300},
      {-1e300, -1e300},
      {kInf, kInf},
      {-kInf, -kInf},
  };
  // -0.0 equals 0.0 here, so the rows for -0.4 and -0.5 do not check the sign of the zero.
  for (const Case& c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
  // NaN is unequal even to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(RoundHalfEven(kNaN)));
}

TEST(Rounding, IgnoresTheHostsRoundingMode) {
  const int saved = std::fegetround();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    // EXPECT, not ASSERT: a failed ASSERT would return before the mode is restored and leave it
    // changed for later tests.
    EXPECT_EQ(RoundHalfEven(2.5), 2.0) << mode;
    EXPECT_EQ(RoundHalfEven(3.5), 4.0) << mode;
    EXPECT_EQ(RoundHalfEven(-2.5), -2.0) << mode;
    EXPECT_EQ(RoundHalfEven(0.6), 1.0) << mode;
    EXPECT_EQ(RoundHalfEven(-0.6), -1.0) << mode;
  }
  std::fesetround(saved);
}

TEST(Rounding, SaturatesBeyond32Bits) {
  struct Case {
    double in;
    bool fits;
    int32_t out;
  };
  // Limits apply after rounding: 2147483647.4 still fits, while -2147483649.5 goes to the even
  // -2147483650 and does not. NaN does not fit either and gives 0.
  const Case cases[] = {
      {40000.0, true, 40000},         {-777.0, true, -777},     {2147483647.4, true, kMax32},
      {2147483647.5, false, kMax32}, // rounds to 2^31
      {-2147483648.5, true, kMin32}, // the even neighbour is -2^31
      {-2147483649.5, false, kMin32}, {9.9e105, false, kMax32}, {-9.9e105, false, kMin32},
      {kInf, false, kMax32},          {-kInf, false, kMin32},   {kNaN, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundsInto32(c.in), c.fits) << c.in;
    EXPECT_EQ(RoundHalfEvenSaturated(c.in), c.out) << c.in;
  }
}

TEST(Rounding, Low16IsWhatA16BitHostReads) {
  struct Case {
    int32_t in;
    int16_t out;
  };
  // Keeps the low 16 bits as a signed number: 40000 - 65536 = -25536, and 1500000 leaves 58208
  // after 22 times 65536, which reads as -7328.
  const Case cases[] = {
      {0, 0},     {-777, -777},     {32767, 32767}, {32768, -32768}, {40000, -25536}, {65535, -1},
      {65536, 0}, {1500000, -7328}, {-1, -1},       {-32769, 32767}, {kMax32, -1},    {kMin32, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Low16(c.in), c.out) << c.in;
}

} // namespace
} // namespace ml
