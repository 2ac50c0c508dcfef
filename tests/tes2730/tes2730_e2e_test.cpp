// vireo1 and vireo2 loaded as a host loads them, reading the simulated
// TES2730 on a pseudo-terminal.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sim/tes2730_sim.h"
#include "tests/support/e2e.h"

namespace ml::test {
namespace {

using Clock = std::chrono::steady_clock;

#define DEG "\xB0"

// A path with no device behind it, for a port that must not lead to a meter.
constexpr char kNowhere[] = "/nonexistent/meterlink-test";

struct Build {
  const char* library;
  int port;      // the port it reads
  int otherPort; // the other build's port
};

// GoogleTest finds this through the namespace of Build and uses it in its messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const Build& build, std::ostream* out) { *out << build.library; }

// Every TEST_P of this fixture runs once for each build, with the two ports swapped.
class Vireo : public ::testing::TestWithParam<Build> {};

TEST_P(Vireo, ReadsEveryChannel) {
  sim::Tes2730Simulator meter;
  meter.SetReading({66, 1234, 2}); // 12.34 degrees C
  MapPort(GetParam().port, meter.DevicePath());
  MapPort(GetParam().otherPort, kNowhere);
  auto library = Load(GetParam().library);
  const host::Functions& f = library->functions();

  // Channel 0 takes the reading and fills the names; the calls for channels 1 to 4 only read them
  // back.
  EXPECT_STREQ(f.NEA(0), DEG "C");
  EXPECT_STREQ(f.NEA(1), DEG "C +32768");
  EXPECT_STREQ(f.NEA(2), DEG "C*10");
  EXPECT_STREQ(f.NEA(3), DEG "C*10 +32768");
  EXPECT_STREQ(f.NEA(4), "Kelvin");
  EXPECT_STREQ(f.NEAD(0), DEG "C");
  EXPECT_STREQ(f.NEAD(1), DEG "C*10");
  EXPECT_STREQ(f.NEAD(2), "Kelvin");
  EXPECT_STREQ(f.NEAD(3), "Kelvin*10");

  // From 12.34: 12, ten times it 123, and in kelvins 12.34 + 273.15 = 285.49, so 285.
  const int32_t ea[] = {12, 12 + 32768, 123, 123 + 32768, 285};
  for (int16_t k = 0; k < 5; ++k) EXPECT_EQ(f.EA(k), ea[k]) << k;
  // The last channel is rounded and offset although it is a double: 2854.9 becomes 2855, and then
  // 35623.
  const double ead[] = {12.34, 123.4, 285.49, 2855 + 32768};
  for (int16_t k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(f.EAD(k), ead[k]) << k;
  EXPECT_EQ(f.EA(5), 777);
  EXPECT_EQ(f.EAD(4), -777.0);
  // One poll per reading call on a served channel: 2 names and 9 values.
  EXPECT_EQ(meter.Received(), std::string(11, ' '));
}

TEST_P(Vireo, SilentMeterGivesNoReadingAfterTheTimeOut) {
  sim::Tes2730Simulator meter;
  meter.SetFault(sim::Tes2730Fault::kSilent);
  MapPort(GetParam().port, meter.DevicePath());
  MapPort(GetParam().otherPort, kNowhere);
  auto library = Load(GetParam().library);
  const auto start = Clock::now();
  const std::clock_t cpu = std::clock();
  EXPECT_EQ(library->functions().EA(0), 777);
  const auto took = Clock::now() - start;
  // The lower bound is a little under the driver's 0.8 s wait, and the upper one leaves plenty of
  // room for a busy machine.
  EXPECT_GE(took, std::chrono::milliseconds(790));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  // The wait sleeps between looks at the port rather than spinning.
  EXPECT_LT(static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, 0.4);
  // A single poll, so the driver does not ask again after a time-out.
  EXPECT_EQ(meter.Received(), " ");
}

// The meter is on the port this build does not read, and it must receive no poll and see no line
// set-up: a build whose own port is missing does not try the other one.
TEST_P(Vireo, DeafToAMeterOnTheOtherPort) {
  sim::Tes2730Simulator meter;
  MapPort(GetParam().otherPort, meter.DevicePath());
  MapPort(GetParam().port, kNowhere);
  auto library = Load(GetParam().library);
  EXPECT_EQ(library->functions().EA(0), 777);
  EXPECT_EQ(meter.Received(), "");
  EXPECT_FALSE(meter.LineReady()); // nobody set its line up
}

// The last argument names each run after its library, so a test appears as
// Builds/Vireo.ReadsEveryChannel/vireo1.
INSTANTIATE_TEST_SUITE_P(Builds, Vireo,
                         ::testing::Values(Build{"vireo1", 1, 2}, Build{"vireo2", 2, 1}),
                         [](const auto& param) { return std::string(param.param.library); });

struct Scenario {
  const char* name;
  std::vector<int32_t> ea0; // EA(0) of successive calls
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class Scenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(Scenarios, ReadThroughVireo1) {
  auto meter = sim::StartSimulator("tes2730", GetParam().name);
  ASSERT_NE(meter, nullptr);
  MapPort(1, meter->DevicePath());
  auto library = Load("vireo1");
  // The library stays loaded across the calls, so bytes left over from one answer are still
  // waiting when the next call starts. That is why "long" and "junk" are read three times.
  for (std::size_t i = 0; i < GetParam().ea0.size(); ++i) {
    EXPECT_EQ(library->functions().EA(0), GetParam().ea0[i]) << "call " << i;
  }
}

// Code 1 (2 V range) reads in millivolts on channel 0.
const Scenario kScenarios[] = {
    {"volts", {1234, 1234}},
    {"ramp", {0, 100, 200, 300}},
    {"mode-change", {1234, 47000, 24, 230, 1234}},
    {"short", {777}},
    {"late", {777}},
    {"long", {1234, 1234, 1234}}, // the extra bytes go at the next reset
    {"junk", {1234, 1234, 1234}}, // and so does what waits before a poll
    {"held", {777}},
    {"code-7", {777}},
};

INSTANTIATE_TEST_SUITE_P(Tes2730, Scenarios, ::testing::ValuesIn(kScenarios),
                         [](const auto& param) {
                           // Parameter names may not contain a hyphen, so "mode-change" becomes
                           // mode_change.
                           std::string name = param.param.name;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(VireoCode67, DoubleChannelZeroOnly) {
  auto meter = sim::StartSimulator("tes2730", "code-67");
  MapPort(1, meter->DevicePath());
  auto library = Load("vireo1");
  const host::Functions& f = library->functions();
  EXPECT_DOUBLE_EQ(f.EAD(0), 23.5);
  // 777 and not -777: the channel exists but has no value in this mode.
  EXPECT_EQ(f.EAD(1), 777.0);
  EXPECT_EQ(f.EA(0), 777);
  EXPECT_STREQ(f.NEAD(0), "");
}

// Skips the "." and ".." entries. The descriptor that opendir itself uses is counted each time,
// which cancels out when two counts are compared.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// The second field of statm is the resident size in pages, so 1000 pages of 4096 bytes give 4000.
// A file that cannot be read gives 0.
long ResidentKilobytes() {
  long pages = 0;
  long resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  if (statm != nullptr) std::fclose(statm);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(VireoRobustness, AThousandAcquisitionsLeakNothing) {
  sim::Tes2730Simulator meter(sim::Options{.paced = false});
  meter.SetReading({1, 1234, 3});
  MapPort(1, meter.DevicePath());
  auto library = Load("vireo1");
  const host::Functions& f = library->functions();
  // Some calls go first, so that whatever is allocated once on early use is already part of the
  // figures taken next.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(f.EA(0), 1234);
  const int descriptors = OpenDescriptors();
  const long resident = ResidentKilobytes();
  int good = 0;
  for (int i = 0; i < 1000; ++i) good += f.EA(0) == 1234;
  EXPECT_EQ(good, 1000);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Resident memory varies a little without any leak, so growth is allowed up to 4096 KB, about 4
  // KB for each call.
  EXPECT_LT(ResidentKilobytes() - resident, 4096);
}

TEST(VireoRobustness, VanishedPortReadsAgainWhenTheDeviceIsBack) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("meterlink-vanish-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path link = dir / "com1";
  auto first = std::make_unique<sim::Tes2730Simulator>(sim::Options{.paced = false});
  first->SetReading({1, 1234, 3});
  fs::create_symlink(first->DevicePath(), link);
  // The port is mapped to the link and not to the device, so the name can later lead to another
  // device without mapping it again.
  MapPort(1, link.string());
  auto library = Load("vireo1");
  const host::Functions& f = library->functions();
  EXPECT_EQ(f.EA(0), 1234);

  // The adapter is pulled: its device goes, and the name with it.
  first.reset();
  fs::remove(link);
  EXPECT_EQ(f.EA(0), 777);
  EXPECT_EQ(f.EA(0), 777);

  // Plugged in again, as another device under the same name.
  sim::Tes2730Simulator second(sim::Options{.paced = false});
  // A different display from the first meter's, so 567 can only come from the new device and not
  // from an old reading.
  second.SetReading({1, 567, 3});
  fs::create_symlink(second.DevicePath(), link);
  // The library was not reloaded, so it has to open the port by its name again to reach the new
  // device.
  EXPECT_EQ(f.EA(0), 567);
  fs::remove_all(dir);
}

TEST(VireoRobustness, HungUpDeviceGivesNoReadingAndNoSpin) {
  // The device stays named but its other side is gone.
  auto meter = std::make_unique<sim::Tes2730Simulator>(sim::Options{.paced = false});
  MapPort(1, meter->DevicePath());
  auto library = Load("vireo1");
  const host::Functions& f = library->functions();
  // One good reading comes first, so the failure after the reset is due to the lost meter and not
  // to a port that never worked.
  EXPECT_EQ(f.EA(0), 1234);
  meter.reset();
  const std::clock_t cpu = std::clock();
  EXPECT_EQ(f.EA(0), 777);
  // Waiting sleeps in the kernel: far less processor time than the 0.8 s.
  EXPECT_LT(static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC, 0.4);
}

#undef DEG

} // namespace
} // namespace ml::test
