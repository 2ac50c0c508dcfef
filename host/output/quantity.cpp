/*
 * Turns a measurement into text, scaling by moving the decimal point through the value's digits
 * instead of dividing. MeasurementText chooses by status what to show and hands a good value to
 * WithPrefix, which asks TakesPrefix whether the unit scales and then looks its prefix up in a
 * table. The tables are constant and no state is kept between calls.
 */
#include "host/output/quantity.h"

#include <charconv>
#include <cstdlib>

#include "host/text/text.h"

namespace ml::host {
namespace {

constexpr std::string_view kPrefixed[] = {"V", "A", "\xCE\xA9", "F", "Hz"};

// Powers of 10^3 from pico to giga.
constexpr PrefixPower kPrefixes[] = {{"p", -12}, {"n", -9}, {"\xC2\xB5", -6}, {"m", -3},
                                     {"", 0},    {"k", 3},  {"M", 6},         {"G", 9}};
// These must equal the first and last power in kPrefixes, whose entries climb by three without a
// gap: WithPrefix indexes it with (power - kLowest) / 3, so -3 gives entry 3, "m".
constexpr int kLowest = -12;
constexpr int kHighest = 9;

} // namespace

std::span<const std::string_view> PrefixedUnits() { return kPrefixed; }

bool TakesPrefix(std::string_view unit) {
  for (const std::string_view u : kPrefixed) {
    if (unit == u) return true;
  }
  return false;
}

std::span<const PrefixPower> SiPrefixes() { return kPrefixes; }

const char* CouplingText(Coupling coupling) {
  switch (coupling) {
  case Coupling::kDc: return "DC";
  case Coupling::kAc: return "AC";
  case Coupling::kNone: return "";
  }
  return "";
}

std::string WithPrefix(double value, std::string_view unit) {
  const std::string suffix = unit.empty() ? "" : " " + std::string(unit);
  if (value == 0 || !TakesPrefix(unit)) return FormatDouble(value) + suffix;
  // The shortest exact form in scientific notation: "-4.75e-05".
  char text[48];
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  std::string_view form(text, static_cast<std::size_t>(written.ptr - text));
  std::string sign;
  if (form.front() == '-') {
    sign = "-";
    form.remove_prefix(1);
  }
  const auto e = form.find('e');
  std::string digits;
  for (const char c : form.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(form.substr(e + 1)).c_str());
  // Rounds down to a multiple of three below zero too, where plain division would go toward zero:
  // -5 gives -6, not -3, so -4.75e-05 reads -47.5 with the prefix for -6.
  int engineering = (exponent >= 0 ? exponent / 3 : -((-exponent + 2) / 3)) * 3;
  // Beyond the table the end prefix stays and zeros fill in: 4.7e-14 keeps -12, before is -1, and
  // the text starts "0.047 p".
  if (engineering < kLowest) engineering = kLowest;
  if (engineering > kHighest) engineering = kHighest;
  // Digits before the point once the prefix takes its power.
  const int before = exponent - engineering + 1;
  std::string whole;
  std::string fraction;
  if (before <= 0) {
    whole = "0";
    fraction = std::string(static_cast<std::size_t>(-before), '0') + digits;
  } else if (static_cast<std::size_t>(before) >= digits.size()) {
    whole = digits + std::string(static_cast<std::size_t>(before) - digits.size(), '0');
  } else {
    whole = digits.substr(0, static_cast<std::size_t>(before));
    fraction = digits.substr(static_cast<std::size_t>(before));
  }
  return sign + whole + (fraction.empty() ? "" : "." + fraction) + " " +
         kPrefixes[(engineering - kLowest) / 3].prefix + std::string(unit);
}

std::string MeasurementText(const Measurement& m) {
  // Tested before the check for kOk, which would drop this number.
  if (m.status == Status::kUnknownUnit) {
    return FormatDouble(m.value) + (m.unit.empty() ? "" : " " + m.unit);
  }
  if (m.status != Status::kOk) return "";
  const std::string coupling = CouplingText(m.coupling);
  return WithPrefix(m.value, m.unit) + (coupling.empty() ? "" : " " + coupling);
}

} // namespace ml::host
