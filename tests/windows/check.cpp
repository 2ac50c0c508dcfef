/*
 * Keeps one failure count for the whole program and prints each failure as it happens, without
 * stopping the run.
 */
#include "tests/windows/check.h"

namespace ml::wine {

int& Failures() {
  static int failures = 0;
  return failures;
}

void Fail(const std::string& what, std::source_location where) {
  ++Failures();
  std::printf("  FAILED %s:%u: %s\n", where.file_name(), static_cast<unsigned>(where.line()),
              what.c_str());
}

std::string Quoted(const char* text) {
  if (text == nullptr) return "(null)";
  std::string out = "\"";
  // Unsigned, so 0xB0 stays 176 and prints as \xB0; a negative char would widen to FFFFFFB0 and
  // overrun the two digits.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p >= 0x20 && *p < 0x7F) {
      out += static_cast<char>(*p);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    }
  }
  return out + "\"";
}

} // namespace ml::wine
