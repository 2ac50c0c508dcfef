// A library's reading as a measurement: the number of its channel in the SI
// base unit, from what the meter's table says of the channel's name text.
#pragma once

#include <string_view>

#include "host/measurement.h"
#include "meters/units.h"

namespace ml::host {

// The quantity a name entry gives a number: (number - offset) / factor in
// units of 10^exponent, as the SI base unit. The digits are the meter's:
// the binary noise of the library's own scaling is rounded off first (no
// display shows twelve digits).
double ToSi(double number, const meters::UnitName& unit);

// The measurement of a reading whose name is `name` (for the MY77 the name
// of another function, see Meter::unitFromIntegerName). A reading that is not
// ok stays so; a name the table does not know (or no table) gives the
// number and the text as they are, with the status unknown unit.
Measurement Measure(const meters::UnitTable* table, const Reading& reading, std::string_view name);

} // namespace ml::host
