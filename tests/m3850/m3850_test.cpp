// The Metex M-3850 driver against the recording fake: what it does on the
// port and in which order, how it collects a reply, and how it reads one.
#include "drivers/m3850/m3850.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "interface/binding.h"
#include "interface/exports.h"
#include "interface/library.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/calls.h"

namespace ml::m3850 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr Build kCom1 = {0, 0x3FC};
constexpr Build kCom2 = {1, 0x2FC};

// A whole reply as the meter sends it: mode, 7-character value, 4-character
// unit, carriage return.
std::string Reply(std::string_view mode, std::string_view value, std::string_view unit) {
  EXPECT_EQ(mode.size(), 2u);
  EXPECT_EQ(value.size(), 7u) << value;
  EXPECT_EQ(unit.size(), 4u) << unit;
  return std::string(mode) + std::string(value) + std::string(unit) + "\r";
}

// A state whose reply is text; the places after it keep what load left.
State WithReply(std::string_view text) {
  State state;
  std::memcpy(state.reply, text.data(), text.size());
  state.replyLength = static_cast<uint8_t>(text.size());
  return state;
}

Parsed ParsedOf(const State& state) { return ParseReply(state.reply, state.replyLength); }

// The recorded calls with the clock values left out, so that a sequence can
// be compared whatever the fake time was.
std::vector<fake::Call> Shape() {
  std::vector<fake::Call> out = fake::Fake().log;
  for (fake::Call& call : out) {
    if (call.function == "GetTimeOfDay") call.result = 0;
  }
  return out;
}
const fake::Call kClockRead = {"GetTimeOfDay", {}, "", 0};

// The time of day of each clock read, in hundredths since midnight.
std::vector<int> ClockReads() {
  std::vector<int> out;
  for (const fake::Call& call : fake::CallsOf("GetTimeOfDay")) {
    out.push_back(static_cast<int>(call.result));
  }
  return out;
}

// What is still waiting in the port's input queue.
std::string LeftInQueue(int port) {
  std::string out;
  for (const fake::Incoming& in : fake::Fake().ports[port].input) out += static_cast<char>(in.byte);
  return out;
}

double Seconds(uint64_t micros) { return static_cast<double>(micros) / 1e6; }

// The meter's side of the exchanges: each request brings the next answer,
// delayMicros after it. What fake::Feed queues instead waits on the line
// before the request, as stray characters do.
struct Answer {
  std::string bytes;
  uint64_t delayMicros;
};
std::vector<Answer> gAnswers;
std::size_t gAnswered = 0;
int gAnswerPort = 0;

void OnRequest(int16_t /*id*/, uint8_t byte) {
  if (byte != 'D' || gAnswered >= gAnswers.size()) return;
  const Answer& a = gAnswers[gAnswered++];
  fake::Feed(gAnswerPort, a.bytes, a.delayMicros);
}

// A fresh meter on port: no answers yet.
void ListenOn(int port) {
  gAnswers.clear();
  gAnswered = 0;
  gAnswerPort = port;
  fake::Fake().onSend = &OnRequest;
}

// The answer to the next request not yet answered.
void WillAnswer(std::string bytes, uint64_t delayMicros = 0) {
  gAnswers.push_back({std::move(bytes), delayMicros});
}

// The driver's own procedures, on a link opened as either build opens it.
class M3850Test : public ::testing::Test {
protected:
  void SetUp() override { Open(kCom2); }
  void Open(const Build& b) {
    fake::Reset();
    build = b;
    port = b.selector == 0 ? 0 : 1;
    serial::SerialOpen(link, b.selector, kBaud, kParity, kDataBits, kStopBits);
    ListenOn(port);
    fake::ClearCalls();
  }
  double Read() { return ReadMeter(state, link, build); }
  std::string Collected() const { return std::string(state.reply, state.replyLength); }

  Build build{};
  int port = 0;
  Meter meter;
  serial::SerialLink& link = meter.link;
  State& state = meter.state;
  InterfaceState iface{};
};

