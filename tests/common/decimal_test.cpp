#include "drivers/common/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

namespace ml {
namespace {

// Parses a copy that ends exactly at the text's last character, so that a
// read beyond it is caught by the address sanitizer.
bool Parse(std::string_view text, double* value) {
  std::vector<char> exact(text.begin(), text.end());
  return ParseDecimal(exact.data(), exact.size(), value);
}

TEST(ParseDecimal, ReadsTheDisplayNumberSyntax) {
  struct Case {
    std::string_view text;
    double value;
  };
  const Case cases[] = {
      {"1.234", 1.234}, {"  1.234", 1.234},     {" -1.234", -1.234}, {"+5", 5.0},
      {"0", 0.0},       {"007", 7.0},           {"12.", 12.0},       {"1e3", 1000.0},
      {"1E3", 1000.0},  {"1.5E+3", 1500.0},     {"25e-1", 2.5},      {"-4.7e-9", -4.7e-9},
      {"230.4", 230.4}, {"1234567", 1234567.0}, {"-0", 0.0},
  };
  for (const Case& c : cases) {
    double value = -1.0;
    ASSERT_TRUE(Parse(c.text, &value)) << c.text;
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
  }
}

TEST(ParseDecimal, RejectsEverythingElseAndLeavesTheValue) {
  const std::string_view bad[] = {
      "",       "   ",   "-",    "+",    "- 1",   "+-1",   "--1",      "1 2", "1 ",
      " 1.2 ",  "1.2.3", "1..2", ".5",   "-.5",   "1e",    "1e+",      "1e-", "1e 3",
      "1e3.5",  "1e3e3", "0x1A", "0X10", "inf",   "-inf",  "infinity", "nan", "NAN",
      "1,5",    "1.5V",  "OL",   "\r",   "1.2\r", "1e400", "-1e400",
      "1e-400", // beyond the range of a double, either way
  };
  for (std::string_view text : bad) {
    double value = 42.0;
    EXPECT_FALSE(Parse(text, &value)) << '"' << text << '"';
    EXPECT_EQ(value, 42.0) << '"' << text << '"';
  }
  double value = 42.0;
  EXPECT_FALSE(ParseDecimal("5", 0, &value)); // nothing at all
  EXPECT_EQ(value, 42.0);
}

TEST(ParseDecimal, StopsAtTheLength) {
  struct Case {
    const char* buffer; // the bytes after `length` would change the answer
    std::size_t length;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"123", 2, true, 12.0},                         // a digit right after the end
      {"12x", 2, true, 12.0},                         // a byte that would make it fail
      {"1.25", 3, true, 1.2}, {"1e5", 2, false, 0.0}, // "1e" alone has no exponent digits
      {"1e55", 3, true, 1e5}, {"-7", 1, false, 0.0},  // a sign alone
      {" 5", 1, false, 0.0},
  };
  for (const Case& c : cases) {
    double value = 0.0;
    EXPECT_EQ(Parse(std::string_view(c.buffer, c.length), &value), c.ok) << c.buffer;
    // The same bytes in their full buffer: the tail must not be looked at.
    double inPlace = 0.0;
    EXPECT_EQ(ParseDecimal(c.buffer, c.length, &inPlace), c.ok) << c.buffer;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.buffer;
      EXPECT_DOUBLE_EQ(inPlace, c.value) << c.buffer;
    }
  }
}

} // namespace
} // namespace ml
