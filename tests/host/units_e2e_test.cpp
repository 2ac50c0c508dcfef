// The meters' measurements through the command, against the simulators:
// one line each for people, the same unit for the same quantity whatever
// the meter, the SI value in the CSV, a TES2730 display of 777, and what is
// said of a meter that never answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/host/command.h"

namespace ml::test {
namespace {

using ::testing::HasSubstr;

TEST(Measurement, ReadShowsOneLineWithTheMetersDigitsAndAnSiPrefix) {
  const struct {
    const char* library;
    const char* scenario;
    const char* line;
  } cases[] = {
      {"tansy1", "microamps", "tansy1  12.5 \u00b5A DC  ok"},
      {"tansy1", "nanofarads", "tansy1  4.7 nF  ok"},
      {"tansy1", "kilohertz", "tansy1  1.2 kHz  ok"},
      {"tansy2", "megohms", "tansy2  2.2 M\u03a9  ok"},
      {"sorel1", "nanofarads", "sorel1  4.7 nF  ok"},
      {"sorel2", "kilohms", "sorel2  1.5 k\u03a9  ok"},
      {"sorel1", "millivolts", "sorel1  -123.4 mV DC  ok"},
      {"vireo1", "kilohms", "vireo1  47 k\u03a9  ok"},
      {"vireo2", "hertz", "vireo2  500 Hz  ok"},
      {"vireo1", "megahertz", "vireo1  1.999 MHz  ok"},
      {"vireo1", "milliamps", "vireo1  125 mA DC  ok"},
      // A volt AC is one quantity on every meter.
      {"tansy1", "ac-volts", "tansy1  230.4 V AC  ok"},
      {"sorel1", "ac-volts", "sorel1  230.4 V AC  ok"},
      {"vireo1", "ac-volts", "vireo1  230 V AC  ok"},
      // No value: the status alone.
      {"sorel1", "overload", "sorel1  not available"},
      // An overloaded Metex shows OL: no number, never a short circuit's 0.
      {"tansy1", "overload", "tansy1  not available"},
      {"vireo1", "held", "vireo1  no reading"},
      // A mode no table names: the number as it is.
      {"vireo2", "code-67", "vireo2  23.5  unknown unit"},
      // A mode that changes at every poll: no unit is its own, not even the
      // first reading's, and the meter did answer.
      {"vireo1", "mode-change", "vireo1  changing"},
  };
  for (const auto& c : cases) {
    const Result r = Meterlink({"read", c.library, std::string("--simulate=") + c.scenario});
    ASSERT_EQ(r.exitCode, 0) << c.library << " " << c.scenario << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.line) + "\n") << c.scenario;
    const std::string line = c.line;
    const bool silent = line.ends_with("not available") || line.ends_with("no reading");
    if (!silent) {
      EXPECT_EQ(r.err, "") << c.scenario;
    }
  }
}

// sorel2's build shows nF and µA but gives no number for them: said at the
// reading, with the library that reads them, in read and in log alike.
TEST(Measurement, AUnitTheBuildCannotReadNamesTheLibraryThatCan) {
  for (const auto& [scenario, unit] : {std::pair{"nanofarads", "nF"}, {"microamps", "\u00b5A"}}) {
    const Result r = Meterlink({"read", "sorel2", std::string("--simulate=") + scenario});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "sorel2  not available\n");
    EXPECT_EQ(r.err, std::string("meterlink: sorel2 cannot read ") + unit + "; sorel1 can\n");
  }
  const Result log =
      Meterlink({"log", "sorel2", "--simulate=nanofarads", "-i", "0.2", "-n", "3", "-o", "-"});
  ASSERT_EQ(log.exitCode, 0) << log.err;
  EXPECT_EQ(log.err, "meterlink: sorel2 cannot read nF; sorel1 can\n");
  // An overload has no number in either build: nothing to say.
  EXPECT_EQ(Meterlink({"read", "sorel1", "--simulate=overload"}).err, "");
}

TEST(Measurement, CsvHoldsTheSiValueExactly) {
  const Result r =
      Meterlink({"log", "sorel1", "--simulate=microamps", "--interval", "0.2", "--count", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], "time,seconds,value,unit,coupling,status");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> row = SplitCsv(lines[i]);
    ASSERT_EQ(row.size(), 6u) << lines[i];
    // 47.50 µA on the display: not the library's 4.7499999999999996e-05.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 2, row.end()),
              (std::vector<std::string>{"4.75e-05", "A", "DC", "ok"}));
    EXPECT_EQ(std::stod(row[2]), 47.5e-6);
  }
}

