/*
 * Measure finds the table entry for a reading's channel and name text, and ToSi applies that
 * entry's offset, factor and exponent to give the number in SI base units.
 */
#include "host/acquire/units.h"

#include <charconv>
#include <string>

#include "host/text/text.h"

namespace ml::host {

double ToSi(double number, const meters::UnitName& unit) {
  const double x = (number - unit.offset) / unit.factor;
  char text[48];
  // "d.ddddddddddde±XX": twelve digits.
  const auto written =
      std::to_chars(text, text + sizeof text, x, std::chars_format::scientific, 11);
  std::string digits(text, written.ptr);
  const auto e = digits.find('e');
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a '+' is stepped over.
  std::from_chars(digits.data() + e + (digits[e + 1] == '+' ? 2 : 1), digits.data() + digits.size(),
                  exponent);
  digits.resize(e);
  // The power of ten is added in the text, not multiplied in, so it brings no binary error: 47.5
  // with exponent -6 goes from e1 to e-5 and parses as 4.75e-05.
  digits += "e" + std::to_string(exponent + unit.exponent);
  double si = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), si);
  return si;
}

Measurement Measure(const meters::UnitTable* table, const Reading& reading, std::string_view name) {
  if (reading.status != Status::kOk) return {0, "", Coupling::kNone, reading.status};
  const meters::UnitName* unit = table == nullptr ? nullptr
                                                  : meters::FindUnit(*table, reading.channel.form,
                                                                     reading.channel.index, name);
  // An entry whose unit is empty counts as unknown too.
  if (unit == nullptr || *unit->unit == '\0') {
    return {reading.value, ShowText(std::string(name).c_str(), false), Coupling::kNone,
            Status::kUnknownUnit};
  }
  return {ToSi(reading.value, *unit), unit->unit, unit->coupling, Status::kOk};
}

} // namespace ml::host