TEST_F(M3850Test, ExchangeSetsTheLinesThenAsksThenPolls) {
  struct Case {
    Build build;
    int address;
  };
  for (const Case& c : {Case{kCom1, 0x3FC}, Case{kCom2, 0x2FC}}) {
    Open(c.build);
    // RTS on, DTR off, and bits the driver must leave alone.
    fake::Fake().modemControl[port] = 0xAA;
    WillAnswer("DC  1.234   V\r");
    EXPECT_DOUBLE_EQ(Read(), 1.234);

    const int a = c.address;
    std::vector<fake::Call> expected = {
        call::InPortByte(a, 0xAA),
        call::OutPortByte(a, 0xA8), // RTS off
        call::InPortByte(a, 0xA8),
        call::OutPortByte(a, 0xA9),    // DTR on
        call::ReadComm(port, 1, 0),    // nothing waits to be dropped
        call::WriteComm(port, "D", 1), // no line end
        kClockRead,                    // the start time
    };
    const std::string reply = "DC  1.234   V";
    for (char ch : reply) {
      expected.push_back(call::ReadComm(port, 1, 1, std::string(1, ch)));
      expected.push_back(kClockRead);
    }
    expected.push_back(call::ReadComm(port, 1, 1, "\r")); // complete: no clock read after it
    EXPECT_THAT(Shape(), ElementsAreArray(expected)) << a;

    // The lines are set again at the next exchange and never switched back.
    fake::ClearCalls();
    WillAnswer("\r");
    (void)Read();
    EXPECT_THAT(fake::CallsOf("InPortByte"),
                ElementsAre(call::InPortByte(a, 0xA9), call::InPortByte(a, 0xA9)));
    EXPECT_THAT(fake::CallsOf("OutPortByte"),
                ElementsAre(call::OutPortByte(a, 0xA9), call::OutPortByte(a, 0xA9)));
  }
}

TEST_F(M3850Test, EmptyPollIsFollowedByTheClockThenAnIdleWait) {
  WillAnswer("\r", 15000);   // arrives 15 ms after the request
  EXPECT_EQ(Read(), -777.0); // a reply without a number
  EXPECT_THAT(Shape(), ElementsAre(call::InPortByte(0x2FC, 0), call::OutPortByte(0x2FC, 0),
                                   call::InPortByte(0x2FC, 0), call::OutPortByte(0x2FC, 1),
                                   call::ReadComm(1, 1, 0), call::WriteComm(1, "D", 1), kClockRead,
                                   call::ReadComm(1, 1, 0), kClockRead, call::WaitForInput(1, 10),
                                   call::ReadComm(1, 1, 0), kClockRead, call::WaitForInput(1, 10),
                                   call::ReadComm(1, 1, 1, "\r")));
}

TEST_F(M3850Test, SetModemLineChangesOneBit) {
  struct Case {
    uint8_t before;
    int line, on;
    uint8_t written;
  };
  const Case cases[] = {
      {0x00, 0, 1, 0x01}, {0xFE, 0, 1, 0xFF},  {0xFF, 0, 0, 0xFE},
      {0x00, 1, 1, 0x02}, {0xFF, 1, 0, 0xFD},  {0xFF, 0, 2, 0xFE}, // any state but 1 switches off
      {0x5A, 2, 1, 0x5A}, {0x5A, -1, 0, 0x5A},                     // any other line changes nothing
  };
  for (const Case& c : cases) {
    fake::ClearCalls();
    fake::Fake().modemControl[1] = c.before;
    SetModemLine(kCom2, c.line, c.on);
    EXPECT_THAT(fake::Fake().log,
                ElementsAre(call::InPortByte(0x2FC, c.before), call::OutPortByte(0x2FC, c.written)))
        << int{c.before} << " line " << c.line << " state " << c.on;
  }
}

