/*
 * Turns a settings text into a DCB in one pass from left to right. A cursor moves over the text,
 * and each step either takes its piece or ends the parse with false. The fields gather in a local
 * DCB that is copied out only once the end of the text is reached, so a failed parse leaves the
 * caller's DCB as it was.
 */
#include "platform/comm_mode.h"

#include <cstddef>

namespace ml::platform {
namespace {

struct Cursor {
  const char* p;

  bool Eat(char c) {
    if (*p != c) return false;
    ++p;
    return true;
  }
  void SkipBlanks() {
    while (*p == ' ') ++p;
  }
  // Reads at most six digits so that no text can overflow the result.
  bool Number(uint32_t* value, std::size_t* digits) {
    *value = 0;
    *digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (++*digits > 6) return false;
      *value = *value * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    return *digits > 0;
  }
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool BaudFromText(uint32_t value, std::size_t digits, uint32_t* baud) {
  // The mode syntax abbreviates a rate to its first two digits.
  static constexpr struct {
    uint32_t abbreviation, rate;
  } kAbbreviations[] = {{11, 110},  {15, 150},  {30, 300},  {60, 600},  {12, 1200},
                        {24, 2400}, {48, 4800}, {96, 9600}, {19, 19200}};
  static constexpr uint32_t kRates[] = {110,  150,   300,   600,   1200,  2400,  4800,
                                        9600, 14400, 19200, 38400, 57600, 115200};
  // The digit count picks the table, not the value: "12" means 1200, while "0012" is looked up as
  // a full rate and fails.
  if (digits == 2) {
    for (const auto& a : kAbbreviations) {
      if (a.abbreviation == value) {
        *baud = a.rate;
        return true;
      }
    }
    return false;
  }
  for (uint32_t rate : kRates) {
    if (rate == value) {
      *baud = rate;
      return true;
    }
  }
  return false;
}

bool ParityFromLetter(char letter, Parity* parity) {
  switch (Lower(letter)) {
  case 'n': *parity = Parity::kNone; return true;
  case 'o': *parity = Parity::kOdd; return true;
  case 'e': *parity = Parity::kEven; return true;
  case 'm': *parity = Parity::kMark; return true;
  case 's': *parity = Parity::kSpace; return true;
  default: return false;
  }
}

} // namespace

bool ParseCommMode(const char* text, DCB* dcb) {
  if (text == nullptr || dcb == nullptr) return false;
  Cursor in{text};
  in.SkipBlanks();
  // The tests run in order and stop at the first mismatch, so a text shorter than three characters
  // is not read past its terminating zero.
  if (Lower(in.p[0]) != 'c' || Lower(in.p[1]) != 'o' || Lower(in.p[2]) != 'm') return false;
  in.p += 3;
  if (*in.p < '1' || *in.p > '9') return false;
  DCB result;
  result.id = static_cast<uint8_t>(*in.p - '1');
  ++in.p;
  // Something must part the device digit from the rate: "COM19600" fails here. A blank is left for
  // SkipBlanks, which also allows blanks after the colon.
  if (!in.Eat(':') && *in.p != ' ') return false;
  in.SkipBlanks();

  uint32_t value = 0;
  std::size_t digits = 0;
  if (!in.Number(&value, &digits) || !BaudFromText(value, digits, &result.baudRate)) return false;
  if (!in.Eat(',') || !ParityFromLetter(*in.p, &result.parity)) return false;
  ++in.p;
  if (!in.Eat(',') || !in.Number(&value, &digits) || value < 5 || value > 8) return false;
  result.byteSize = static_cast<uint8_t>(value);
  if (!in.Eat(',') || !in.Number(&value, &digits)) return false;
  // Number stops at the point, so "1.5" arrives here as 1 with ".5" still to take. "2.5" passes as
  // 2 and then fails on the leftover ".5" below.
  if (value == 1 && in.Eat('.')) {
    if (!in.Eat('5')) return false;
    result.stopBits = StopBits::kOneAndHalf;
  } else if (value == 1) {
    result.stopBits = StopBits::kOne;
  } else if (value == 2) {
    result.stopBits = StopBits::kTwo;
  } else {
    return false;
  }
  in.SkipBlanks();
  if (*in.p != '\0') return false;
  *dcb = result;
  return true;
}

} // namespace ml::platform
