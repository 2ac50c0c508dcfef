#include "drivers/tes2730/acquire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "tests/support/calls.h"
#include "tests/tes2730/fake_meter.h"

namespace ml::tes2730 {
namespace {

using test::Frame;
using ::testing::ElementsAre;

constexpr uint8_t kPort = 2;           // COM2
constexpr int kFakePort = 1;           // its index on the fake
constexpr uint16_t kWord1234 = 0xCB13; // +1.234
const std::string kFrame = Frame(1, kWord1234);
constexpr uint64_t kMs = 1000;

std::string FrameCopy(const MeterReading& r) {
  return std::string(reinterpret_cast<const char*>(r.frameCopy), kFrameCopySize);
}

// The library as loaded: COM2 opened and set up, nothing recorded yet.
class AcquireTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    ports = serial::PortTable{};
    reading = MeterReading{};
    OpenMeterPort(ports, kPort);
    fake::ClearCalls();
  }
  // Fake time that one acquisition took, from the first clock read.
  uint64_t Acquire(bool expected) {
    const uint64_t before = fake::Fake().nowMicros;
    EXPECT_EQ(AcquireReading(reading, ports, kPort), expected);
    return fake::Fake().nowMicros - before;
  }
  serial::PortTable ports{};
  MeterReading reading{};
};

TEST_F(AcquireTest, ResetsPollsAndCollectsInOrder) {
  test::MeterReplies({kFrame});
  Acquire(true);
  const auto status = [](int waiting) {
    return fake::Call{"GetCommError", {1, waiting, 0}, "", 0};
  };
  const auto clock = [](int ticks) { return fake::Call{"GetCurrentTime", {}, "", ticks}; };
  std::vector<fake::Call> expected = {
      // Port reset: close, then open and set up afresh.
      call::CloseComm(1),
      call::BuildCommDCB("COM2 19200,N,8,1"),
      call::OpenComm("COM2", 100, 100, 1),
      call::BuildCommDCB("COM2 9600,N,8,1"),
      call::SetCommState(1, 9600, 8, "N1"),
      // The start of the time-out, before the drain.
      clock(1),
      // Drain: nothing waits.
      status(0),
      // One poll.
      status(0),
      call::TransmitCommChar(1, ' '),
  };
  // One character a pass, each pass reading the clock; no idling while
  // characters wait.
  for (int i = 0; i < 5; ++i) {
    expected.push_back(status(5 - i));
    expected.push_back(status(5 - i));
    expected.push_back(call::ReadComm(1, 1, 1, kFrame.substr(i, 1)));
    expected.push_back(clock(2 + i));
  }
  EXPECT_EQ(fake::Fake().log, expected);
  EXPECT_EQ(reading.pollStartTicks, 1u);
  EXPECT_DOUBLE_EQ(reading.pollStart, 0.001);
}

// The reads of the drain: those before the poll character, which must come.
long ReadsBeforeThePoll() {
  const std::vector<fake::Call>& calls = fake::Fake().log;
  const auto poll = std::find(calls.begin(), calls.end(), call::TransmitCommChar(1, ' '));
  EXPECT_NE(poll, calls.end());
  return std::count_if(calls.begin(), poll,
                       [](const fake::Call& c) { return c.function == "ReadComm"; });
}

// Stale characters come in just after the port reopened, before the poll:
// the reopen empties the queue of what had arrived before it, but not the
// line (a reply to an earlier poll still on its way, say).
constexpr uint64_t kJustAfterTheReopen = 1;

TEST_F(AcquireTest, ReopenDropsWhatArrivedBeforeIt) {
  fake::Feed(kFakePort, Frame(0, 0x0000) + "junk"); // would read as code 0, -0
  test::MeterReplies({kFrame});
  Acquire(true);
  EXPECT_DOUBLE_EQ(reading.value, 1.234);
  EXPECT_EQ(ReadsBeforeThePoll(), 0);
}

TEST_F(AcquireTest, DrainsWhatWaitedBeforeThePoll) {
  fake::Feed(kFakePort, Frame(0, 0x0000) + "junk", kJustAfterTheReopen); // code 0, -0
  test::MeterReplies({kFrame});
  Acquire(true);
  EXPECT_DOUBLE_EQ(reading.value, 1.234);
  EXPECT_EQ(FrameCopy(reading), kFrame + '\0');
  // All nine stale characters went before the poll.
  EXPECT_EQ(ReadsBeforeThePoll(), 9);
}

