// The table of each meter's facts against the drivers' own constants and the
// simulators: the table is what the command and the simulators read, the
// constants are what the libraries do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/m3850/m3850.h"
#include "drivers/my77/my77.h"
#include "drivers/tes2730/acquire.h"
#include "drivers/tes2730/report.h"
#include "meters/meters.h"
#include "meters/units.h"
#include "sim/simulator.h"

namespace ml::meters {
namespace {

struct DriverLine {
  const char* simulator;
  long baud;
  int dataBits;
  char parity;
  int stopBits;
};

TEST(Meters, LineSettingsAreTheDrivers) {
  const DriverLine cases[] = {
      {"m3850", m3850::kBaud, m3850::kDataBits, m3850::kParity, m3850::kStopBits},
      {"my77", my77::kBaud, my77::kDataBits, my77::kParity, my77::kStopBits},
      {"tes2730", tes2730::kBaud, tes2730::kDataBits, tes2730::kParity, tes2730::kStopBits},
  };
  for (const DriverLine& c : cases) {
    const Meter* m = BySimulator(c.simulator);
    ASSERT_NE(m, nullptr) << c.simulator;
    EXPECT_EQ(m->line.baud, static_cast<uint32_t>(c.baud)) << c.simulator;
    EXPECT_EQ(m->line.dataBits, c.dataBits) << c.simulator;
    EXPECT_EQ(m->line.parity, std::tolower(static_cast<unsigned char>(c.parity))) << c.simulator;
    EXPECT_EQ(m->line.stopBits, c.stopBits) << c.simulator;
    // The simulator serves the same line.
    const sim::Line line = sim::MeterLine(c.simulator);
    EXPECT_EQ(line.baud, static_cast<uint32_t>(c.baud)) << c.simulator;
    EXPECT_EQ(line.stopBits, c.stopBits) << c.simulator;
  }
}

TEST(Meters, ChannelsAndSilenceAreTheDrivers) {
  const Meter* tes = BySimulator("tes2730");
  ASSERT_NE(tes, nullptr);
  EXPECT_EQ(tes->doubleChannels, tes2730::kEadChannels);
  EXPECT_EQ(tes->integerChannels, tes2730::kEaChannels);
  EXPECT_TRUE(tes->answers777);
  EXPECT_EQ(tes2730::kNoReadingDouble, 777.0);
  // The MY77's names before its first frame are made of what its frame
  // buffer starts as.
  const Meter* my77 = BySimulator("my77");
  ASSERT_NE(my77, nullptr);
  const my77::State fresh{};
  for (char c : fresh.My77Frame) EXPECT_EQ(c, my77->unheardFill);
}

TEST(Meters, EveryMeterHasItsSimulatorAndItsLibraries) {
  std::vector<std::string> names;
  for (const Meter& m : All()) {
    names.emplace_back(m.simulator);
    int com = 0;
    for (int port : {1, 2}) {
      const std::string library = m.libraryPrefix + std::to_string(port);
      EXPECT_EQ(ByLibrary(library, &com), &m) << library;
      EXPECT_EQ(com, port);
    }
  }
  EXPECT_EQ(names, sim::Meters());
  for (const char* other : {"tansy", "tansy3", "tansy12", "vireo0", "m3850", ""}) {
    EXPECT_EQ(ByLibrary(other), nullptr) << other;
  }
}

// Every name text the TES2730 driver writes, in every mode and channel,
// is in the meter's unit table, but for those left out on purpose, whose
// readings then have no unit: "diode", which states none, and EAD1's
// "µA alt", which names two scalings (v × 1000 in the 20 mA range, v × 10
// in the 200 µA range).
template <typename Row, std::size_t Channels>
std::vector<std::string> MissingNames(const Row* rows, std::size_t count, Form form) {
  std::vector<std::string> missing;
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t c = 0; c < Channels; ++c) {
      const char* name = rows[r].channel[c].name;
      if (name == nullptr) continue;
      // As the library returns it: at most the slot's characters.
      const std::string text(name, strnlen(name, tes2730::kChannelNameSize - 1));
      if (FindUnit(kTes2730Units, form, static_cast<int16_t>(c), text) == nullptr) {
        missing.push_back(std::string(FunctionName(form)) + std::to_string(c) + " " + text);
      }
    }
  }
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return missing;
}

TEST(Meters, TheTes2730sNameTextsAreInItsUnitTable) {
  EXPECT_THAT((MissingNames<tes2730::IntegerRow, tes2730::kEaChannels>(
                  tes2730::kIntegerTable, tes2730::kIntegerRows, Form::kInteger)),
              ::testing::ElementsAre("EA0 diode"));
  EXPECT_THAT((MissingNames<tes2730::DoubleRow, tes2730::kEadChannels>(
                  tes2730::kDoubleTable, tes2730::kDoubleRows, Form::kDouble)),
              ::testing::ElementsAre("EAD0 diode",
                                     "EAD1 \xB5"
                                     "A alt"));
}

// The output of a shell command line.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The lists outside the command (the bash completion, the Makefile) name
// the libraries, their meters and their channels as the table does.
TEST(Meters, TheCompletionAndTheMakefileListTheTablesLibraries) {
  const std::string source = ML_SOURCE_DIR;
  std::string libraries;
  std::string expected;
  for (const Meter& m : All()) {
    for (const std::string& library : LibraryNames(m)) {
      libraries += (libraries.empty() ? "" : " ") + library;
      expected += library + " " + m.simulator + ":";
      for (const Form form : {Form::kDouble, Form::kInteger}) {
        const int16_t count = form == Form::kDouble ? m.doubleChannels : m.integerChannels;
        for (int16_t i = 0; i < count; ++i) {
          expected += std::string(" ") + FunctionName(form) + std::to_string(i);
        }
      }
      expected += " all\n";
    }
  }
  EXPECT_EQ(Shell("bash -c 'source " + source +
                  "/completion/meterlink.bash; echo \"$_meterlink_libraries\"; "
                  "for l in $_meterlink_libraries; do echo \"$l $(_meterlink_meter $l):\" "
                  "$(_meterlink_channels $l); done'"),
            libraries + "\n" + expected);
  EXPECT_EQ(Shell("sed -n 's/^LIBRARIES := //p' " + source + "/Makefile"), libraries + "\n");
}

TEST(Meters, LineText) {
  EXPECT_EQ(LineText({1200, 7, 'n', 2}), "1200 baud, 7 data bits, no parity, 2 stop bits");
  EXPECT_EQ(LineText({9600, 8, 'e', 1}), "9600 baud, 8 data bits, even parity, 1 stop bit");
}

} // namespace
} // namespace ml::meters
