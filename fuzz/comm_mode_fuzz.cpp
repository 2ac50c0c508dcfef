// The settings-text parser: any text, read without a byte past its zero.
// What it accepts is a setting the line can take, reads the same in either
// case and with blanks around it, and survives being written out again in
// the other form. The link's own settings texts follow their template.
//
// Input: a text; or 0xFF and then the arguments of a settings text (selector
// and baud rate as two bytes each, low first, parity letter, data bits, stop
// bits as two bytes).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "platform/comm_mode.h"
#include "serial/link.h"

namespace ml::platform {
namespace {

constexpr uint32_t kRates[] = {110,  150,   300,   600,   1200,  2400,  4800,
                               9600, 14400, 19200, 38400, 57600, 115200};

bool Same(const DCB& a, const DCB& b) {
  return a.id == b.id && a.baudRate == b.baudRate && a.byteSize == b.byteSize &&
         a.parity == b.parity && a.stopBits == b.stopBits;
}

// Parses a copy in a heap block of exactly its size, so that a read past the
// zero is caught.
bool Parse(const std::string& text, DCB* dcb) {
  std::vector<char> exact(text.c_str(), text.c_str() + text.size() + 1);
  return ParseCommMode(exact.data(), dcb);
}

char ParityLetter(Parity parity) {
  switch (parity) {
  case Parity::kNone: return 'N';
  case Parity::kOdd: return 'O';
  case Parity::kEven: return 'E';
  case Parity::kMark: return 'M';
  case Parity::kSpace: return 'S';
  }
  return '?';
}

void CheckParse(const std::string& text) {
  DCB dcb;
  const bool ok = Parse(text, &dcb);
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  DCB other;
  ML_REQUIRE(Parse(upper, &other) == ok);
  if (!ok) return;
  ML_REQUIRE(Same(dcb, other));
  ML_REQUIRE(Parse("  " + text + "  ", &other) && Same(dcb, other));

  bool known = false;
  for (uint32_t rate : kRates) known = known || dcb.baudRate == rate;
  ML_REQUIRE(known);
  ML_REQUIRE(dcb.byteSize >= 5 && dcb.byteSize <= 8);
  ML_REQUIRE(dcb.id <= 8);
  ML_REQUIRE(ParityLetter(dcb.parity) != '?');
  ML_REQUIRE(dcb.stopBits == StopBits::kOne || dcb.stopBits == StopBits::kOneAndHalf ||
             dcb.stopBits == StopBits::kTwo);

  char full[40];
  std::snprintf(full, sizeof full, "COM%d %u,%c,%u,%s", dcb.id + 1, dcb.baudRate,
                ParityLetter(dcb.parity), dcb.byteSize,
                dcb.stopBits == StopBits::kOne   ? "1"
                : dcb.stopBits == StopBits::kTwo ? "2"
                                                 : "1.5");
  ML_REQUIRE(Parse(full, &other) && Same(dcb, other));
}

int16_t Word(fuzz::Input& in) {
  const uint8_t low = in.Byte();
  return static_cast<int16_t>(low | in.Byte() << 8);
}

void CheckSettingsText(fuzz::Input& in) {
  const int16_t selector = Word(in);
  const int16_t baud = Word(in);
  const char parity = static_cast<char>(in.Byte());
  const uint8_t dataBits = in.Byte();
  const int16_t stopBits = Word(in);
  char text[serial::kSettingsTextSize + 8];
  std::memset(text, '#', sizeof text);
  serial::BuildSettingsText(reinterpret_cast<char(&)[serial::kSettingsTextSize]>(text), selector,
                            baud, parity, dataBits, stopBits);
  ML_REQUIRE(text[13] == '\0' && text[14] == '#'); // nothing past its fourteen bytes
  ML_REQUIRE(std::memcmp(text, "com", 3) == 0 && text[4] == ':' && text[7] == ',' &&
             text[9] == ',' && text[11] == ',');
  ML_REQUIRE(text[3] == (selector == 0 ? '1' : '2'));
  ML_REQUIRE(text[8] == parity);
  ML_REQUIRE(text[10] == (dataBits == 7 ? '7' : '8'));
  ML_REQUIRE(text[12] == (stopBits == 1 ? '1' : '2'));
  DCB dcb;
  if (parity != '\0' && ParseCommMode(text, &dcb)) {
    ML_REQUIRE(dcb.id == (selector == 0 ? 0 : 1));
    ML_REQUIRE(dcb.byteSize == (dataBits == 7 ? 7 : 8));
    ML_REQUIRE(dcb.stopBits == (stopBits == 1 ? StopBits::kOne : StopBits::kTwo));
  }
}

} // namespace
} // namespace ml::platform

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 0xFF) {
    ml::fuzz::Input in{data + 1, size - 1};
    ml::platform::CheckSettingsText(in);
    return 0;
  }
  // The text up to its first zero, as a C caller would pass it.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  ml::platform::CheckParse(text);
  return 0;
}
