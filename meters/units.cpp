#include "meters/units.h"

#include "meters/meters.h"

#include <string>
#include <vector>

namespace ml::meters {
namespace {

constexpr Form kEad = Form::kDouble;
constexpr Form kEa = Form::kInteger;
constexpr Coupling kNone = Coupling::kNone;
constexpr Coupling kDc = Coupling::kDc;
constexpr Coupling kAc = Coupling::kAc;

// UTF-8 symbols.
constexpr const char* kOhm = "\xCE\xA9";
constexpr const char* kCelsius =
    "\xC2\xB0"
    "C";
constexpr const char* kFahrenheit =
    "\xC2\xB0"
    "F";

// TES2730: each channel is a scaling of the one reading, chosen by the
// mode; the name of a channel says its scaling. v below is the display's
// number in the unit of the range (mV in the 200 mV range, kilohms in the
// kilohm ranges), except for frequency, where it is already hertz (the
// display's count times 1000 over its divisor: a display of 0.500 kHz is
// v = 500), so that the texts "Hz" and "kHz" name millihertz and, for the
// integer channel 1, hertz. A name's entry holds for every mode that
// writes it; where one text names two scalings on one channel (EAD1 "µA alt"
// is v × 1000 in the 20 mA range and v × 10 in the 200 µA range) it is left
// out, and the channel's unit stays unknown. µ is byte 0xB5, ° 0xB0.
const UnitName kTes2730[] = {
    // EA channel 0
    {kEa, 0, "mV*10 =", "V", -4, 0, 1, kDc},
    {kEa, 0, "mV =", "V", -3, 0, 1, kDc},
    {kEa, 0, "V =", "V", 0, 0, 1, kDc},
    {kEa, 0, "Hz", "Hz", -3, 0, 1, kNone}, // v × 1000
    {kEa, 0, "ohms", kOhm, 0, 0, 1, kNone},
    {kEa, 0, "kOhms", kOhm, 3, 0, 1, kNone},
    {kEa, 0, "nF", "F", -9, 0, 1, kNone},
    {kEa, 0, "pF", "F", -12, 0, 1, kNone},
    {kEa, 0, "A =", "A", 0, 0, 1, kDc},
    {kEa, 0, "mA =", "A", -3, 0, 1, kDc},
    {kEa, 0,
     "\xB5"
     "A =",
     "A", -6, 0, 1, kDc},
    {kEa, 0,
     "\xB5"
     "A*10 =",
     "A", -7, 0, 1, kDc},
    {kEa, 0,
     "\xB0"
     "F",
     kFahrenheit, 0, 0, 1, kNone},
    {kEa, 0,
     "\xB0"
     "C",
     kCelsius, 0, 0, 1, kNone},
    {kEa, 0, "mV alt", "V", -3, 0, 1, kAc},
    {kEa, 0, "V alt", "V", 0, 0, 1, kAc},
    {kEa, 0, "A alt", "A", 0, 0, 1, kAc},
    {kEa, 0, "mA alt", "A", -3, 0, 1, kAc},
    {kEa, 0,
     "\xB5"
     "A alt",
     "A", -6, 0, 1, kAc},
    // EA channel 1
    {kEa, 1, "mV*10 +32768 =", "V", -4, 32768, 1, kDc},
    {kEa, 1, "mV +32768 =", "V", -3, 32768, 1, kDc},
    {kEa, 1, "V +32768 =", "V", 0, 32768, 1, kDc},
    {kEa, 1, "V + 32768 =", "V", 0, 32768, 1, kDc},
    {kEa, 1, "kHz", "Hz", 0, 0, 1, kNone}, // v
    {kEa, 1, "10*ohms", kOhm, -1, 0, 1, kNone},
    {kEa, 1, "ohms/10", kOhm, 1, 0, 1, kNone},
    {kEa, 1, "nF*10", "F", -10, 0, 1, kNone},
    {kEa, 1, "A +32768 =", "A", 0, 32768, 1, kDc},
    {kEa, 1, "mA +32768 =", "A", -3, 32768, 1, kDc},
    {kEa, 1,
     "\xB5"
     "A +32768 =",
     "A", -6, 32768, 1, kDc},
    {kEa, 1,
     "\xB5"
     "A*10 +32768 =",
     "A", -7, 32768, 1, kDc},
    {kEa, 1,
     "\xB0"
     "F +32768",
     kFahrenheit, 0, 32768, 1, kNone},
    {kEa, 1,
     "\xB0"
     "C +32768",
     kCelsius, 0, 32768, 1, kNone},
    {kEa, 1, "mV*10 alt", "V", -4, 0, 1, kAc},
    {kEa, 1, "V*10 alt", "V", -1, 0, 1, kAc},
    {kEa, 1, "mA alt", "A", -3, 0, 1, kAc},
    {kEa, 1, "mA*10 alt", "A", -4, 0, 1, kAc},
    {kEa, 1,
     "\xB5"
     "A alt",
     "A", -6, 0, 1, kAc},
    {kEa, 1,
     "\xB5"
     "A*10 alt",
     "A", -7, 0, 1, kAc},
    // EA channel 2
    {kEa, 2, "10*V =", "V", -1, 0, 1, kDc},
    {kEa, 2, "kOhms", kOhm, 3, 0, 1, kNone},
    {kEa, 2, "pF", "F", -12, 0, 1, kNone},
    {kEa, 2, "mA =", "A", -3, 0, 1, kDc},
    {kEa, 2, "mA*10 =", "A", -4, 0, 1, kDc},
    {kEa, 2,
     "\xB5"
     "A =",
     "A", -6, 0, 1, kDc},
    {kEa, 2,
     "\xB0"
     "F*10",
     kFahrenheit, -1, 0, 1, kNone},
    {kEa, 2,
     "\xB0"
     "C*10",
     kCelsius, -1, 0, 1, kNone},
    {kEa, 2, "Kelvin", "K", 0, 0, 1, kNone},
    {kEa, 2,
     "\xB5"
     "V alt",
     "V", -6, 0, 1, kAc},
    {kEa, 2, "mV alt", "V", -3, 0, 1, kAc},
    // EA channel 3
    {kEa, 3, "10*V +32768 =", "V", -1, 32768, 1, kDc},
    {kEa, 3, "mA +32768 =", "A", -3, 32768, 1, kDc},
    {kEa, 3, "mA*10 +32768 =", "A", -4, 32768, 1, kDc},
    {kEa, 3,
     "\xB5"
     "A +32768",
     "A", -6, 32768, 1, kDc},
    {kEa, 3,
     "\xB5"
     "A +32768 =",
     "A", -6, 32768, 1, kDc},
    {kEa, 3,
     "\xB0"
     "F*10 +32768",
     kFahrenheit, -1, 32768, 1, kNone},
    {kEa, 3,
     "\xB0"
     "C*10 +32768",
     kCelsius, -1, 32768, 1, kNone},
    // EA channel 4
    {kEa, 4, "A*10 =", "A", -1, 0, 1, kDc},
    {kEa, 4, "Kelvin", "K", 0, 0, 1, kNone},
    // EAD channel 0
    {kEad, 0, "mV*10 =", "V", -4, 0, 1, kDc},
    {kEad, 0, "mV =", "V", -3, 0, 1, kDc},
    {kEad, 0, "V ", "V", 0, 0, 1, kDc},
    {kEad, 0, "Hz", "Hz", -3, 0, 1, kNone}, // v × 1000
    {kEad, 0, "ohms", kOhm, 0, 0, 1, kNone},
    {kEad, 0, "kOhms", kOhm, 3, 0, 1, kNone},
    {kEad, 0, "nF", "F", -9, 0, 1, kNone},
    {kEad, 0, "pF", "F", -12, 0, 1, kNone},
    {kEad, 0, "A =", "A", 0, 0, 1, kDc},
    {kEad, 0, "mA =", "A", -3, 0, 1, kDc},
    {kEad, 0,
     "\xB5"
     "A =",
     "A", -6, 0, 1, kDc},
    {kEad, 0,
     "\xB5"
     "A*10 =",
     "A", -7, 0, 1, kDc},
    {kEad, 0,
     "\xB0"
     "F",
     kFahrenheit, 0, 0, 1, kNone},
    {kEad, 0,
     "\xB0"
     "C",
     kCelsius, 0, 0, 1, kNone},
    {kEad, 0, "mV alt", "V", -3, 0, 1, kAc},
    {kEad, 0, "V alt", "V", 0, 0, 1, kAc},
    {kEad, 0, "A alt", "A", 0, 0, 1, kAc},
    {kEad, 0, "mA alt", "A", -3, 0, 1, kAc},
    {kEad, 0,
     "\xB5"
     "A alt",
     "A", -6, 0, 1, kAc},
    // EAD channel 1. Two of its texts do not say its scaling: "ohms" in the
    // 200 ohm range is v × 10, "ohms/10" in the 200 kilohm range is v / 10
    // with v in kilohms. "kHz" is v / 1000, kilohertz.
    {kEad, 1, "10*V ", "V", -1, 0, 1, kDc},
    {kEad, 1, "kHz", "Hz", 3, 0, 1, kNone},
    {kEad, 1, "ohms", kOhm, -1, 0, 1, kNone},
    {kEad, 1, "ohms/10", kOhm, 4, 0, 1, kNone},
    {kEad, 1, "nF*10", "F", -10, 0, 1, kNone},
    {kEad, 1, "mA =", "A", -3, 0, 1, kDc},
    {kEad, 1, "mA*10 =", "A", -4, 0, 1, kDc},
    {kEad, 1,
     "\xB5"
     "A =",
     "A", -6, 0, 1, kDc},
    {kEad, 1,
     "\xB0"
     "F*10",
     kFahrenheit, -1, 0, 1, kNone},
    {kEad, 1,
     "\xB0"
     "C*10",
     kCelsius, -1, 0, 1, kNone},
    {kEad, 1, "Kelvin", "K", 0, 0, 1, kNone},
    {kEad, 1, "mV*10 alt", "V", -4, 0, 1, kAc},
    {kEad, 1, "V*10 alt", "V", -1, 0, 1, kAc},
    {kEad, 1, "mA alt", "A", -3, 0, 1, kAc},
    {kEad, 1, "mA*10 alt", "A", -4, 0, 1, kAc},
    // EAD channel 2
    {kEad, 2, "kOhms", kOhm, 3, 0, 1, kNone},
    {kEad, 2, "pF", "F", -12, 0, 1, kNone},
    {kEad, 2, "A*10 =", "A", -1, 0, 1, kDc},
    {kEad, 2, "Kelvin", "K", 0, 0, 1, kNone},
    {kEad, 2,
     "\xB5"
     "V alt",
     "V", -6, 0, 1, kAc},
    {kEad, 2, "mV alt", "V", -3, 0, 1, kAc},
    // EAD channel 3: tenths of a kelvin, offset like an integer channel.
    {kEad, 3, "Kelvin*10", "K", -1, 32768, 1, kNone},
};

// Metex M-3850: the library scales to volts, amperes, ohms, hertz and
// farads itself; the name is the unit word, then " alt" or three blanks.
// Channel 0 only; a negative channel names it too, as the library does.
std::vector<UnitName> Metex() {
  static const struct {
    const char* word;
    const char* unit;
    bool current; // DC unless marked alternating
  } kWords[] = {
      {" volts", "V", true},   {" amp\xE8res", "A", true}, {" ohms", kOhm, false},
      {" hertz", "Hz", false}, {" farads", "F", false},
  };
  std::vector<UnitName> names;
  for (const Form function : {kEad, kEa}) {
    for (const auto& w : kWords) {
      names.push_back(
          {function, 0, std::string(w.word) + "   ", w.unit, 0, 0, 1, w.current ? kDc : kNone});
      names.push_back({function, 0, std::string(w.word) + " alt", w.unit, 0, 0, 1, kAc});
    }
  }
  return names;
}

// MY77: the name is made of frame characters: the mark " alt" or three
// blanks, a blank, then the prefix letter and the unit's three characters
// (sorel2 puts the unit's first character in front). The prefix letter is
// the value field's last character: a blank or a digit when there is none.
// EAD0 is the displayed number times the library's factor for that letter,
// the SI one. sorel2 knows no u or n: it shows them, but its value does
// not convert then.
std::vector<UnitName> My77(bool second) {
  static const struct {
    const char* text; // frame positions 11 to 13
    const char* unit;
    bool current;
  } kUnits[] = {
      {"V  ", "V", true},  {"A  ", "A", true},   {"Ohm", kOhm, false},
      {"F  ", "F", false}, {"Hz ", "Hz", false},
  };
  struct Prefix {
    char letter;
    int exponent;
    double factor; // what the library multiplies the displayed number by
    bool converts = true;
  };
  std::vector<Prefix> prefixes = {{'M', 6, 1e6},
                                  {'k', 3, 1e3},
                                  {'m', -3, 1e-3},
                                  {'u', -6, 1e-6, !second},
                                  {'n', -9, 1e-9, !second}};
  for (const char c : std::string_view(" 0123456789.")) prefixes.push_back({c, 0, 1});
  std::vector<UnitName> names;
  for (const auto& u : kUnits) {
    for (const Prefix& p : prefixes) {
      for (const bool alternating : {false, true}) {
        const std::string window = std::string(1, p.letter) + u.text;
        std::string name = std::string(alternating ? " alt" : "   ") + " " + window;
        if (second) name = u.text[0] + name;
        const Coupling coupling = alternating ? kAc : u.current ? kDc : kNone;
        names.push_back({kEad, 0, name, u.unit, p.exponent, 0, p.factor, coupling, p.converts});
        // EA is the displayed number itself, rounded.
        names.push_back({kEa, 0, name, u.unit, p.exponent, 0, 1, coupling, p.converts});
      }
    }
  }
  return names;
}

const std::vector<UnitName> kMetexNames = Metex();
const std::vector<UnitName> kSorel1Names = My77(false);
const std::vector<UnitName> kSorel2Names = My77(true);

} // namespace

const UnitTable kMetexUnits{kMetexNames};
const UnitTable kSorel1Units{kSorel1Names};
const UnitTable kSorel2Units{kSorel2Names};
const UnitTable kTes2730Units{kTes2730};

const UnitTable* UnitsOf(std::string_view library) {
  int com = 0;
  const Meter* m = ByLibrary(library, &com);
  return m != nullptr ? m->units[com - 1] : nullptr;
}

const UnitName* FindUnit(const UnitTable& table, Form function, int16_t channel,
                         std::string_view name) {
  for (const UnitName& u : table.names) {
    if (u.channel == channel && function == u.function && name == u.name) return &u;
  }
  return nullptr;
}

Unreadable UnreadableBy(std::string_view library, Form function, int16_t channel,
                        std::string_view name) {
  int com = 0;
  const Meter* meter = ByLibrary(library, &com);
  const UnitTable* own = meter != nullptr ? meter->units[com - 1] : nullptr;
  const UnitName* unit = own != nullptr ? FindUnit(*own, function, channel, name) : nullptr;
  if (unit == nullptr || unit->converts) return {};
  Unreadable found{unit, ""};
  const auto libraries = LibraryNames(*meter);
  for (int other = 0; other < 2 && found.readBy.empty(); ++other) {
    if (other == com - 1 || meter->units[other] == nullptr) continue;
    for (const UnitName& u : meter->units[other]->names) {
      if (u.converts && u.channel == channel && function == u.function &&
          std::string_view(u.unit) == unit->unit && u.exponent == unit->exponent) {
        found.readBy = libraries[other];
        break;
      }
    }
  }
  return found;
}

} // namespace ml::meters
