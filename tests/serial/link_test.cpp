/*
 * Runs the serial link functions against the recording fake and checks the text they build, the
 * calls they make and the bytes they move. SerialOpen stores the handle in the link, and the read,
 * write and close that follow work from that handle. The fixture resets the fake before each test,
 * so the log and queues start empty.
 */
#include "serial/link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "tests/support/calls.h"

namespace ml::serial {
namespace {

using ::testing::ElementsAre;

class LinkTest : public ::testing::Test {
protected:
  void SetUp() override { fake::Reset(); }
  SerialLink link;
};

TEST_F(LinkTest, OpensAndConfiguresEachBuild) {
  struct Case {
    int16_t selector;
    int16_t stopBits;
    fake::Call open;
    fake::Call build;
    fake::Call state;
  };
  const Case cases[] = {
      {0, 2, call::OpenComm("COM1", 1024, 1024, 0), call::BuildCommDCB("com1:12,n,7,2"),
       call::SetCommState(0, 1200, 7, "N2")},
      {1, 2, call::OpenComm("COM2", 1024, 1024, 1), call::BuildCommDCB("com2:12,n,7,2"),
       call::SetCommState(1, 1200, 7, "N2")},
      {0, 1, call::OpenComm("COM1", 1024, 1024, 0), call::BuildCommDCB("com1:12,n,7,1"),
       call::SetCommState(0, 1200, 7, "N1")},
      {1, 1, call::OpenComm("COM2", 1024, 1024, 1), call::BuildCommDCB("com2:12,n,7,1"),
       call::SetCommState(1, 1200, 7, "N1")},
  };
  for (const Case& c : cases) {
    // ElementsAre matches the whole log, so calls left from the previous case would fail this one.
    fake::Reset();
    SerialOpen(link, c.selector, 1200, 'n', 7, c.stopBits);
    EXPECT_THAT(fake::Fake().log, ElementsAre(c.open, c.build, c.state));
  }
}

// Only the first two digits of the rate enter the text: 19200 gives 19 and 9600 gives 96.
TEST(SettingsText, FollowsTheTemplate) {
  struct Case {
    int16_t selector, baud;
    char parity;
    uint8_t dataBits;
    int16_t stopBits;
    const char* text;
  };
  const Case cases[] = {
      {1, 1200, 'n', 7, 2, "com2:12,n,7,2"},
      {5, 1200, 'n', 7, 2, "com2:12,n,7,2"}, // any selector but 0 is COM2
      {1, 1200, 'e', 7, 2, "com2:12,e,7,2"}, // parity letter copied unchanged
      {0, 9600, 'N', 8, 1, "com1:96,N,8,1"},
      {0, 1200, 'n', 6, 3, "com1:12,n,8,2"}, // not 7 is 8, not 1 is 2
      {0, 19200, 'n', 7, 0, "com1:19,n,7,2"},
      {0, 9, 'n', 7, 1, "com1:9?,n,7,1"}, // a one-digit rate leaves the '?'
  };
  for (const Case& c : cases) {
    char text[kSettingsTextSize];
    BuildSettingsText(text, c.selector, c.baud, c.parity, c.dataBits, c.stopBits);
    EXPECT_STREQ(text, c.text);
  }
}

// The negative handle goes on to later calls: read and write report no bytes, and close still
// passes -3 to CloseComm, which answers -1.
TEST_F(LinkTest, FailedOpenKeepsTheErrorAsHandle) {
  fake::Fake().ports[1].present = false;
  SerialOpen(link, 1, 1200, 'n', 7, 2);
  EXPECT_LT(link.handle, 0);
  char buffer[2] = {'z', 0};
  EXPECT_LE(SerialRead(link, 1, buffer), 0);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_LE(SerialWrite(link, 1, "D"), 0);
  SerialClose(link, 1);
  EXPECT_THAT(fake::CallsOf("CloseComm"), ElementsAre(call::CloseComm(-3, -1)));
}

TEST_F(LinkTest, ReadsOneCharacterAtATime) {
  SerialOpen(link, 1, 1200, 'n', 7, 2);
  char buffer[2] = {'z', 0};
  EXPECT_EQ(SerialRead(link, 1, buffer), 0);
  EXPECT_EQ(buffer[0], 'z'); // untouched when nothing waits
  // Two bytes wait, yet each read takes one, so B is left for the second call.
  fake::Feed(1, "AB");
  EXPECT_EQ(SerialRead(link, 1, buffer), 1);
  EXPECT_EQ(buffer[0], 'A');
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(SerialRead(link, 1, buffer), 1);
  EXPECT_EQ(buffer[0], 'B');
}

// The link was opened on COM2, so selectors 0 and 7 must still reach handle 1.
TEST_F(LinkTest, SelectorOfLaterCallsChangesNothing) {
  SerialOpen(link, 1, 1200, 'n', 7, 2);
  fake::Feed(1, "A");
  char buffer[2] = {};
  EXPECT_EQ(SerialRead(link, 0, buffer), 1);
  EXPECT_EQ(SerialWrite(link, 7, "D"), 1);
  SerialClose(link, 0);
  EXPECT_EQ(fake::Fake().ports[1].written, "D");
  EXPECT_THAT(fake::CallsOf("CloseComm"), ElementsAre(call::CloseComm(1)));
}

} // namespace
} // namespace ml::serial
