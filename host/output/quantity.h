// A measurement as people read it: "1.234 V DC", "47.5 µA", "4.7 nF".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/measurement.h"

namespace ml::host {

// The units that take an SI prefix: the SI units the meters report, other
// than the temperatures (°C, °F, K). Every output that scales a value asks here, and the
// page gets the list from the server.
std::span<const std::string_view> PrefixedUnits();
bool TakesPrefix(std::string_view unit);

// The SI prefixes a value may take, from pico to giga, each with its power
// of ten.
struct PrefixPower {
  const char* prefix; // UTF-8: "µ"
  int power;
};
std::span<const PrefixPower> SiPrefixes();

// "DC", "AC", or "" when the meter says neither.
const char* CouplingText(Coupling coupling);

// The value with the SI prefix that leaves one to three digits before the
// point, then the unit: "47.5 µA", "-1.234 mV", "1.999 MHz". The digits are
// those of the value's shortest exact form, moved, never rounded. Units that
// take no prefix (°C, °F, K, and any other) show the value as it is.
std::string WithPrefix(double value, std::string_view unit);

// "1.234 V DC"; for the status unknown unit the number and the library's
// text as they are; empty for a measurement without a value.
std::string MeasurementText(const Measurement& m);

} // namespace ml::host
