// The table of each meter's facts against the drivers' own constants and the
// simulators: the table is what the command and the simulators read, the
// constants are what the libraries do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "drivers/m3850/m3850.h"
#include "drivers/my77/my77.h"
#include "drivers/tes2730/acquire.h"
#include "drivers/tes2730/report.h"
#include "meters/meters.h"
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

TEST(Meters, LineText) {
  EXPECT_EQ(LineText({1200, 7, 'n', 2}), "1200 baud, 7 data bits, no parity, 2 stop bits");
  EXPECT_EQ(LineText({9600, 8, 'e', 1}), "9600 baud, 8 data bits, even parity, 1 stop bit");
}

} // namespace
} // namespace ml::meters