TEST_F(M3850Test, CollectionRules) {
  struct Case {
    const char* what;
    std::string fed;
    std::string collected;
    std::string left; // dropped before the next request
    bool timedOut;
  };
  const Case cases[] = {
      {"a carriage return ends", "DC 1\rXY", "DC 1\r", "XY", false},
      {"14 characters end", "DC  1.234   V Z", "DC  1.234   V ", "Z", false},
      {"a zero byte is no character", std::string("DC\0  1.234   V\r", 15), "DC  1.234   V\r", "",
       false},
      {"zero bytes do not count", std::string(30, '\0') + "A\r", "A\r", "", false},
      {"line feeds opening a reply are no characters", "\n\nDC  1.234   V\r\n", "DC  1.234   V\r",
       "\n", false},
      {"a line feed inside a reply is one", "DC \n 1.234   V\r", "DC \n 1.234   V", "\r", false},
      {"a first carriage return ends at once", "\rDC", "\r", "DC", false},
      {"a partial reply waits for the time-out", "DC  1.", "DC  1.", "", true},
      {"nothing at all", "", "", "", true},
  };
  for (const Case& c : cases) {
    Open(kCom2);
    WillAnswer(c.fed);
    (void)Read();
    EXPECT_EQ(Collected(), c.collected) << c.what;
    EXPECT_EQ(LeftInQueue(port), c.left) << c.what;
    const double elapsed = Seconds(fake::Fake().nowMicros);
    if (c.timedOut) {
      EXPECT_GT(elapsed, 1.0) << c.what;
      EXPECT_LT(elapsed, 1.05) << c.what;
    } else {
      EXPECT_LT(elapsed, 0.1) << c.what;
    }
  }
}

TEST_F(M3850Test, FirstCarriageReturnEndsWithoutAnotherPoll) {
  WillAnswer("\r1.234");
  EXPECT_EQ(Read(), -777.0);
  EXPECT_THAT(
      fake::ActionLog(),
      ElementsAre(call::InPortByte(0x2FC, 0), call::OutPortByte(0x2FC, 0),
                  call::InPortByte(0x2FC, 0), call::OutPortByte(0x2FC, 1), call::ReadComm(1, 1, 0),
                  call::WriteComm(1, "D", 1), call::ReadComm(1, 1, 1, "\r")));
}

// Characters that wait before a request answer none of ours: whatever
// followed a reply, or came after its time-out, is dropped before the next
// request, and the next reply reads whole, every time.
TEST_F(M3850Test, StrayCharactersAnswerNoRequest) {
  const std::string volts = Reply("DC", "  1.234", "   V");
  const std::string ohms = Reply("AC", "  1.500", "KOhm");
  struct Case {
    const char* what;
    std::string first;  // the answer to the first request
    std::string second; // to the second
    uint16_t dropped;   // by the second exchange
  };
  const Case cases[] = {
      {"CR LF replies", volts + "\n", ohms + "\n", 1},
      {"a line feed still on its way when the host asks again", volts, "\n" + ohms, 1},
      {"line noise", volts + "#EXTRA", ohms, 6},
      {"the rest of a reply cut at 14 characters", "DC  1.234   V Z", ohms, 1},
      {"a NUL after the reply", volts + std::string(1, '\0'), ohms, 1},
  };
  for (const Case& c : cases) {
    Open(kCom2);
    for (int i = 0; i < 5; ++i) {
      WillAnswer(c.first);
      WillAnswer(c.second);
      EXPECT_DOUBLE_EQ(EAD(meter, build, 0), 1.234) << c.what << ' ' << i;
      EXPECT_STREQ(NEA(meter, build, iface, 0), " ohms alt") << c.what << ' ' << i;
      EXPECT_EQ(state.dropped, c.dropped) << c.what << ' ' << i;
    }
    EXPECT_LT(Seconds(fake::Fake().nowMicros), 1.0) << c.what; // no exchange waited for a time-out
  }
}

