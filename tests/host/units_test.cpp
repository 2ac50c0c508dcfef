// The measurement made of a library's number and name text, for every kind
// of text each library returns, and how people read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/acquire/channels.h"
#include "host/acquire/units.h"
#include "host/output/csv.h"
#include "host/output/json.h"
#include "host/output/quantity.h"
#include "host/output/report.h"
#include "meters/meters.h"
#include "meters/units.h"

namespace ml::host {
namespace {

// This is the UTF-8 form of U+03A9, the Greek capital omega. Expected units are compared byte for
// byte, so the look-alike ohm sign U+2126 would fail.
constexpr const char* kOhm = "\xCE\xA9";

// The first four fields go into Measure and the last four must come out. The name holds the
// library's single-byte text, where \xB5 is the micro sign, while the unit is UTF-8, so the
// conversion between the two is tested as well.
struct Case {
  const char* library;
  Channel channel;
  double number;
  std::string name; // as the library returns it
  double value;     // the SI value expected
  const char* unit;
  Coupling coupling;
  Status status;
};

// Each row is traced from raw number to SI value. For EA1 with "mV*10 +32768 =", 30769 - 32768 =
// -1999, a tenth of that is -199.9 mV, so -0.1999 V is expected. For "Kelvin*10" on EAD3, 35734 -
// 32768 = 2966 gives 296.6 K.
TEST(Units, EveryKindOfNameGivesItsSiMeasurement) {
  constexpr Channel ead0{Form::kDouble, 0};
  constexpr Channel ead1{Form::kDouble, 1};
  constexpr Channel ead2{Form::kDouble, 2};
  constexpr Channel ead3{Form::kDouble, 3};
  constexpr Channel ea0{Form::kInteger, 0};
  constexpr Channel ea1{Form::kInteger, 1};
  constexpr Channel ea3{Form::kInteger, 3};
  constexpr auto dc = Coupling::kDc;
  constexpr auto ac = Coupling::kAc;
  constexpr auto none = Coupling::kNone;
  constexpr auto ok = Status::kOk;
  constexpr auto unknown = Status::kUnknownUnit;
  // Some literals are split after a hex escape because \x takes in every hex digit that follows:
  // "\xB5A" would be read as one oversized character, not as a micro sign and an A.
  const Case cases[] = {
      // TES2730: the scaling of each channel, its offset and unit.
      {"vireo1", ead0, 1234.0000000000002, "mV =", 1.234, "V", dc, ok},
      {"vireo1", ead0, -1999, "mV*10 =", -0.1999, "V", dc, ok},
      {"vireo1", ea1, 30769, "mV*10 +32768 =", -0.1999, "V", dc, ok},
      {"vireo1", ea1, 33545, "mV +32768 =", 0.777, "V", dc, ok},
      {"vireo2", ea1, 33768, "V + 32768 =", 1000, "V", dc, ok},
      {"vireo1", ead0, 1.5, "V ", 1.5, "V", dc, ok},
      {"vireo1", ead1, 15, "10*V ", 1.5, "V", dc, ok},
      {"vireo1", ead0, 230.4, "mV alt", 0.2304, "V", ac, ok},
      {"vireo1", ead2, 123400, "\xB5V alt", 0.1234, "V", ac, ok},
      {"vireo1", ea0, 475,
       "\xB5"
       "A*10 =",
       4.75e-05, "A", dc, ok},
      {"vireo1", ea3, 32780,
       "\xB5"
       "A +32768",
       1.2e-05, "A", dc, ok},
      {"vireo1", ead0, 23.5,
       "\xB0"
       "C",
       23.5,
       "\xC2\xB0"
       "C",
       none, ok},
      {"vireo1", ead1, 1999,
       "\xB0"
       "F*10",
       199.9,
       "\xC2\xB0"
       "F",
       none, ok},
      {"vireo1", ead2, 296.65000000000003, "Kelvin", 296.65, "K", none, ok},
      {"vireo1", ead3, 35734, "Kelvin*10", 296.6, "K", none, ok},
      // Frequency: v is hertz already (a display of 0.500 kHz is 500), so
      // EAD0 and EA0 (v × 1000) are millihertz, EAD1 (v / 1000) kilohertz
      // and EA1 (v) hertz, whatever the texts say.
      {"vireo1", ead0, 500000, "Hz", 500, "Hz", none, ok},
      {"vireo1", ea0, 500000, "Hz", 500, "Hz", none, ok},
      {"vireo1", ead1, 0.5, "kHz", 500, "Hz", none, ok},
      {"vireo1", ea1, 500, "kHz", 500, "Hz", none, ok},
      {"vireo1", ead0, 1999000000, "Hz", 1999000, "Hz", none, ok},
      {"vireo1", ead1, 4.7, "ohms/10", 47000, kOhm, none, ok},
      {"vireo1", ea1, 4700, "ohms/10", 47000, kOhm, none, ok},
      {"vireo1", ead0, 1.5, "kOhms", 1500, kOhm, none, ok},
      {"vireo1", ead0, 4.7, "nF", 4.7e-9, "F", none, ok},
      {"vireo1", ead0, 470, "pF", 4.7e-10, "F", none, ok},
      // Texts that say no unit, or not this channel's: as they are.
      {"vireo1", ead0, 1234, "diode", 1234, "diode", none, unknown},
      {"vireo1", ead0, 23.5, "", 23.5, "", none, unknown},
      {"vireo1", ead1, 475,
       "\xB5"
       "A alt",
       475,
       "\xC2\xB5"
       "A alt",
       none, unknown},
      {"vireo1", ead0, 1.5, "V", 1.5, "V", none, unknown},
      {"vireo1", ead1, 1.5, "mV =", 1.5, "mV =", none, unknown},
      // Metex M-3850: base units already; the unit word and the mark.
      {"tansy1", ead0, -0.001234, " volts   ", -0.001234, "V", dc, ok},
      {"tansy2", ead0, 0.5, " amp\xE8res alt", 0.5, "A", ac, ok},
      {"tansy1", ead0, 1.25e-05, " amp\xE8res   ", 1.25e-05, "A", dc, ok},
      {"tansy1", ead0, 1500, " ohms   ", 1500, kOhm, none, ok},
      {"tansy1", ead0, 1200, " hertz   ", 1200, "Hz", none, ok},
      {"tansy1", ead0, 4.7e-09, " farads   ", 4.7e-09, "F", none, ok},
      {"tansy1", ead0, 230.4, " volts alt", 230.4, "V", ac, ok},
      {"tansy1", ead0, 12, "   ", 12, "", none, unknown},
      // MY77: EAD0 with the name of NEA0: the mark, the prefix, the unit.
      {"sorel1", ead0, 4.7500000000000001e-05, "    uA  ", 4.75e-05, "A", dc, ok},
      {"sorel1", ead0, 4.7e-09, "    nF  ", 4.7e-09, "F", none, ok},
      {"sorel1", ead0, 230.4, " alt  V  ", 230.4, "V", ac, ok},
      {"sorel1", ead0, -0.1234, "    mV  ", -0.1234, "V", dc, ok},
      {"sorel1", ead0, 2200000, "    MOhm", 2200000, kOhm, none, ok},
      {"sorel1", ead0, 1.2345, "    5V  ", 1.2345, "V", dc, ok},
      {"sorel2", ead0, 1500, "O    kOhm", 1500, kOhm, none, ok},
      {"sorel2", ead0, 12.34, "V     V  ", 12.34, "V", dc, ok},
      {"sorel2", ead0, 12.34, "    uA  ", 12.34, "uA", none, unknown},
      {"sorel1", ead0, 12, "    xxxx", 12, "xxxx", none, unknown},
      // No table: a library the command does not know by name.
      {"mymeter", ead0, 1.5, "volts", 1.5, "volts", none, unknown},
  };
  for (const Case& c : cases) {
    // The status handed in is kOk for every row, so an unknown unit in the result is Measure's own
    // finding. The name is passed twice, in the reading and as the text to take the unit from; the
    // two can differ when a double is named by its integer channel.
    const Measurement m =
        Measure(meters::UnitsOf(c.library), {c.channel, c.number, Status::kOk, c.name}, c.name);
    // Library, channel and name together identify the failing row, since many rows share a number
    // or a unit.
    const std::string what =
        std::string(c.library) + " " + Label(c.channel) + " \"" + c.name + "\"";
    // The comparison is exact on purpose: 1234.0000000000002 mV has to become the very double
    // written 1.234, so floating-point noise from the library or the scaling must be gone. A
    // tolerance would hide it.
    EXPECT_EQ(m.value, c.value) << what;
    EXPECT_EQ(m.unit, c.unit) << what;
    EXPECT_EQ(m.coupling, c.coupling) << what;
    EXPECT_EQ(m.status, c.status) << what;
  }
}

// The number and name would make a good 0.777 V if the status were ok. The status has to win,
// leaving neither a unit nor a text that could pass for a reading.
TEST(Units, AReadingWithoutAValueStaysSo) {
  for (const Status s :
       {Status::kNotAvailable, Status::kNoReading, Status::kInvalid, Status::kNoDevice}) {
    const Measurement m =
        Measure(meters::UnitsOf("vireo1"), {{Form::kDouble, 0}, 777, s, "mV ="}, "mV =");
    EXPECT_EQ(m.status, s);
    EXPECT_EQ(m.unit, "");
    EXPECT_EQ(MeasurementText(m), "");
  }
}

// For a library with this flag set, the name text of the integer channel gives the unit of the
// double. The MY77 rows above rely on it, with EAD0 carrying a name such as "    uA  ".
TEST(Units, TheMy77sDoubleIsNamedByItsIntegerName) {
  EXPECT_TRUE(meters::ByLibrary("sorel1")->unitFromIntegerName);
  EXPECT_FALSE(meters::ByLibrary("vireo1")->unitFromIntegerName);
  EXPECT_FALSE(meters::ByLibrary("tansy2")->unitFromIntegerName);
  // A library without a table gives a null pointer, not an empty table. Measure has to accept that
  // null, as the "mymeter" row shows: number and text pass through with an unknown unit.
  EXPECT_EQ(meters::UnitsOf("tansy3"), nullptr);
}

// The prefix normally leaves a number from 1 up to 1000: 0.777 V becomes 777 mV and 1000 V becomes
// 1 kV. At the ends of the range the number gives way instead, as in 0.1 pF and 1500 GΩ. Zero,
// temperatures and a bare number take no prefix.
TEST(Quantity, TheMetersDigitsWithAnSiPrefix) {
  const struct {
    double value;
    const char* unit;
    const char* text;
  } cases[] = {
      {4.75e-05, "A",
       "47.5 \xC2\xB5"
       "A"},
      {4.7e-09, "F", "4.7 nF"},
      {-0.001234, "V", "-1.234 mV"},
      {0.777, "V", "777 mV"},
      {1.234, "V", "1.234 V"},
      {1999000, "Hz", "1.999 MHz"},
      {1000, "V", "1 kV"},
      {47000, kOhm, "47 k\xCE\xA9"},
      {0.5, kOhm, "500 m\xCE\xA9"},
      {0, "V", "0 V"},
      {1e-13, "F", "0.1 pF"},
      {1.5e12, kOhm, "1500 G\xCE\xA9"},
      {123.4, "V", "123.4 V"},
      {0.1999, "V", "199.9 mV"},
      {23.5,
       "\xC2\xB0"
       "C",
       "23.5 \xC2\xB0"
       "C"},
      {296.65, "K", "296.65 K"},
      {1500,
       "\xC2\xB0"
       "F",
       "1500 \xC2\xB0"
       "F"},
      {1234, "", "1234"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithPrefix(c.value, c.unit), c.text) << c.value;
}

// The one list of units that take a prefix covers what the meters report:
// every unit of every library's table is in it, or a temperature.
TEST(Quantity, EveryUnitOfTheMetersTakesAPrefixOrIsATemperature) {
  // A temperature is shown as it is, since 1500 °F must not turn into 1.5 k°F. A new unit in a
  // meter's table has to join either this list or the prefixed ones.
  const std::vector<std::string_view> temperatures = {
      "\xC2\xB0"
      "C",
      "\xC2\xB0"
      "F",
      "K"};
  // Counts the table entries checked, repeats included, so that empty tables cannot let the loops
  // below pass without testing anything.
  std::size_t units = 0;
  for (const meters::Meter& meter : meters::All()) {
    for (const meters::UnitTable* table : meter.units) {
      // A meter's slot for a table may be empty, and there is then nothing to check.
      if (table == nullptr) continue;
      for (const meters::UnitName& name : table->names) {
        const std::string_view unit = name.unit;
        // A name may stand in a table without giving a unit, so it is neither prefixed nor a
        // temperature.
        if (unit.empty()) continue;
        ++units;
        // The inequality of two bools is an exclusive or: a unit in both groups fails just as one
        // in neither does.
        EXPECT_TRUE(TakesPrefix(unit) != (std::find(temperatures.begin(), temperatures.end(),
                                                    unit) != temperatures.end()))
            << meter.model << " " << name.name << ": " << unit;
      }
    }
  }
  EXPECT_GT(units, 20u);
  // The opposite direction: each unit in the published list must also be accepted by the function
  // that decides on prefixes.
  for (const std::string_view unit : PrefixedUnits()) EXPECT_TRUE(TakesPrefix(unit)) << unit;
}

TEST(Quantity, LinesForPeopleCsvAndJsonForScripts) {
  const Measurement volts{0.001234, "V", Coupling::kDc, Status::kOk};
  const Measurement diode{1234, "diode", Coupling::kNone, Status::kUnknownUnit};
  // The value is 0 here, yet no output below may show a 0, which would look like a measurement.
  const Measurement none{0, "", Coupling::kNone, Status::kNoReading};
  EXPECT_EQ(MeasurementLines({{"tansy1", {1.234, "V", Coupling::kDc, Status::kOk}}}),
            "tansy1  1.234 V DC  ok\n");
  // With several meters the columns are padded to the widest entry. "1.234 mV DC" has 11
  // characters, so "1234 diode" gets one extra space and the missing value 11, before the two that
  // separate the columns.
  EXPECT_EQ(MeasurementLines({{"tansy1", volts}, {"vireo1", diode}, {"vireo2", none}}),
            "tansy1  1.234 mV DC  ok\n"
            "vireo1  1234 diode   unknown unit\n"
            "vireo2               no reading\n");
  // The text starts with a comma because it continues a row already begun. It keeps the SI value,
  // 0.001234, where the line for people says 1.234 mV, and empty cells keep their commas so that
  // later columns stay in place.
  EXPECT_EQ(CsvMeasurement(volts), ",0.001234,V,DC,ok");
  EXPECT_EQ(CsvMeasurement(diode), ",1234,diode,,unknown unit");
  EXPECT_EQ(CsvMeasurement(none), ",,,,no reading");
  EXPECT_EQ(CsvMeasurement({1, "a,b", Coupling::kNone, Status::kUnknownUnit}),
            ",1,\"a,b\",,unknown unit");
  // The meter is filled in by hand, so the JSON can be made without opening a library or a device.
  RunMeter vireo;
  vireo.name = vireo.library = "vireo1";
  vireo.path = "/lib/vireo1.so";
  vireo.title = "TES2730 en Com1:";
  vireo.com = 1;
  vireo.device = "/dev/ttyS0";
  const std::string json = ReadingJson(vireo, {none, {}}, {}, false);
  EXPECT_NE(json.find("\"value\":null,\"unit\":null,\"coupling\":null,\"status\":\"no reading\","),
            std::string::npos)
      << json;
}

} // namespace
} // namespace ml::host
