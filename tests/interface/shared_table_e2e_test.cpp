// The Linux libraries against the table that the Windows DLLs are held to:
// every library in every scenario of the table gives what the table says,
// EA in its full width, so that a Windows build that differs from Linux
// shows there. Each case runs in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/windows/library_cases.h"

namespace ml::test {
namespace {

struct TableCase {
  const wine::LibraryCase* library;
  const char* scenario;
  const wine::Reading* reading;
};

void PrintTo(const TableCase& c, std::ostream* out) {
  *out << c.library->name << '=' << c.scenario;
}

std::vector<TableCase> AllCases() {
  std::vector<TableCase> out;
  for (const wine::LibraryCase& c : wine::kLibraries) {
    out.push_back({&c, c.scenario, &c.reading});
    for (const wine::ScenarioReading& m : c.more) {
      if (m.scenario != nullptr) out.push_back({&c, m.scenario, &m.reading});
    }
  }
  return out;
}

class SharedTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(SharedTable, LinuxLibraryReadsAsTheTableSays) {
  const TableCase& t = GetParam();
  const wine::LibraryCase& c = *t.library;
  auto meter = sim::StartSimulator(c.line.meter, t.scenario, {.paced = false});
  ASSERT_NE(meter, nullptr) << t.scenario;
  MapPort(c.line.comPort, meter->DevicePath());
  MapPort(3 - c.line.comPort, "/nonexistent/meterlink-test");
  auto library = Load(c.name);
  ASSERT_TRUE(library->ok());
  const host::Functions& f = library->functions();
  if (c.streams) {
    // A meter that talks on its own is heard once its first frame is in.
    const auto start = std::chrono::steady_clock::now();
    while (f.EAD(0) == -777.0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  const wine::Reading& r = *t.reading;
  const int32_t ea = f.EA(0);
  EXPECT_TRUE(wine::SameEa(c, ea, r.ea)) << "EA(0) " << ea << ", not " << r.ea;
  EXPECT_DOUBLE_EQ(f.EAD(0), r.ead);
  EXPECT_STREQ(f.NEA(0), r.nea);
  EXPECT_STREQ(f.NEAD(0), r.nead);
  for (const wine::EaCase& m : r.more) {
    if (m.channel == 0) continue;
    const int32_t got = f.EA(m.channel);
    EXPECT_TRUE(wine::SameEa(c, got, m.ea))
        << "EA(" << m.channel << ") " << got << ", not " << m.ea;
  }
  const int32_t absent = f.EA(c.absent.eaChannel);
  EXPECT_TRUE(wine::SameEa(c, absent, c.absent.ea))
      << "EA(" << c.absent.eaChannel << ") " << absent;
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedTable, ::testing::ValuesIn(AllCases()),
                         [](const auto& param) {
                           std::string name =
                               std::string(param.param.library->name) + "_" + param.param.scenario;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

} // namespace
} // namespace ml::test
