// One MY77 library (built once with sorel1's constants, once with sorel2's)
// through its exports, against the fake: what it does to the port at load,
// in use and at unload.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "interface/binding.h"
#include "interface/exports.h"
#include "interface/library.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/calls.h"

// ML_LIBRARY_TEST names the suite after the library (Sorel1LibraryTest).
namespace ml {
namespace {

using my77::kBuild;

using ::testing::ElementsAre;

// What one build must send to the fake port, plus its two channel names before any character has
// arrived. The same tests run for either build, so all that differs between the two is kept here.
struct Expected {
  fake::Call open;
  fake::Call build;
  fake::Call state;
  fake::Call close;
  // The frame holds the letter x in every position until characters come in, so these names are
  // cut from x's.
  const char* nea; // right after load
  const char* nead;
};

const Expected& ForThisBuild() {
  // Selector 0 is COM1 with port id 0, selector 1 is COM2 with id 1. The "12" in the mode text is
  // short for 1200, which is why SetCommState must then show 1200 baud.
  static const Expected kCom1 = {call::OpenComm("COM1", 1024, 1024, 0),
                                 call::BuildCommDCB("com1:12,n,7,1"),
                                 call::SetCommState(0, 1200, 7, "N1"),
                                 call::CloseComm(0),
                                 "    xxxx",
                                 "    xxx"};
  static const Expected kCom2 = {call::OpenComm("COM2", 1024, 1024, 1),
                                 call::BuildCommDCB("com2:12,n,7,1"),
                                 call::SetCommState(1, 1200, 7, "N1"),
                                 call::CloseComm(1),
                                 "x    xxxx",
                                 "x    xxx"};
  return kBuild.selector == 0 ? kCom1 : kCom2;
}

class ML_LIBRARY_TEST : public ::testing::Test {
protected:
  void SetUp() override {
    // The library object and the fake both outlive a test, so each starts over here; otherwise an
    // already opened port or an old frame would carry into the next test.
    fake::Reset();
    library::TheLibrary() = library::Library{};
  }
  int port() const { return kBuild.selector; }
};

TEST_F(ML_LIBRARY_TEST, OpensItsPortAtLoadAndClosesItOnceAtUnload) {
  library::Initialise();
  const Expected& e = ForThisBuild();
  // ElementsAre matches the whole log, so a read, a write or a second open during load would fail
  // here too.
  EXPECT_THAT(fake::Fake().log, ElementsAre(e.open, e.build, e.state));
  EXPECT_EQ(WEP(0), 1);
  // A second WEP must still return 1 but must not close the port again.
  EXPECT_EQ(WEP(0), 1);
  EXPECT_THAT(fake::CallsOf("CloseComm"), ElementsAre(e.close));
  EXPECT_EQ(fake::Fake().ports[port()].opens, 1);
}

TEST_F(ML_LIBRARY_TEST, RightAfterLoadNothingHasArrived) {
  library::Initialise();
  const Expected& e = ForThisBuild();
  EXPECT_EQ(EA(0), -777);
  EXPECT_EQ(EAD(0), -777.0);
  EXPECT_EQ(*PEAD(0), -777.0);
  EXPECT_STREQ(NEA(0), e.nea);
  EXPECT_STREQ(NEAD(0), e.nead);
  EXPECT_STREQ(NEB(0), "indisponible");
}

TEST_F(ML_LIBRARY_TEST, ReadsAFrameAndNeverWrites) {
  library::Initialise();
  // The literal is split because D and A are hex digits and would otherwise extend the \x7F
  // escape.
  fake::Feed(port(),
             "\x7F"
             "DA  1.5 kV  ");
  // The value field "  1.5 k" reads as 1.5 with factor 1000. EA rounds 1.5 to the even neighbour 2
  // and ignores the factor; EAD applies it and gives 1500.
  EXPECT_EQ(EA(0), 2);
  EXPECT_EQ(EAD(0), 1500.0);
  EXPECT_EQ(*PEAD(0), 1500.0);
  for (int16_t channel : {0, 1, -1, 2}) {
    // Fed again on each pass, so that every channel, valid or not, is called with input waiting.
    fake::Feed(port(),
               "\x7F"
               "DA  1.5 kV  ");
    (void)EA(channel);
    (void)EAD(channel);
    (void)PEAD(channel);
    (void)NEA(channel);
    (void)NEAD(channel);
    (void)NEB(channel);
  }
  (void)WEP(0);
  EXPECT_TRUE(fake::CallsOf("WriteComm").empty());
  EXPECT_TRUE(fake::CallsOf("TransmitCommChar").empty());
  EXPECT_EQ(fake::Fake().ports[port()].written, "");
  EXPECT_EQ(fake::Fake().ports[port()].transmitted, "");
}

} // namespace
} // namespace ml
