// The Metex M-3850 reply parser on its own, without the port. Two kinds of
// input, chosen by the first byte:
//  - even: any 20 places and a length (the next byte modulo 21); the value
//    must be finite and the name one of the unit words with its mark;
//  - odd: a reply as the meter displays a reading, made from the input: a
//    mode, a signed number of up to four digits with its decimal point, and
//    one of the meter's units. The value must be that number in base units,
//    from the powers of ten of the unit table below, and the name its word.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/m3850/m3850.h"
#include "fuzz/check.h"

namespace ml::m3850 {
namespace {

const char* const kUnitWords[] = {"", " volts", " amp\xE8res", " ohms", " hertz", " farads"};

// The meter's unit fields, positions 10 to 13, with the power of ten that
// takes the display to base units and the word that names them.
struct Unit {
  const char* field;
  int power;
  const char* word;
};
constexpr Unit kUnits[] = {
    {"   V", 0, " volts"},       {"  mV", -3, " volts"},      {"   A", 0, " amp\xE8res"},
    {"  mA", -3, " amp\xE8res"}, {"  uA", -6, " amp\xE8res"}, {" Ohm", 0, " ohms"},
    {"KOhm", 3, " ohms"},        {"MOhm", 6, " ohms"},        {"  Hz", 0, " hertz"},
    {" KHz", 3, " hertz"},       {" MHz", 6, " hertz"},       {"  uF", -6, " farads"},
    {"  nF", -9, " farads"},     {"  pF", -12, " farads"},    {"   %", 0, ""},
};

void CheckName(const char* name) {
  const std::size_t length = std::strlen(name);
  ML_REQUIRE(length >= 3 && length < kNameSize);
  const bool alt = std::strcmp(name + length - 3, "   ") != 0;
  ML_REQUIRE(alt ? std::strcmp(name + length - 4, " alt") == 0 : true);
  const std::string word(name, length - (alt ? 4 : 3));
  bool known = false;
  for (const char* w : kUnitWords) known = known || word == w;
  ML_REQUIRE(known);
}

void AnyPlaces(fuzz::Input& in) {
  char places[kReplyCapacity];
  for (char& c : places) c = static_cast<char>(in.Byte());
  const std::size_t length = in.Byte() % (kReplyCapacity + 1);
  const Parsed parsed = ParseReply(places, length);
  ML_REQUIRE(std::isfinite(parsed.value));
  CheckName(parsed.name);
}

void DisplayedReading(fuzz::Input& in) {
  const uint8_t shape = in.Byte();
  const Unit& unit = kUnits[shape % std::size(kUnits)];
  const bool alternating = (shape & 0x80) != 0;
  const bool negative = (in.Byte() & 1) != 0;
  const int digits = in.Byte() << 8 | in.Byte();
  const int magnitude = digits % 4000; // the display's 3 3/4 digits
  const int decimals = in.Byte() % 4;  // digits after the point

  // As the meter writes it: right-aligned in seven places, a sign only
  // when negative.
  char number[16];
  const int whole = magnitude / static_cast<int>(std::pow(10, decimals));
  const int fraction = magnitude % static_cast<int>(std::pow(10, decimals));
  if (decimals == 0) {
    std::snprintf(number, sizeof number, "%s%d", negative ? "-" : "", whole);
  } else {
    std::snprintf(number, sizeof number, "%s%d.%0*d", negative ? "-" : "", whole, decimals,
                  fraction);
  }
  char value[8];
  std::snprintf(value, sizeof value, "%7s", number);

  const std::string reply =
      std::string(alternating ? "AC" : "DC") + value + unit.field + std::string("\r");
  ML_REQUIRE(reply.size() == kReplyComplete);
  char places[kReplyCapacity] = {};
  std::memcpy(places, reply.data(), reply.size());
  const Parsed parsed = ParseReply(places, reply.size());

  const double expected =
      (negative ? -1.0 : 1.0) * magnitude * std::pow(10.0, unit.power - decimals);
  ML_REQUIRE(std::abs(parsed.value - expected) <= 1e-12 * std::abs(expected));
  ML_REQUIRE(std::string(parsed.name) == std::string(unit.word) + (alternating ? " alt" : "   "));
}

} // namespace
} // namespace ml::m3850

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ml::fuzz::Input in{data, size};
  if ((in.Byte() & 1) == 0) {
    ml::m3850::AnyPlaces(in);
  } else {
    ml::m3850::DisplayedReading(in);
  }
  return 0;
}