TEST_F(AcquireTest, DrainEndsOnAPortThatFloods) {
  // Far more waiting than a 9600-baud line carries in the time-out: the drain
  // stops at that much, and the call still polls and ends within it.
  fake::Feed(kFakePort, std::string(100'000, '\x55'), kJustAfterTheReopen);
  const uint64_t took = Acquire(true);
  EXPECT_LE(took, 810 * kMs);
  EXPECT_EQ(ReadsBeforeThePoll(), kDrainLimit);
}

TEST_F(AcquireTest, TakesTheFirstFiveBytesWithinTheTimeOut) {
  struct Case {
    const char* what;
    test::Answer answer;
    bool success;
    std::string frameCopy;
    std::size_t leftInQueue;
  };
  const Case cases[] = {
      {"exactly five", {{0, kFrame}}, true, kFrame + '\0', 0},
      {"five, one by one",
       {{1 * kMs, kFrame.substr(0, 1)},
        {2 * kMs, kFrame.substr(1, 1)},
        {3 * kMs, kFrame.substr(2, 1)},
        {4 * kMs, kFrame.substr(3, 1)},
        {5 * kMs, "Z"}},
       true,
       kFrame.substr(0, 4) + "Z" + '\0',
       0},
      {"six", {{0, kFrame + "X"}}, true, kFrame + '\0', 1},
      {"four", {{0, kFrame.substr(0, 4)}}, false, "NON CO", 0},
      {"none", {}, false, "NON CO", 0},
      {"fifth after the time-out",
       {{0, kFrame.substr(0, 4)}, {850 * kMs, kFrame.substr(4)}},
       false,
       "NON CO",
       1},
      {"fifth just in time",
       {{0, kFrame.substr(0, 4)}, {790 * kMs, kFrame.substr(4)}},
       true,
       kFrame + '\0',
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    reading.value = 42.0;
    test::MeterAnswers({c.answer});
    Acquire(c.success);
    EXPECT_EQ(FrameCopy(reading), c.frameCopy);
    EXPECT_DOUBLE_EQ(reading.value, c.success ? 1.234 : 42.0); // a failure keeps the value
    EXPECT_EQ(ModeCode(reading), c.success ? 1 : 'O');
    EXPECT_EQ(fake::Fake().ports[kFakePort].input.size(), c.leftInQueue);
  }
}

TEST_F(AcquireTest, BytesAfterTheFifthGoAtTheNextReset) {
  test::MeterReplies({kFrame + "\xFF\xFF", Frame(1, 0x2667)}); // then +1999
  Acquire(true);
  Acquire(true);
  EXPECT_DOUBLE_EQ(reading.value, 1999.0);
  EXPECT_EQ(ModeCode(reading), 1);
}

TEST_F(AcquireTest, TimeOutIsStrictlyAfterEightHundredMilliseconds) {
  // Clock reads do not move the fake time here, only the idle waits do, a
  // millisecond at a time, so the clock shows every millisecond.
  struct Case {
    uint64_t fifthAtMicros;
    bool success;
  };
  const Case cases[] = {
      {800 * kMs + 500, true},  // the clock read 800 ms: not yet over
      {801 * kMs + 500, false}, // the clock read 801 ms first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifthAtMicros);
    SetUp();
    fake::Fake().clockStepMicros = 0;
    test::MeterAnswers({{{0, kFrame.substr(0, 4)}, {c.fifthAtMicros, kFrame.substr(4)}}});
    Acquire(c.success);
  }
}

TEST_F(AcquireTest, SilentMeterFailsAfterTheTimeOutIdlingMeanwhile) {
  test::MeterSilent();
  const uint64_t took = Acquire(false);
  EXPECT_GT(took, 800 * kMs);
  EXPECT_LT(took, 805 * kMs);
  EXPECT_EQ(test::Polls(kFakePort), 1); // no retry
  // It sleeps up to the time-out in a wait or two rather than waking often.
  const std::vector<fake::Call> waits = fake::CallsOf("WaitForInput");
  ASSERT_FALSE(waits.empty());
  EXPECT_EQ(waits.front().args.front(), 1); // on the port
  EXPECT_LE(waits.size(), 3u);
}

TEST_F(AcquireTest, CounterWrapDoesNotStretchTheWait) {
  for (const uint32_t ticksToWrap : {1u, 100u, 799u}) {
    SCOPED_TRACE(ticksToWrap);
    SetUp();
    fake::Fake().tickBase = UINT32_MAX - ticksToWrap;
    test::MeterSilent();
    const uint64_t took = Acquire(false);
    EXPECT_GT(took, 800 * kMs);
    EXPECT_LT(took, 805 * kMs);

    // A reply that straddles the wrap is taken as usual.
    SetUp();
    fake::Fake().tickBase = UINT32_MAX - ticksToWrap;
    test::MeterAnswers({{{0, kFrame.substr(0, 2)}, {400 * kMs, kFrame.substr(2)}}});
    Acquire(true);
    EXPECT_DOUBLE_EQ(reading.value, 1.234);
  }
}

TEST_F(AcquireTest, FailureThenSuccess) {
  test::MeterSilent();
  Acquire(false);
  EXPECT_EQ(ModeCode(reading), 79);
  EXPECT_DOUBLE_EQ(reading.value, 0.0);
  test::MeterReplies({Frame(66, 0xAB11)}); // 23.5
  Acquire(true);
  EXPECT_EQ(ModeCode(reading), 66);
  EXPECT_DOUBLE_EQ(reading.value, 23.5);
}

TEST_F(AcquireTest, PortThatCannotBeOpenedFailsAfterTheTimeOut) {
  fake::Fake().ports[kFakePort].present = false;
  ports = serial::PortTable{};
  const uint64_t took = Acquire(false);
  EXPECT_GT(took, 800 * kMs);
  EXPECT_LT(took, 805 * kMs);
  EXPECT_TRUE(fake::CallsOf("TransmitCommChar").empty());
  const std::vector<fake::Call> waits = fake::CallsOf("WaitForInput");
  ASSERT_FALSE(waits.empty()); // sleeps, does not spin
  EXPECT_EQ(waits.front().args.front(), -1);
  EXPECT_LE(waits.size(), 3u);
  EXPECT_EQ(FrameCopy(reading), "NON CO");
}

TEST_F(AcquireTest, PollThatCannotBeQueuedFailsAfterTheTimeOut) {
  fake::Fake().ports[kFakePort].outQueue = 100;
  test::MeterReplies({kFrame});
  Acquire(false);
  EXPECT_EQ(test::Polls(kFakePort), 0);
}

} // namespace
} // namespace ml::tes2730
