// What each name text of a library says of the number it names: the unit,
// the power of ten and the offset the library applied, and DC or AC. One
// table per library, listing every name text it can return; a text the
// table does not know says nothing, and the command does not guess.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "meters/meters.h"

namespace ml::meters {

enum class Coupling { kNone, kDc, kAc };

// One name text of one channel. The quantity in `unit` is
// (number - offset) / factor * 10^exponent.
struct UnitName {
  Form function; // EAD or EA: the channel whose number it names
  int16_t channel;
  std::string name;  // as the library returns it, Windows-1252 bytes
  const char* unit;  // the SI symbol, UTF-8: "V", "Ω", "°C"; "" when the text names none
  int exponent;      // -3 for "mV ="
  int32_t offset;    // 32768 for "mV +32768 ="
  double factor;     // a library's own factor to take out first (1 for most)
  Coupling coupling; // what the text says; DC for volts and amperes not marked alternating
  // False for a text the meter shows but this build gives no number for
  // (sorel2's n and u prefixes): its readings are not available.
  bool converts = true;
};

struct UnitTable {
  std::span<const UnitName> names;
};

// The tables of the three meters' libraries (the MY77's COM1 and COM2
// builds differ), as the meter table holds them.
extern const UnitTable kMetexUnits;
extern const UnitTable kSorel1Units;
extern const UnitTable kSorel2Units;
extern const UnitTable kTes2730Units;

// The table of a library by its name ("vireo1"); null for any other name.
const UnitTable* UnitsOf(std::string_view library);

// The entry for a name text of a channel, or null.
const UnitName* FindUnit(const UnitTable& table, Form function, int16_t channel,
                         std::string_view name);

// When the library's build shows `name` on a channel but gives no number
// for it: the entry, and the library of the same meter whose build gives
// one (empty when none does).
struct Unreadable {
  const UnitName* unit = nullptr;
  std::string readBy;
};
Unreadable UnreadableBy(std::string_view library, Form function, int16_t channel,
                        std::string_view name);

} // namespace ml::meters
