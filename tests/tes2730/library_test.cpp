// The vireo2 build's life on the fake platform: the port at load and
// unload, and the first reading after load.
#include "interface/binding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "interface/exports.h"
#include "interface/library.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/calls.h"
#include "tests/tes2730/fake_meter.h"

namespace ml::tes2730 {
namespace {

using ::testing::ElementsAre;

class LibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    library::TheLibrary() = library::Library{};
  }
};

TEST_F(LibraryTest, OpensComTwoAtLoadAndClosesItAtUnload) {
  library::Initialise();
  EXPECT_THAT(
      fake::Fake().log,
      ElementsAre(call::BuildCommDCB("COM2 19200,N,8,1"), call::OpenComm("COM2", 100, 100, 1),
                  call::BuildCommDCB("COM2 9600,N,8,1"), call::SetCommState(1, 9600, 8, "N1")));
  fake::ClearCalls();
  EXPECT_EQ(WEP(0), 1);
  EXPECT_EQ(WEP(7), 1); // the chain is empty now
  EXPECT_THAT(fake::Fake().log, ElementsAre(call::CloseComm(1)));
  EXPECT_EQ(fake::Fake().ports[1].opens, 1);
}

int gEarlierRoutineRuns = 0;
void EarlierRoutine() { ++gEarlierRoutineRuns; }

TEST_F(LibraryTest, CloseRoutineHandsTheChainBack) {
  gEarlierRoutineRuns = 0;
  library::Exits().head = &EarlierRoutine;
  library::Initialise();
  EXPECT_EQ(library::TheLibrary().previousExit, &EarlierRoutine);
  EXPECT_EQ(WEP(0), 1);
  EXPECT_EQ(gEarlierRoutineRuns, 1);
  EXPECT_EQ(library::Exits().head, nullptr);
}

TEST_F(LibraryTest, FirstReadingAfterLoadWithoutAMeter) {
  struct Case {
    const char* what;
    bool portPresent;
  };
  for (const Case& c : {Case{"silent meter", true}, Case{"no port", false}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    fake::Fake().ports[1].present = c.portPresent;
    library::Initialise();
    EXPECT_EQ(::EA(0), 777);
    const MeterReading& reading = library::TheLibrary().meter.reading;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reading.frameCopy), 6), "NON CO");
    EXPECT_EQ(reading.value, 0.0);
    EXPECT_STREQ(::NEA(0), "");
    EXPECT_EQ(WEP(0), 1);
  }
}

TEST_F(LibraryTest, FailedCloseAtUnloadKeepsThePortMarkedOpen) {
  library::Initialise();
  fake::Fake().ports[1].closeResult = -1;
  EXPECT_EQ(WEP(0), 1);
  EXPECT_TRUE(library::TheLibrary().meter.ports.open[1]);
}

// After WEP nothing opens the port again, which nothing would close: every
// later call answers as for a meter that does not answer, at once.
TEST_F(LibraryTest, AfterWepThePortStaysClosed) {
  library::Initialise();
  test::MeterReplies({test::Frame(1, 0xCB13)}); // 1.234 V in the 2 V range
  EXPECT_EQ(::EA(0), 1234);
  EXPECT_STREQ(::NEA(0), "mV =");
  EXPECT_EQ(WEP(0), 1);
  EXPECT_FALSE(fake::Fake().ports[1].open);
  fake::ClearCalls();
  const uint64_t before = fake::Fake().nowMicros;
  for (int16_t channel = 0; channel < 5; ++channel) EXPECT_EQ(::EA(channel), 777) << channel;
  for (int16_t channel = 0; channel < 4; ++channel) EXPECT_EQ(::EAD(channel), 777.0) << channel;
  EXPECT_STREQ(::NEA(0), "");
  EXPECT_STREQ(::NEAD(0), "");
  EXPECT_EQ(*PEAD(0), 777.0);
  EXPECT_TRUE(fake::Fake().log.empty()); // no port, no clock, no wait
  EXPECT_EQ(fake::Fake().nowMicros, before);
  EXPECT_EQ(fake::Fake().ports[1].opens, 3); // at load and at the two readings
  EXPECT_FALSE(fake::Fake().ports[1].open);
  EXPECT_EQ(test::Polls(1), 2);
}

TEST_F(LibraryTest, SharedStubsAndTexts) {
  library::Initialise();
  fake::ClearCalls();
  EXPECT_STREQ(NEB(0), "indisponible");
  EXPECT_STREQ(TITRE(), "TES2730 en Com2:");
  EXPECT_STREQ(DLLFUNCTIONDIRECTORY(0)[13].signature, "PURE PASCAL asciiz Titre()");
  EXPECT_EQ(EB(0), -777);
  EXPECT_TRUE(fake::ActionLog().empty());
}

} // namespace
} // namespace ml::tes2730
