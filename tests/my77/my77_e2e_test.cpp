// sorel1.so and sorel2.so, each loaded in a fresh process, against the MY77
// simulator streaming on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "sim/my77_sim.h"
#include "tests/host/command.h"
#include "tests/support/e2e.h"

namespace ml::test {
namespace {

using namespace std::chrono_literals;

// Mapped to the port a test does not expect to be used. Nothing exists at this path, so a library
// that took the wrong port would find no meter there and the value checks would fail.
constexpr const char* kNowhere = "/nonexistent/meterlink-test";

// The meter streams once the library has set the line at load; a whole frame
// takes about a tenth of a second. Polls until the value field converts, then
// gives the rest of the first frame time to arrive.
double WaitForReading(const host::Functions& f) {
  // The bound keeps a silent meter from hanging the test: after five seconds the result is still
  // -777.0, and the caller's comparison fails.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (f.EAD(0) == -777.0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // The value field can convert before the unit that follows it has arrived, so names read at once
  // might still hold fill characters. The pause is longer than one whole frame.
  std::this_thread::sleep_for(150ms);
  return f.EAD(0);
}

// The reading and the fault go into the simulator; the last four fields are what the library must
// answer. EA is the displayed number rounded, in the unit NEA names, while EAD is scaled to the
// base unit NEAD names: " 47.50u" with "A  " gives 48 in uA and 47.5e-6 in A.
struct Case {
  const char* name;
  const char* library;
  int com;
  sim::My77Reading reading;
  sim::My77Fault fault;
  int32_t ea;
  double ead;
  const char* nea;
  const char* nead;
};

// The three fault cases expect the same answers as an undisturbed 12.34 V. The sorel2 names differ
// from sorel1's: they start with the unit's first letter, and NEAD ends in the last digit, the
// prefix and that letter again, so "-123.4m" with "V  " gives "V    4mV". Names are compared
// exactly, padding spaces included.
const Case kCases[] = {
    {"sorel1_kilohms",
     "sorel1",
     1,
     {'R', ' ', " 1.500k", "Ohm"},
     sim::My77Fault::kNone,
     2,
     1500.0,
     "    kOhm",
     "    Ohm"},
    {"sorel1_ac_volts",
     "sorel1",
     1,
     {'V', 'A', "230.4  ", "V  "},
     sim::My77Fault::kNone,
     230,
     230.4,
     " alt  V  ",
     " alt V  "},
    {"sorel1_microamps",
     "sorel1",
     1,
     {'I', 'D', " 47.50u", "A  "},
     sim::My77Fault::kNone,
     48,
     47.5e-6,
     "    uA  ",
     "    A  "},
    {"sorel1_noise_first",
     "sorel1",
     1,
     {'V', 'D', " 12.34 ", "V  "},
     sim::My77Fault::kNoiseFirst,
     12,
     12.34,
     "     V  ",
     "    V  "},
    {"sorel1_too_long",
     "sorel1",
     1,
     {'V', 'D', " 12.34 ", "V  "},
     sim::My77Fault::kTooLong,
     12,
     12.34,
     "     V  ",
     "    V  "},
    {"sorel1_stray_nul",
     "sorel1",
     1,
     {'V', 'D', " 12.34 ", "V  "},
     sim::My77Fault::kStrayNul,
     12,
     12.34,
     "     V  ",
     "    V  "},
    {"sorel2_millivolts",
     "sorel2",
     2,
     {'V', 'D', "-123.4m", "V  "},
     sim::My77Fault::kNone,
     -123,
     -0.1234,
     "V    mV  ",
     "V    4mV"},
    {"sorel2_megohms",
     "sorel2",
     2,
     {'R', ' ', " 2.200M", "Ohm"},
     sim::My77Fault::kNone,
     2,
     2.2e6,
     "O    MOhm",
     "O    0MO"},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class My77Frames : public ::testing::TestWithParam<Case> {};

TEST_P(My77Frames, ValuesAndNamesOfTheStream) {
  const Case& c = GetParam();
  // Declared before the library, so it is destroyed after it and the device stays there for as
  // long as the library is loaded.
  sim::My77Simulator meter;
  meter.SetReading(c.reading);
  meter.SetFault(c.fault);
  // The ports must be mapped before Load, because the library sets its line while loading.
  MapPort(c.com, meter.DevicePath());
  MapPort(c.com == 1 ? 2 : 1, kNowhere);
  auto library = Load(c.library);
  ASSERT_TRUE(library->ok());
  const host::Functions& f = library->functions();
  // This comes first because it waits for a whole frame; the checks below read at once and rely on
  // that wait.
  EXPECT_DOUBLE_EQ(WaitForReading(f), c.ead);
  EXPECT_EQ(f.EA(0), c.ea);
  EXPECT_STREQ(f.NEA(0), c.nea);
  EXPECT_STREQ(f.NEAD(0), c.nead);
  // The meter has only channel 0. Any other channel must give an empty name and -777, even while
  // readings arrive.
  EXPECT_STREQ(f.NEA(1), "");
  EXPECT_EQ(f.EA(1), -777);
  EXPECT_TRUE(meter.LineReady());
  EXPECT_EQ(meter.Received(), ""); // the driver never sends
}

// The case name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(All, My77Frames, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct Quiet {
  const char* library;
  int com;
  const char* nea;
  const char* nead;
};

void PrintTo(const Quiet& q, std::ostream* out) { *out << q.library; }

class My77Quiet : public ::testing::TestWithParam<Quiet> {};

TEST_P(My77Quiet, NamesRightAfterLoadWithNothingReceived) {
  const Quiet& q = GetParam();
  sim::My77Simulator meter;
  meter.SetSequence({}); // a meter that sends nothing
  MapPort(q.com, meter.DevicePath());
  auto library = Load(q.library);
  ASSERT_TRUE(library->ok());
  const host::Functions& f = library->functions();
  // Read without waiting: the x's are the fill of a frame buffer that has received nothing. The
  // sorel2 names carry one more x in front, where the unit's first letter would stand.
  EXPECT_STREQ(f.NEA(0), q.nea);
  EXPECT_STREQ(f.NEAD(0), q.nead);
  EXPECT_EQ(f.EA(0), -777);
  EXPECT_EQ(f.EAD(0), -777.0);
  EXPECT_TRUE(meter.LineReady()); // the library did set the line at load
  EXPECT_EQ(meter.Received(), "");
}

INSTANTIATE_TEST_SUITE_P(All, My77Quiet,
                         ::testing::Values(Quiet{"sorel1", 1, "    xxxx", "    xxx"},
                                           Quiet{"sorel2", 2, "x    xxxx", "x    xxx"}),
                         [](const auto& param) { return std::string(param.param.library); });

struct Stopping {
  const char* library;
  int com;
};

void PrintTo(const Stopping& s, std::ostream* out) { *out << s.library; }

class My77Stops : public ::testing::TestWithParam<Stopping> {};

// Seconds from now until EA(0) reads as not available, or -1 when it still
// reads after a generous bound.
double SecondsUntilNotAvailable(const host::Functions& f) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f.EA(0) == -777) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

TEST_P(My77Stops, ReadingsGoNotAvailableAndNamesStay) {
  const Stopping& s = GetParam();
  sim::My77Simulator meter;
  meter.SetReading({'V', 'D', " 12.34 ", "V  "});
  MapPort(s.com, meter.DevicePath());
  auto library = Load(s.library);
  ASSERT_TRUE(library->ok());
  const host::Functions& f = library->functions();
  // Must be fatal: without a first reading, EA would already be -777 and the time measured below
  // would mean nothing.
  ASSERT_DOUBLE_EQ(WaitForReading(f), 12.34);
  // Copied into strings, so the later comparison is of the text as it was now, whatever the
  // library does with its own buffer.
  const std::string nea = f.NEA(0);
  const std::string nead = f.NEAD(0);

  meter.Stop(); // switched off, its cable still in the port
  const double seconds = SecondsUntilNotAvailable(f);
  ASSERT_GT(seconds, 0) << "the last frame still reads as a reading";
  // The frame's age counts from its arrival, a little before Stop, so the measured time can fall
  // short of three seconds; the bound leaves room for that.
  EXPECT_GT(seconds, 2.0); // not before the frame is three seconds old
  EXPECT_EQ(f.EAD(0), -777.0);
  EXPECT_EQ(f.NEA(0), nea);
  EXPECT_EQ(f.NEAD(0), nead);
}

INSTANTIATE_TEST_SUITE_P(All, My77Stops,
                         ::testing::Values(Stopping{"sorel1", 1}, Stopping{"sorel2", 2}),
                         [](const auto& param) { return std::string(param.param.library); });

TEST(My77EndToEnd, LogShowsNotAvailableSoonAfterTheMeterStops) {
  sim::My77Simulator meter;
  meter.SetReading({'V', 'D', " 12.34 ", "V  "});
  Running log({"log", "sorel1", "--port", meter.DevicePath(), "--interval", "0.2"});
  ASSERT_EQ(log.ReadLine().rfind("time,seconds,", 0), 0u);
  std::string line;
  // Rows written before the first frame are not ok yet, so up to 50 are skipped, about ten seconds
  // at this interval.
  for (int i = 0; i < 50 && line.find(",ok") == std::string::npos; ++i) line = log.ReadLine();
  ASSERT_NE(line.find(",12.34,V,DC,ok"), std::string::npos) << line;

  meter.Stop();
  const auto stopped = std::chrono::steady_clock::now();
  bool notAvailable = false;
  while (!notAvailable && std::chrono::steady_clock::now() - stopped < 20s) {
    line = log.ReadLine();
    // An empty line ends the loop, so a command that no longer prints fails the check below
    // instead of spinning here.
    if (line.empty()) break;
    notAvailable = line.find(",not available") != std::string::npos;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  EXPECT_TRUE(notAvailable) << "last row: " << line;
  EXPECT_LT(seconds, 10.0);
  // An interrupt is the normal way to end the log, and it must still exit with 0.
  log.Signal(SIGINT);
  const Result r = log.Wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Read as fast as a host may, so that many drains end inside a frame: every
// value read is one the ramp sent (1.00 to 2.00 V in steps of 0.05), never
// one made of two frames, also when frames are cut short.
class My77Ramp : public ::testing::TestWithParam<const char*> {};

TEST_P(My77Ramp, EveryValueIsOneTheMeterSent) {
  const std::unique_ptr<sim::Simulator> meter = sim::StartMy77(GetParam(), {});
  MapPort(1, meter->DevicePath());
  MapPort(2, kNowhere);
  auto library = Load("sorel1");
  ASSERT_TRUE(library->ok());
  const host::Functions& f = library->functions();
  int readings = 0;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    const double v = f.EAD(0);
    std::this_thread::sleep_for(3ms);
    if (v == -777.0) continue; // before the first frame
    ++readings;
    // A sent value lies a whole number of steps above 1.00: 1.35 gives 7, while a mixed 1.37 would
    // give 7.4 and fail. The tolerance absorbs floating-point error only.
    const double step = (v - 1.0) / 0.05;
    EXPECT_TRUE(v >= 1.0 && v <= 2.0 && std::abs(step - std::round(step)) < 1e-6) << v;
    const std::string name = f.NEA(0);
    EXPECT_EQ(name, "     V  ") << v;
  }
  // Without this the test would pass when every read was skipped as not available.
  EXPECT_GT(readings, 100);
}

INSTANTIATE_TEST_SUITE_P(All, My77Ramp, ::testing::Values("ramp", "cut-short"),
                         [](const auto& param) {
                           // The hyphen is not allowed in a test name, so "cut-short" becomes
                           // "cutshort".
                           std::string name = param.param;
                           std::erase(name, '-');
                           return name;
                         });

TEST(My77EndToEnd, Com2BuildIsDeafToAMeterOnCom1) {
  sim::My77Simulator meter;
  MapPort(1, meter.DevicePath());
  MapPort(2, kNowhere);
  auto library = Load("sorel2");
  ASSERT_TRUE(library->ok());
  const host::Functions& f = library->functions();
  // Time for about three frames, enough for one to show up if the library were listening on COM1.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.EA(0), -777);
  EXPECT_EQ(f.EAD(0), -777.0);
  EXPECT_STREQ(f.NEA(0), "x    xxxx");
  EXPECT_FALSE(meter.LineReady()); // nobody set COM1's line, so it never spoke
}

TEST(My77EndToEnd, LibrariesCarryNoWayToSend) {
  for (const char* name : {"sorel1", "sorel2"}) {
    const std::string command = "nm -C " + LibraryPath(name);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    // A symbol longer than the buffer arrives in pieces, which the appending joins again before
    // the search.
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) symbols += line;
    ASSERT_EQ(pclose(pipe), 0);
    // Finding the read function shows that the listing does hold the serial symbols; only then
    // does the absence of the write function prove anything.
    EXPECT_NE(symbols.find("ml::serial::SerialRead("), std::string::npos) << name;
    EXPECT_EQ(symbols.find("ml::serial::SerialWrite("), std::string::npos) << name;
  }
}

} // namespace
} // namespace ml::test
