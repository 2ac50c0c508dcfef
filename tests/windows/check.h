// A few checks for the Windows test programs, which run under Wine where no
// test framework is at hand. A failed check prints where and what, and the
// program's exit status counts them.
#pragma once

#include <cmath>
#include <cstdio>
#include <source_location>
#include <string>

namespace ml::wine {

int& Failures();
void Fail(const std::string& what, std::source_location where);

// The bytes of a text, with the ones outside printable ASCII in hex, so that
// a wrong 0xE8 or a missing blank shows.
std::string Quoted(const char* text);

inline void Check(bool ok, const std::string& what,
                  std::source_location where = std::source_location::current()) {
  if (!ok) Fail(what, where);
}

inline void CheckText(const char* actual, const char* expected, const std::string& what,
                      std::source_location where = std::source_location::current()) {
  if (actual == nullptr || std::string(actual) != expected) {
    Fail(what + ": " + Quoted(actual) + ", expected " + Quoted(expected), where);
  }
}

inline void CheckNumber(double actual, double expected, const std::string& what,
                        std::source_location where = std::source_location::current()) {
  if (std::fabs(actual - expected) > 1e-12 * std::fmax(1.0, std::fabs(expected))) {
    char text[96];
    std::snprintf(text, sizeof text, ": %.17g, expected %.17g", actual, expected);
    Fail(what + text, where);
  }
}

} // namespace ml::wine