// The CSV rows of a log, without the header.
std::vector<std::string> Rows(const Result& r) {
  std::vector<std::string> rows = Lines(r.out);
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// A Metex whose replies end in CR LF reads every reply whole; one that shows
// OL logs no number and no ok row, and did answer.
TEST(Measurement, AMetexEndingItsRepliesInCrLfOrShowingOl) {
  const Result crlf = Meterlink({"log", "tansy2", "--simulate=crlf", "-n", "10", "-i", "0.2"});
  ASSERT_EQ(crlf.exitCode, 0) << crlf.err;
  const std::vector<std::string> rows = Rows(crlf);
  ASSERT_EQ(rows.size(), 10u) << crlf.out;
  int good = 0;
  for (const std::string& row : rows) {
    if (row.ends_with(",1.234,V,DC,ok")) {
      ++good;
    } else {
      EXPECT_FALSE(row.ends_with(",ok")) << row;
    }
  }
  EXPECT_GE(good, 8) << crlf.out;

  const Result ol = Meterlink({"log", "tansy1", "--simulate=overload", "-n", "3", "-i", "0.2"});
  ASSERT_EQ(ol.exitCode, 0) << ol.err;
  for (const std::string& row : Rows(ol)) {
    EXPECT_TRUE(row.ends_with(",,,,not available")) << row;
  }
  EXPECT_EQ(Rows(ol).size(), 3u) << ol.out;
  EXPECT_EQ(ol.err, ""); // it answered, showing no number
}

TEST(Measurement, ATes2730DisplayOf777IsAReading) {
  // 0.777 V in the 2 V range: channel 0 gives 777 (mV), as it does for no
  // reading at all.
  const Result line = Meterlink({"read", "vireo1", "--simulate=volts-777"});
  ASSERT_EQ(line.exitCode, 0) << line.err;
  EXPECT_EQ(line.out, "vireo1  777 mV DC  ok\n");
  EXPECT_EQ(line.err, "") << "it answered";

  const Result log = Meterlink({"log", "vireo1", "--simulate=volts-777", "--interval", "0.1",
                                "--count", "3", "--channel", "all"});
  ASSERT_EQ(log.exitCode, 0) << log.err;
  EXPECT_EQ(log.err, "");
  const std::vector<std::string> lines = Lines(log.out);
  ASSERT_EQ(lines.size(), 4u) << log.out;
  EXPECT_EQ(lines[0],
            "time,seconds,value,unit,coupling,status,EAD0,EAD0 name,EAD0 status,EA0,EA0 name,EA0 "
            "status,EA1,EA1 name,EA1 status");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> row = SplitCsv(lines[i]);
    EXPECT_EQ(std::vector<std::string>(row.begin() + 2, row.end()),
              (std::vector<std::string>{"0.777", "V", "DC", "ok", "777", "mV =", "ok", "777",
                                        "mV =", "ok", "33545", "mV +32768 =", "ok"}));
  }

  // A silent one still has no reading, and is said never to have answered.
  const Result silent =
      Meterlink({"log", "vireo1", "--simulate=silent", "--interval", "0.1", "--count", "2"});
  ASSERT_EQ(silent.exitCode, 0) << silent.err;
  for (const std::string& l : Lines(silent.out)) {
    if (l.starts_with("time,")) continue;
    EXPECT_THAT(l, ::testing::EndsWith(",,,,no reading"));
  }
  EXPECT_THAT(silent.err, HasSubstr("vireo1 on /dev/pts/"));
  EXPECT_THAT(silent.err, HasSubstr(" never answered"));
}

TEST(Measurement, AMeterThatNeverAnsweredMayBeAnotherMeter) {
  // An MY77 library on a Metex M-3850's port hears nothing: the Metex
  // speaks only when asked.
  auto metex = sim::StartSimulator("m3850", "volts");
  ASSERT_NE(metex, nullptr);
  const Result r = Meterlink({"read", "sorel1", "--port", metex->DevicePath()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "sorel1  not available\n");
  EXPECT_EQ(r.err, "meterlink: sorel1 on " + metex->DevicePath() +
                       " never answered: check that the meter is on, that its serial output is "
                       "switched on, and the cable; it may also be another meter: tansy1/tansy2 "
                       "read the Metex M-3850, sorel1/sorel2 the MY77, vireo1/vireo2 the "
                       "TES2730\n");

  // On the port's default device, which nobody chose, the port comes first.
  const Result unset = Meterlink({"read", "sorel1"});
  if (unset.exitCode != 0 || unset.out != "sorel1  not available\n") {
    std::cout << "not run: COM1's default device is not a silent serial port here: " << unset.err;
  } else {
    EXPECT_THAT(unset.err, HasSubstr("sorel1 on /dev/ttyS0, COM1's default device, never "
                                     "answered: name the meter's device with --port DEVICE"));
  }

  // A TES2730 with its display held reads as a silent one: said too.
  const Result held = Meterlink({"read", "vireo1", "--simulate=held"});
  ASSERT_EQ(held.exitCode, 0) << held.err;
  EXPECT_THAT(held.err, HasSubstr("that its serial output is switched on, that its display is "
                                  "not held, and the cable;"));
}

} // namespace
} // namespace ml::test