TEST_F(M3850Test, LateReplyAnswersNoLaterRequest) {
  WillAnswer(Reply("DC", "  1.234", "   V"), 1'300'000);
  EXPECT_EQ(Read(), -777.0);          // timed out first: no reading
  fake::Fake().nowMicros = 1'500'000; // the host's next turn, the late reply waiting
  WillAnswer(Reply("DC", "  2.000", "   V"));
  EXPECT_DOUBLE_EQ(Read(), 2.0);
  EXPECT_EQ(state.dropped, 14);
  // No answer: the late one does not stand in for it.
  WillAnswer(Reply("DC", "  3.000", "   V"), 1'300'000);
  EXPECT_EQ(Read(), -777.0);
  fake::Fake().nowMicros += 500'000;
  EXPECT_EQ(Read(), -777.0);
  EXPECT_TRUE(fake::Fake().ports[port].input.empty());
}

// A late reply still arriving when the host asks again goes whole, its tail
// with its head, and the line being quiet then, the request goes out.
TEST_F(M3850Test, DropFollowsAReplyStillArriving) {
  const std::string late = Reply("DC", "  9.999", "   V");
  for (std::size_t i = 0; i < late.size(); ++i) {
    fake::Feed(port, late.substr(i, 1), 8'300 * i); // 1200 baud, 10 bits a character
  }
  WillAnswer(Reply("DC", "  2.000", "   V"));
  EXPECT_DOUBLE_EQ(Read(), 2.0);
  EXPECT_EQ(state.dropped, late.size());
  // Asked once the line had been quiet for more than two characters.
  const std::vector<fake::Call> writes = fake::CallsOf("WriteComm");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_LT(Seconds(fake::Fake().nowMicros), 0.2);
}

// A line that never goes quiet holds the host a quarter second at most
// before the request.
TEST_F(M3850Test, DropEndsOnABabblingLine) {
  for (int i = 0; i < 400; ++i) fake::Feed(port, "#", 5'000 * static_cast<uint64_t>(i));
  WillAnswer(Reply("DC", "  2.000", "   V"));
  (void)Read();
  EXPECT_EQ(fake::Fake().ports[port].written, "D");
  EXPECT_LT(Seconds(fake::Fake().nowMicros), 0.25 + 1.1);
  EXPECT_GT(state.dropped, 40);
  EXPECT_LT(state.dropped, 60);
}

TEST_F(M3850Test, WholeRepliesReadPlacesBeyondThemAsEarlierRepliesLeftThem) {
  // At load: eighteen 'x', then zeros.
  EXPECT_EQ(std::string(state.reply, 18), std::string(18, 'x'));
  EXPECT_EQ(state.reply[18], '\0');
  EXPECT_EQ(state.reply[19], '\0');

  WillAnswer(Reply("AC", "  1.500", "KOhm"));
  EXPECT_DOUBLE_EQ(Read(), 1500.0);
  // A whole reply of 11 characters: its unit letter at 13 is the earlier
  // reply's, its ohms prefix at 10 its own blank.
  WillAnswer("DC  2.000 \r");
  EXPECT_DOUBLE_EQ(Read(), 2.0);
  EXPECT_EQ(std::string(state.reply + 11, 3), "hm\r");
  EXPECT_STREQ(ParsedOf(state).name, " ohms   ");
}

// An exchange that brought no whole reply is no reading, and a name asked
// through it is made of its own characters only, never of an earlier
// reply's: after a whole reply of kilohms, alternating.
TEST_F(M3850Test, ExchangeWithoutAWholeReplyIsNoReading) {
  struct Case {
    const char* what;
    std::string arrives;
    const char* name;
  };
  const Case cases[] = {
      {"nothing", "", "   "},
      {"the mode", "AC", " alt"},
      {"up to the number", "DC  2.", "   "},
      {"all but the unit letter and the end", "AC  2.000KOh", " alt"},
      {"all but the end", "DC  2.000KOhm", " ohms   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int call = 0; call < 3; ++call) {
      Open(kCom2);
      state = State{};
      WillAnswer(Reply("AC", "  1.500", "KOhm"));
      ASSERT_DOUBLE_EQ(Read(), 1500.0);
      WillAnswer(c.arrives);
      switch (call) {
      case 0: EXPECT_EQ(EA(meter, build, 0), kNotAvailable); break;
      case 1: EXPECT_EQ(EAD(meter, build, 0), kNotAvailableDouble); break;
      default: EXPECT_STREQ(NEA(meter, build, iface, 0), c.name); break;
      }
      EXPECT_GT(Seconds(fake::Fake().nowMicros), 1.0); // after the time-out
    }
  }
  // The first name after load with no meter: three blanks, as before.
  Open(kCom2);
  state = State{};
  EXPECT_STREQ(NEAD(meter, build, iface, 0), "   ");
  EXPECT_EQ(static_cast<uint16_t>(EA(meter, build, 0)), 0xFCF7);
}

TEST(M3850Reading, ScalesByUnitAndPrefix) {
  struct Case {
    const char* value;
    const char* unit;
    double reading;
  };
  const Case cases[] = {
      {"  1.234", "   V", 1.234},   {" -1.234", "  mV", -0.001234},
      {"  1.234", "  MV", 1.234}, // only 'm' scales volts
      {"  1.234", "  mv", 1.234}, // letters are compared case-sensitively
      {" 12.50 ", "  mA", 0.0125},  {" 12.50 ", "  uA", 12.5e-6}, // microamperes
      {" 12.50 ", "   A", 12.5},    {" 12.50 ", "  nA", 12.5},
      {"  1.500", " Ohm", 1.5},     {"  1.500", "KOhm", 1.5e3},
      {"  1.500", "MOhm", 1.5e6},   {"  1.500", "kOhm", 1.5},
      {"  1.500", "mOhm", 1.5},     {"  1.500", " KOm", 1.5}, // the ohms prefix is at 10
      {"  1.200", "  Hz", 1.2},     {"  1.200", " KHz", 1.2e3},
      {"  1.200", " MHz", 1.2e6},   {"  1.200", " kHz", 1.2},
      {"  1.200", "K Hz", 1.2}, // the hertz prefix is at 11
      {"  4.700", "  uF", 4.7e-6},  {"  4.700", "  nF", 4.7e-9},
      {"  4.700", "  pF", 4.7e-12}, {"  4.700", "  mF", 4.7},
      {"  4.700", "  NF", 4.7},     {"  4.700", "  nf", 4.7},
      {"  25.0 ", "   %", 25.0}, // no unit letter: as read
  };
  for (const Case& c : cases) {
    const State state = WithReply(Reply("DC", c.value, c.unit));
    EXPECT_DOUBLE_EQ(ParsedOf(state).value, c.reading) << c.value << c.unit;
  }
}

// A number that does not convert is no reading: the meter shows OL on an
// overload, dashes while it changes range. Never 0, which would read an
// open circuit as a dead short.
constexpr double kFails = kNotAvailableDouble;

TEST(M3850Reading, StripsCAndConversionFailures) {
  struct Case {
    const char* value;
    double reading;
  };
  const Case cases[] = {
      {"  1.5  ", 1.5},    {"  1.50M", 1.5},    {"  1.50k", 1.5},    {"  1.50m", 1.5},
      {"  1.50n", 1.5},    {"  1.50u", 1.5},    {" 1.5mMu", 1.5},    {"  1.5 k", 1.5},
      {"  1.50K", kFails}, {"  1.50p", kFails}, {"  1.5K ", kFails}, // 'K' and 'p' stay
      {"C 1.234", 1.234},  {"C-1.234", -1.234}, {"C1.2345", 1.2345}, // a leading 'C' is a blank
      {"C      ", kFails}, {" C1.234", kFails}, {"c 1.234", kFails}, {"  OL   ", kFails},
      {" 1.2.3 ", kFails}, {" 1 2   ", kFails}, {"  -    ", kFails}, {"  inf  ", kFails},
      {"  nan  ", kFails}, {" 0x1A  ", kFails}, {"  .5   ", kFails}, {"1.5E3  ", 1500.0},
      {" 1E400 ", kFails}, // beyond the range of a double
      {"       ", kFails}, {"   OL  ", kFails}, {" -.--  ", kFails}, {"  0.000", 0.0},
      {" -0.000", 0.0},
  };
  for (const Case& c : cases) {
    const State state = WithReply(Reply("DC", c.value, "   V"));
    EXPECT_DOUBLE_EQ(ParsedOf(state).value, c.reading) << '"' << c.value << '"';
    EXPECT_EQ(ParsedOf(state).converted, c.reading != kFails) << '"' << c.value << '"';
  }
}

TEST(M3850Reading, ShortRepliesGiveFewerValueCharacters) {
  struct Case {
    const char* reply;
    double reading;
  };
  const Case cases[] = {
      {"DC 1.2\r", kFails}, // a carriage return inside the number
      {"DC 12", 12.0},      {"DC1", 1.0}, {"DC", kFails}, {"\r", kFails}, {"", kFails},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ParsedOf(WithReply(c.reply)).value, c.reading) << c.reply;
  }
}

TEST(M3850Name, UnitWordThenAlternatingMark) {
  struct Case {
    const char* mode;
    const char* unit;
    const char* name;
  };
  const Case cases[] = {
      {"AC", "   V", " volts alt"},      {"DC", "   V", " volts   "},
      {"AC", "  mA", " amp\xE8res alt"}, {"DC", "   A", " amp\xE8res   "},
      {"OH", " Ohm", " ohms   "},        {"FR", " KHz", " hertz   "},
      {"CA", "  nF", " farads   "},      {"DC", "   %", "   "},
      {"aC", "   V", " volts   "},       {"AC", "   v", " alt"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ParsedOf(WithReply(Reply(c.mode, "  1.000", c.unit))).name, c.name)
        << c.mode << c.unit;
  }
}

TEST_F(M3850Test, EaRoundsHalfToEvenAndKeepsTheLow16Bits) {
  struct Case {
    const char* value;
    const char* unit;
    int16_t ea;
  };
  const Case cases[] = {
      {"    2.5", "   V", 2},
      {"    3.5", "   V", 4},
      {"   -1.5", "   V", -2},
      {"   -2.5", "   V", -2},
      {"    0.4", "   V", 0},
      {" -1.234", "  mV", 0},
      {"  32767", "   V", 32767},
      {"  32768", "   V", -32768},
      {"  40000", "   V", -25536},
      {"  1.500", "MOhm", -7328}, // 1500000 ohms
      {" 9.9E99", "MOhm", -1},    // beyond 32 bits: 2^31 - 1, whose low bits are all ones
      {"-9.9E99", "MOhm", 0},     // and -2^31
      {"  1E308", "MOhm", -1},    // scaled beyond the range of a double
      {" -1E308", "MOhm", 0},
      {"   OL  ", "MOhm", -777}, // an overload is no reading, whatever
                                 // its range's scaling
      {"   OL  ", "  mV", -777},
  };
  for (const Case& c : cases) {
    Open(kCom2);
    WillAnswer(Reply("DC", c.value, c.unit));
    EXPECT_EQ(EA(meter, build, 0), c.ea) << c.value << c.unit;
  }
  Open(kCom2);
  WillAnswer(Reply("DC", "    2.5", "   V"));
  EXPECT_EQ(EAD(meter, build, 0), 2.5); // EAD does not round
  // EAD keeps a reading scaled beyond a double finite, at the largest one.
  WillAnswer(Reply("DC", "  1E308", "MOhm"));
  WillAnswer(Reply("DC", " -1E308", "MOhm"));
  EXPECT_EQ(EAD(meter, build, 0), std::numeric_limits<double>::max());
  EXPECT_EQ(EAD(meter, build, 0), -std::numeric_limits<double>::max());
}

TEST_F(M3850Test, TimesOutAfterMoreThanOneSecond) {
  fake::Feed(port, "\r", 5'000'000); // ends a wait that would never time out
  EXPECT_EQ(EAD(meter, build, 0), -777.0);
  const std::vector<int> clock = ClockReads();
  ASSERT_GE(clock.size(), 3u);
  // An elapsed time of exactly 1.00 s goes on; the first read beyond ends it.
  EXPECT_EQ(clock.back() - clock.front(), 101);
  EXPECT_EQ(clock[clock.size() - 2] - clock.front(), 100);
  // Every empty poll of the reply slept in WaitForInput instead of
  // spinning; the read before the request found nothing to drop.
  EXPECT_EQ(fake::CallsOf("WaitForInput").size(), fake::CallsOf("ReadComm").size() - 2);
}

TEST_F(M3850Test, WaitAcrossMidnightLastsAboutASecond) {
  struct Case {
    int h, m, s, hundredths;
  };
  const Case cases[] = {
      {23, 59, 59, 50}, {23, 59, 59, 0},  {23, 59, 59, 99},
      {0, 0, 0, 0},     {23, 59, 58, 50}, {12, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Open(kCom2);
    fake::SetTimeOfDay(c.h, c.m, c.s, c.hundredths);
    fake::Feed(port, "\r", 5'000'000); // ends a wait that would never time out
    EXPECT_EQ(EA(meter, build, 0), -777);
    const double elapsed = Seconds(fake::Fake().nowMicros);
    EXPECT_GT(elapsed, 1.0) << c.h << ':' << c.m << ':' << c.s << '.' << c.hundredths;
    EXPECT_LT(elapsed, 1.05) << c.h << ':' << c.m << ':' << c.s << '.' << c.hundredths;
  }
}

TEST_F(M3850Test, WallClockStepsDoNotCutTheWaitShort) {
  // Summer time ending or starting, an NTP step at boot, a small correction:
  // each lands 0.3 s into the wait, and the wait still lasts its second.
  const int64_t kSecond = 1'000'000;
  for (const int64_t step : {-3600 * kSecond, 3600 * kSecond, 300 * kSecond, -30 * kSecond}) {
    Open(kCom2);
    fake::SetTimeOfDay(2, 59, 59, 90);
    fake::StepWallClock(step, fake::Fake().nowMicros + 300'000);
    fake::Feed(port, "\r", 5'000'000);
    EXPECT_EQ(EA(meter, build, 0), -777);
    const double elapsed = Seconds(fake::Fake().nowMicros);
    EXPECT_GT(elapsed, 1.0) << step;
    EXPECT_LT(elapsed, 1.05) << step;
    const std::vector<int> clock = ClockReads();
    ASSERT_FALSE(clock.empty());
    EXPECT_EQ(clock.back() - clock.front(), 101) << step; // evenly on, 02:59:59.90 to 03:00:00.91
    const platform::TimeOfDay wall = fake::WallTimeOfDay();
    EXPECT_NE(wall.hour * 60 + wall.minute, 3 * 60) << step; // the wall clock did step
  }
}

TEST_F(M3850Test, WaitLastsMoreThanASecondOfWholeHundredths) {
  // From 01.74 the difference to 02.74 computes as a hair over 1.0; the wait
  // must still go on to 02.75.
  Open(kCom2);
  fake::SetTimeOfDay(0, 0, 1, 74);
  EXPECT_EQ(EAD(meter, build, 0), -777.0);
  const std::vector<int> clock = ClockReads();
  ASSERT_GE(clock.size(), 3u);
  EXPECT_EQ(clock.front(), 174);
  EXPECT_EQ(clock.back(), 275);
}

TEST_F(M3850Test, FailedPortReadsAsASilentMeter) {
  fake::Reset();
  fake::Fake().ports[1].present = false;
  serial::SerialOpen(link, 1, kBaud, kParity, kDataBits, kStopBits);
  fake::ClearCalls();
  EXPECT_EQ(EAD(meter, build, 0), -777.0);
  EXPECT_GT(Seconds(fake::Fake().nowMicros), 1.0);
  const std::vector<fake::Call> actions = fake::ActionLog();
  ASSERT_GE(actions.size(), 7u);
  EXPECT_EQ(actions[4], call::ReadComm(-3, 1, platform::kBadId));
  EXPECT_EQ(actions[5], call::WriteComm(-3, "D", platform::kBadId));
  EXPECT_EQ(actions[6], call::ReadComm(-3, 1, platform::kBadId));
  EXPECT_EQ(fake::CallsOf("WaitForInput").front(), call::WaitForInput(-3, 10));
}

TEST_F(M3850Test, LineErrorsAppendNothing) {
  fake::Fake().ports[1].readError = -2;
  fake::Feed(port, Reply("DC", "  1.234", "   V"));
  EXPECT_EQ(EAD(meter, build, 0), -777.0);
  EXPECT_GT(Seconds(fake::Fake().nowMicros), 1.0);
  EXPECT_EQ(state.replyLength, 0);
}

// The four analog-input exports of the tansy2 build.
class M3850LibraryTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake::Reset();
    library::TheLibrary() = library::Library{};
    library::Initialise();
    ListenOn(1);
    fake::ClearCalls();
  }
};

TEST_F(M3850LibraryTest, OtherChannelsOfEaAndEadMakeNoExchange) {
  for (int16_t channel : {1, -1, 2, 32767, -32768}) {
    EXPECT_EQ(static_cast<uint16_t>(::EA(channel)), 0xFCF7) << channel;
    EXPECT_EQ(::EAD(channel), -777.0) << channel;
    EXPECT_EQ(*::PEAD(channel), -777.0) << channel;
  }
  EXPECT_THAT(fake::Fake().log, IsEmpty()); // not even a clock read
}

TEST_F(M3850LibraryTest, NamesChannelZeroAndNegativesOnly) {
  struct Case {
    int16_t channel;
    const char* name;
  };
  const Case cases[] = {
      {0, " ohms alt"}, {-1, " ohms alt"}, {-32768, " ohms alt"}, {1, ""}, {2, ""}, {32767, ""},
  };
  for (const Case& c : cases) {
    fake::ClearCalls();
    WillAnswer(Reply("AC", "  1.500", "KOhm"));
    const char* name = ::NEA(c.channel);
    EXPECT_STREQ(name, c.name) << c.channel;
    EXPECT_EQ(name, library::Interface().nameBuffer) << c.channel;
    // Every channel costs an exchange, even one that gets no name.
    EXPECT_THAT(fake::CallsOf("WriteComm"), ElementsAre(call::WriteComm(1, "D", 1)));
    EXPECT_TRUE(fake::Fake().ports[1].input.empty()) << c.channel;
  }
}

TEST_F(M3850LibraryTest, NeadMakesItsOwnExchange) {
  WillAnswer(Reply("DC", "  1.234", "   V"));
  WillAnswer(Reply("AC", "  1.500", "KOhm"));
  WillAnswer(Reply("CA", "  4.700", "  nF"));
  WillAnswer(Reply("DC", " 12.50 ", "  uA"));
  EXPECT_DOUBLE_EQ(::EAD(0), 1.234);
  EXPECT_STREQ(::NEAD(0), " ohms alt"); // the second reply
  EXPECT_STREQ(::NEAD(-1), " farads   ");
  EXPECT_STREQ(::NEAD(1), "");
  EXPECT_EQ(fake::Fake().ports[1].written, "DDDD");
}

TEST_F(M3850LibraryTest, FirstNameAfterLoadWithoutMeterIsThreeBlanks) {
  EXPECT_STREQ(::NEA(0), "   ");
  EXPECT_GT(Seconds(fake::Fake().nowMicros), 1.0);
  EXPECT_LT(Seconds(fake::Fake().nowMicros), 1.05);
}

} // namespace
} // namespace ml::m3850
