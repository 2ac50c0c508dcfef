// tansy1 and tansy2 as a host loads them, reading the simulated meter over
// a pseudo-terminal. Every case runs in a process of its own.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "sim/m3850_sim.h"
#include "tests/support/e2e.h"

namespace ml::test {
namespace {

using sim::M3850Fault;
using sim::M3850Reading;

struct Build {
  const char* library;
  int com;      // the port the build opens
  int otherCom; // the port it must leave alone
};

void PrintTo(const Build& build, std::ostream* out) { *out << build.library; }

const Build kBuilds[] = {{"tansy1", 1, 2}, {"tansy2", 2, 1}};

// Seconds that a call took.
template <typename F>
double Timed(F&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "After about one second": the time-out, with room for a loaded machine.
void ExpectTimeOut(double seconds) {
  EXPECT_GT(seconds, 0.95);
  EXPECT_LT(seconds, 3.0);
}

// A complete reply ends the wait long before the time-out.
void ExpectNoTimeOut(double seconds) { EXPECT_LT(seconds, 0.6); }

class M3850EndToEnd : public ::testing::TestWithParam<Build> {
protected:
  // Starts the meter, on the build's own port unless told otherwise, and
  // loads the library, which opens the port.
  void Start(sim::Options options = {.paced = false}, bool onOwnPort = true) {
    meter = std::make_unique<sim::M3850Simulator>(options);
    LoadLibrary(onOwnPort);
  }
  void LoadLibrary(bool onOwnPort = true) {
    const Build& b = GetParam();
    MapPort(onOwnPort ? b.com : b.otherCom, meter->DevicePath());
    MapPort(onOwnPort ? b.otherCom : b.com, "/nonexistent/meterlink-test");
    library = Load(b.library);
    ASSERT_TRUE(library->ok());
  }
  const host::Functions& f() const { return library->functions(); }

  std::unique_ptr<sim::M3850Simulator> meter;
  std::unique_ptr<host::Library> library; // unloads first, closing the port
};

TEST_P(M3850EndToEnd, ReadsAndNamesEachQuantity) {
  Start();
  meter->SetSequence({
      {"DC", "  1.234", "   V"},
      {"OH", "  1.500", "KOhm"},
      {"CA", "  4.700", "  nF"},
      {"AC", "230.4  ", "   V"},
      {"DC", " 12.50 ", "  mA"},
      {"DC", " 12.50 ", "  uA"},
  });
  ExpectNoTimeOut(Timed([&] { EXPECT_DOUBLE_EQ(f().EAD(0), 1.234); }));
  EXPECT_EQ(f().EA(0), 1500);
  EXPECT_DOUBLE_EQ(f().EAD(0), 4.7e-9);
  EXPECT_STREQ(f().NEA(0), " volts alt");
  EXPECT_STREQ(f().NEAD(0), " amp\xE8res   ");
  EXPECT_DOUBLE_EQ(f().EAD(0), 12.5e-6);
  // Other channels answer at once without asking the meter.
  EXPECT_EQ(f().EA(1), -777);
  EXPECT_EQ(f().EAD(-1), -777.0);
  EXPECT_EQ(meter->Received(), "DDDDDD"); // one request each, no line end
}

TEST_P(M3850EndToEnd, RepliesArriveAtWireSpeed) {
  Start(sim::Options{}); // paced: 14 characters at 1200 baud take about 117 ms
  meter->SetReading({"DC", " -1.234", "  mV"});
  const double seconds = Timed([&] {
    EXPECT_DOUBLE_EQ(f().EAD(0), -0.001234);
    EXPECT_EQ(f().EA(0), 0);
    EXPECT_STREQ(f().NEA(0), " volts   ");
  });
  EXPECT_GT(seconds, 3 * 0.1);
  EXPECT_LT(seconds, 3 * 0.6);
}

TEST_P(M3850EndToEnd, SilentMeterReadsNotAvailableAfterTheTimeOut) {
  Start();
  meter->SetFault(M3850Fault::kSilent);
  ExpectTimeOut(Timed([&] { EXPECT_EQ(f().EA(0), -777); }));
  ExpectTimeOut(Timed([&] { EXPECT_EQ(f().EAD(0), -777.0); }));
  EXPECT_TRUE(meter->LineReady()); // the library did set the line up
  EXPECT_EQ(meter->Received(), "DD");
}

TEST_P(M3850EndToEnd, SilentMeterFirstNameIsThreeBlanks) {
  Start();
  meter->SetFault(M3850Fault::kSilent);
  ExpectTimeOut(Timed([&] { EXPECT_STREQ(f().NEA(0), "   "); }));
}

TEST_P(M3850EndToEnd, PartialReplyIsNoReadingAndTakesNoEarlierUnit) {
  Start();
  meter->SetReading({"AC", "  1.500", "KOhm"});
  EXPECT_DOUBLE_EQ(f().EAD(0), 1500.0);
  meter->SetFault(M3850Fault::kPartial); // "OH  2." and no more
  meter->SetReading({"OH", "  2.000", "KOhm"});
  ExpectTimeOut(Timed([&] { EXPECT_EQ(f().EAD(0), -777.0); }));
  ExpectTimeOut(Timed([&] { EXPECT_STREQ(f().NEA(0), "   "); }));
}

TEST_P(M3850EndToEnd, DeafToAMeterOnTheOtherPort) {
  Start({.paced = false}, /*onOwnPort=*/false);
  ExpectTimeOut(Timed([&] { EXPECT_EQ(f().EAD(0), -777.0); }));
  EXPECT_EQ(meter->Received(), "");
  EXPECT_FALSE(meter->LineReady()); // nobody set up the other port
}

TEST_P(M3850EndToEnd, BusyPortReadsAsASilentMeter) {
  meter = std::make_unique<sim::M3850Simulator>(sim::Options{.paced = false});
  // Another program holds the port.
  const int holder = open(meter->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  LoadLibrary();
  ExpectTimeOut(Timed([&] { EXPECT_EQ(f().EA(0), -777); }));
  EXPECT_STREQ(f().Titre(),
               GetParam().com == 1 ? "Metex M-3850 en Com1:" : "Metex M-3850 en com2:");
  EXPECT_EQ(meter->Received(), "");
  close(holder);
}

TEST_P(M3850EndToEnd, FourteenCharactersWithoutReturnEndTheReply) {
  Start();
  meter->SetFault(M3850Fault::kNoReturn);
  ExpectNoTimeOut(Timed([&] { EXPECT_DOUBLE_EQ(f().EAD(0), 1.234); }));
  ExpectNoTimeOut(Timed([&] { EXPECT_DOUBLE_EQ(f().EAD(0), 1.234); }));
}

// What follows a reply answers no request: each reply reads whole.
void ExpectWholeReplies(const host::Functions& f) {
  for (int i = 0; i < 4; ++i) {
    ExpectNoTimeOut(Timed([&] { EXPECT_DOUBLE_EQ(f.EAD(0), 1.234); }));
    ExpectNoTimeOut(Timed([&] { EXPECT_STREQ(f.NEAD(0), " volts   "); }));
  }
}

TEST_P(M3850EndToEnd, CharactersAfterAReplyAreDropped) {
  Start();
  meter->SetFault(M3850Fault::kExtra); // "...\r#EXTRA"
  ExpectWholeReplies(f());
}

TEST_P(M3850EndToEnd, RepliesEndedByCrLfReadWhole) {
  Start(sim::Options{}); // paced: the line feed may come after the host asked again
  meter->SetFault(M3850Fault::kCrLf);
  ExpectWholeReplies(f());
}

// An overload shows OL: no reading, never the 0 of a short circuit.
TEST_P(M3850EndToEnd, OverloadReadsNotAvailable) {
  Start();
  meter->SetReading({"OH", "   OL  ", "MOhm"});
  ExpectNoTimeOut(Timed([&] { EXPECT_EQ(f().EA(0), -777); }));
  EXPECT_EQ(f().EAD(0), -777.0);
  EXPECT_STREQ(f().NEA(0), " ohms   ");
}

TEST_P(M3850EndToEnd, StrayNulIsNoCharacter) {
  Start();
  meter->SetFault(M3850Fault::kStrayNul);
  ExpectNoTimeOut(Timed([&] { EXPECT_DOUBLE_EQ(f().EAD(0), 1.234); }));
  EXPECT_STREQ(f().NEA(0), " volts   ");
}

// A reply that came after its time-out answers no later request.
TEST_P(M3850EndToEnd, LateReplyIsNotTheNextReading) {
  Start();
  meter->SetReading({"DC", "  9.999", "   V"});
  meter->SetFault(M3850Fault::kLate); // 1.3 s after the request
  ExpectTimeOut(Timed([&] { EXPECT_EQ(f().EAD(0), -777.0); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600)); // the host's next turn
  meter->SetFault(M3850Fault::kNone);
  meter->SetReading({"DC", "  2.000", "   V"});
  ExpectNoTimeOut(Timed([&] { EXPECT_DOUBLE_EQ(f().EAD(0), 2.0); }));
}

INSTANTIATE_TEST_SUITE_P(Builds, M3850EndToEnd, ::testing::ValuesIn(kBuilds),
                         [](const auto& param) { return std::string(param.param.library); });

} // namespace
} // namespace ml::test
