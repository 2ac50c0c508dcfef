// The MY77 frame parser on its own, without the port, for both builds. Two
// kinds of input, chosen by the first byte:
//  - even: any 13 frame positions; the value must be finite or the
//    not-available value, the factor one of the build's, the names of the
//    build's layout;
//  - odd: a frame as the meter displays a reading, made from the input: a
//    signed number of up to four digits with its decimal point and a prefix
//    letter. The value must be that number and the factor the prefix's power
//    of ten from the table below; a prefix the build does not know fails.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/my77/my77.h"
#include "fuzz/check.h"

namespace ml::my77 {
namespace {

struct Prefix {
  char letter;
  double sorel1; // 0: not a prefix of the build, the value does not convert
  double sorel2;
};
constexpr Prefix kPrefixes[] = {
    {' ', 1.0, 1.0},   {'M', 1e6, 1e6},  {'k', 1e3, 1e3},
    {'m', 1e-3, 1e-3}, {'u', 1e-6, 0.0}, {'n', 1e-9, 0.0},
};

// The names' make-up: the positions each build shows, as 1-based lists.
struct Layout {
  int leading; // 0 for none
  int neaFirst, neaLast;
  int neadFirst, neadLast;
};
constexpr Layout kSorel1Layout = {0, 10, 13, 11, 13};
constexpr Layout kSorel2Layout = {11, 10, 13, 9, 11};

std::string NameOf(const char (&frame)[kFrameSize], const Layout& layout, int first, int last) {
  std::string name;
  if (layout.leading != 0) name += frame[layout.leading - 1];
  name += frame[2] == 'A' ? " alt " : "    ";
  for (int p = first; p <= last; ++p) name += frame[p - 1];
  return name;
}

void CheckNames(const char (&frame)[kFrameSize], const Parsed& parsed, const Layout& layout) {
  ML_REQUIRE(std::memcmp(parsed.nea, NameOf(frame, layout, layout.neaFirst, layout.neaLast).c_str(),
                         std::strlen(parsed.nea) + 1) == 0);
  ML_REQUIRE(std::memcmp(parsed.nead,
                         NameOf(frame, layout, layout.neadFirst, layout.neadLast).c_str(),
                         std::strlen(parsed.nead) + 1) == 0);
}

void AnyFrame(fuzz::Input& in) {
  char frame[kFrameSize];
  for (char& c : frame) c = static_cast<char>(in.Byte());
  for (int b = 0; b < 2; ++b) {
    const Build& build = b == 0 ? kSorel1 : kSorel2;
    const Parsed parsed = ParseFrame(frame, build);
    ML_REQUIRE(std::isfinite(parsed.value));
    double factor = 1.0; // any other character at position 10
    for (const Prefix& p : kPrefixes) {
      const double f = b == 0 ? p.sorel1 : p.sorel2;
      if (p.letter == frame[9] && f != 0.0) factor = f;
    }
    ML_REQUIRE(parsed.factor == factor);
    CheckNames(frame, parsed, b == 0 ? kSorel1Layout : kSorel2Layout);
  }
}

void DisplayedReading(fuzz::Input& in) {
  const uint8_t shape = in.Byte();
  const Prefix& prefix = kPrefixes[shape % std::size(kPrefixes)];
  const bool alternating = (shape & 0x80) != 0;
  const bool negative = (in.Byte() & 1) != 0;
  const int digits = in.Byte() << 8 | in.Byte();
  const int magnitude = digits % 4000;
  const int decimals = in.Byte() % 4;
  const int scale = static_cast<int>(std::pow(10, decimals));
  char number[16];
  if (decimals == 0) {
    std::snprintf(number, sizeof number, "%s%d", negative ? "-" : "", magnitude);
  } else {
    std::snprintf(number, sizeof number, "%s%d.%0*d", negative ? "-" : "", magnitude / scale,
                  decimals, magnitude % scale);
  }
  // Positions 4 to 9 the number, right-aligned; 10 the prefix; 11 to 13
  // the unit.
  char text[kFrameSize + 1];
  std::snprintf(text, sizeof text, "\x7F%c%c%6s%cV  ", 'D', alternating ? 'A' : 'D', number,
                prefix.letter);
  char frame[kFrameSize];
  std::memcpy(frame, text, kFrameSize);
  const double expected = (negative ? -1.0 : 1.0) * magnitude / scale;
  for (int b = 0; b < 2; ++b) {
    const Build& build = b == 0 ? kSorel1 : kSorel2;
    const double factor = b == 0 ? prefix.sorel1 : prefix.sorel2;
    const Parsed parsed = ParseFrame(frame, build);
    if (factor == 0.0) {
      ML_REQUIRE(parsed.value == kNotAvailableDouble && parsed.factor == 1.0);
    } else {
      ML_REQUIRE(std::abs(parsed.value - expected) <= 1e-12 * std::abs(expected));
      ML_REQUIRE(parsed.factor == factor);
    }
    CheckNames(frame, parsed, b == 0 ? kSorel1Layout : kSorel2Layout);
  }
}

} // namespace
} // namespace ml::my77

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ml::fuzz::Input in{data, size};
  if ((in.Byte() & 1) == 0) {
    ml::my77::AnyFrame(in);
  } else {
    ml::my77::DisplayedReading(in);
  }
  return 0;
}
