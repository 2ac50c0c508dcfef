// Soak under faults: each built library reads its simulator for thousands of
// readings while the simulator switches between its fault modes at random,
// from a fixed seed. No reading may crash, hang beyond the time-out or give a
// result the interface does not allow, and the reading process must not grow
// in descriptors or memory. The simulator runs unpaced in a child process,
// so that what is counted is the library's alone.
//
// METERLINK_SOAK_READINGS sets the number of readings per library (`make
// soak` raises it); the default is the short form that `make test` runs.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "interface/channel.h"
#include "sim/m3850_sim.h"
#include "sim/my77_sim.h"
#include "sim/process.h"
#include "sim/tes2730_sim.h"
#include "tests/support/e2e.h"

namespace ml::test {
namespace {

using Clock = std::chrono::steady_clock;

struct SoakMeter {
  const char* library;
  int com; // the library's port, where its simulator is put
  const char* meter;
  int faults; // fault modes, 0 being none
  sim::SimulatorProcess::Control setFault;
  bool (*endsByTimeOut)(int fault); // faults that make a reading wait to the end
  double timeoutSeconds;
  int16_t eaChannels;  // EA channels 0 .. eaChannels-1 read the meter
  int16_t eadChannels; // the same for EAD
  int32_t eaOutside;   // what EA gives outside them
  bool eaWide;         // EA hands out 32 bits, not 16
  int gapMicros;       // between readings, for a meter that streams on its own
};

void SetM3850Fault(sim::Simulator& simulator, uint8_t fault) {
  static_cast<sim::M3850Simulator&>(simulator).SetFault(static_cast<sim::M3850Fault>(fault));
}

bool M3850TimesOut(int fault) {
  const auto f = static_cast<sim::M3850Fault>(fault);
  return f == sim::M3850Fault::kSilent || f == sim::M3850Fault::kPartial ||
         f == sim::M3850Fault::kLate;
}

void SetTes2730Fault(sim::Simulator& simulator, uint8_t fault) {
  static_cast<sim::Tes2730Simulator&>(simulator).SetFault(static_cast<sim::Tes2730Fault>(fault));
}

bool Tes2730TimesOut(int fault) {
  const auto f = static_cast<sim::Tes2730Fault>(fault);
  return f == sim::Tes2730Fault::kSilent || f == sim::Tes2730Fault::kShort ||
         f == sim::Tes2730Fault::kLate;
}

void SetMy77Fault(sim::Simulator& simulator, uint8_t fault) {
  static_cast<sim::My77Simulator&>(simulator).SetFault(static_cast<sim::My77Fault>(fault));
}

// The MY77 is only listened to: no reading waits.
bool NeverTimesOut(int) { return false; }

// Every library: the COM2 builds differ from the COM1 builds in their port
// and constants, and each is soaked on its own port.
const SoakMeter kMeters[] = {
    {"tansy1", 1, "m3850", 7, &SetM3850Fault, &M3850TimesOut, 1.0, 1, 1, kNotAvailable, false, 0},
    {"tansy2", 2, "m3850", 7, &SetM3850Fault, &M3850TimesOut, 1.0, 1, 1, kNotAvailable, false, 0},
    {"vireo1", 1, "tes2730", 6, &SetTes2730Fault, &Tes2730TimesOut, 0.8, 5, 4, 777, true, 0},
    {"vireo2", 2, "tes2730", 6, &SetTes2730Fault, &Tes2730TimesOut, 0.8, 5, 4, 777, true, 0},
    // Frames come every few milliseconds: read about as often.
    {"sorel1", 1, "my77", 6, &SetMy77Fault, &NeverTimesOut, 0.0, 1, 1, kNotAvailable, false, 1000},
    {"sorel2", 2, "my77", 6, &SetMy77Fault, &NeverTimesOut, 0.0, 1, 1, kNotAvailable, false, 1000},
};

void PrintTo(const SoakMeter& m, std::ostream* out) { *out << m.library; }

int Readings() {
  const char* text = std::getenv("METERLINK_SOAK_READINGS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 2000;
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

long ResidentKilobytes() {
  long pages = 0;
  long resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A name as a host receives it: zero-terminated within the 22 bytes of a
// name buffer, at most 21 characters.
bool IsName(const char* name) { return name != nullptr && strnlen(name, 22) <= 21; }

class Soak : public ::testing::TestWithParam<SoakMeter> {};

TEST_P(Soak, ReadsThroughRandomFaults) {
  const SoakMeter& m = GetParam();
  sim::SimulatorProcess meter(m.meter, "", sim::Options{.paced = false}, m.setFault);
  ASSERT_TRUE(meter.ok());
  MapPort(m.com, meter.DevicePath());
  auto library = Load(m.library);
  ASSERT_TRUE(library->ok());
  const host::Functions& f = library->functions();

  const int readings = Readings();
  // Readings that wait to the end cost a time-out each: keep them to a few.
  int timeOutPhases = readings / 300 + 3;
  std::minstd_rand random(2730);
  const double longest = m.timeoutSeconds + 2.0; // generous: sanitizers, a loaded machine
  int bad = 0;
  int slow = 0;
  int waited = 0;
  int valued = 0; // EAD(0) results that carry a reading: the meter was heard
  int descriptors = 0;
  long resident = 0;

  int done = 0;
  while (done < readings) {
    int fault = static_cast<int>(random() % static_cast<unsigned>(m.faults));
    if (m.endsByTimeOut(fault) && timeOutPhases-- <= 0) fault = 0;
    ASSERT_TRUE(meter.Command(static_cast<uint8_t>(fault)));
    const int phase = m.endsByTimeOut(fault) ? 1 + static_cast<int>(random() % 2)
                                             : 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < phase && done < readings; ++i, ++done) {
      if (done == 50) { // the port, the buffers and the library are settled by now
        descriptors = OpenDescriptors();
        resident = ResidentKilobytes();
      }
      if (m.gapMicros > 0) std::this_thread::sleep_for(std::chrono::microseconds(m.gapMicros));
      const int operation = static_cast<int>(random() % 4);
      const int16_t channel =
          random() % 5 < 4
              ? 0
              : static_cast<int16_t>(static_cast<int>(random() % (m.eaChannels + 4)) - 2);
      const auto start = Clock::now();
      switch (operation) {
      case 0: {
        const int32_t value = f.EA(channel);
        if (!m.eaWide && (value < -32768 || value > 32767)) ++bad;
        if ((channel < 0 || channel >= m.eaChannels) && value != m.eaOutside) ++bad;
        break;
      }
      case 1: {
        const double value = f.EAD(channel);
        if (!std::isfinite(value)) ++bad;
        if ((channel < 0 || channel >= m.eadChannels) && value != kNotAvailableDouble) ++bad;
        if (channel == 0 && value != kNotAvailableDouble && value != 0.0 && value != 777.0) {
          ++valued;
        }
        break;
      }
      case 2: bad += IsName(f.NEA(channel)) ? 0 : 1; break;
      default: bad += IsName(f.NEAD(channel)) ? 0 : 1; break;
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (seconds > longest) ++slow;
      if (m.timeoutSeconds > 0 && seconds > m.timeoutSeconds * 0.9) ++waited;
    }
  }
  std::printf(
      "%s: %d readings, %d with a value, %d waited to the time-out, %+d descriptors, "
      "%+ld kB resident\n",
      m.library, readings, valued, waited, OpenDescriptors() - descriptors,
      ResidentKilobytes() - resident);
  EXPECT_GT(valued, 0) << "the library never read its meter";
  EXPECT_EQ(bad, 0) << "results the interface does not allow";
  EXPECT_EQ(slow, 0) << "readings that waited longer than " << longest << " s";
  EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors grew";
  EXPECT_LE(ResidentKilobytes() - resident, 1024) << "resident memory grew (kB)";
}

INSTANTIATE_TEST_SUITE_P(All, Soak, ::testing::ValuesIn(kMeters),
                         [](const ::testing::TestParamInfo<SoakMeter>& param) {
                           return std::string(param.param.library);
                         });

} // namespace
} // namespace ml::test
