#include "drivers/my77/my77.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/fake/fake_platform.h"
#include "tests/support/calls.h"

namespace ml::my77 {
namespace {

using ::testing::ElementsAre;

// A whole frame: the start character, then positions 2 to 13.
std::string Frame(char function, char mode, const std::string& value, const std::string& unit) {
  return std::string(1, kStartCharacter) + function + mode + value + unit;
}

std::string FrameText(const State& state) { return std::string(state.My77Frame, kFrameSize); }

class My77Test : public ::testing::Test {
protected:
  void SetUp() override { OpenFor(kSorel1); }
  void OpenFor(const Build& b) {
    fake::Reset();
    build = &b;
    serial::SerialOpen(link, b.selector, kBaud, kParity, kDataBits, kStopBits);
    fake::ClearCalls();
  }
  void Feed(const std::string& bytes) { fake::Feed(build->selector, bytes); }
  std::size_t Waiting() const { return fake::Fake().ports[build->selector].input.size(); }

  const Build* build = nullptr;
  Meter meter;
  serial::SerialLink& link = meter.link;
  State& state = meter.state;
  InterfaceState iface{};
};

TEST_F(My77Test, DrainReadsEachWaitingCharacterThenOneEmptyRead) {
  Feed(
      "\x7F"
      "D1");
  My77ReadFrame(state, link, *build);
  // Every call, clock reads and waits included: the drain never waits.
  EXPECT_THAT(fake::Fake().log,
              ElementsAre(call::ReadComm(0, 1, 1, "\x7F"), call::ReadComm(0, 1, 1, "D"),
                          call::ReadComm(0, 1, 1, "1"), call::ReadComm(0, 1, 0)));

  fake::ClearCalls();
  My77ReadFrame(state, link, *build);
  EXPECT_THAT(fake::Fake().log, ElementsAre(call::ReadComm(0, 1, 0)));
}

TEST_F(My77Test, DrainDoesNotWaitForCharactersStillOnTheLine) {
  fake::Feed(0,
             "\x7F"
             "D",
             5000);
  My77ReadFrame(state, link, *build);
  EXPECT_THAT(fake::Fake().log, ElementsAre(call::ReadComm(0, 1, 0)));
  EXPECT_EQ(fake::Fake().nowMicros, 0u);
  EXPECT_EQ(FrameText(state), "xxxxxxxxxxxxx");
}

TEST_F(My77Test, SorelTwoDrainsItsOwnPort) {
  OpenFor(kSorel2);
  Feed("\x7F");
  My77ReadFrame(state, link, *build);
  EXPECT_THAT(fake::Fake().log,
              ElementsAre(call::ReadComm(1, 1, 1, "\x7F"), call::ReadComm(1, 1, 0)));
}

TEST_F(My77Test, LineErrorEndsTheDrainAndKeepsTheFrame) {
  Feed(Frame('D', 'D', "  1.5 k", "Ohm"));
  My77ReadFrame(state, link, *build);
  fake::Fake().ports[0].readError = -2;
  Feed(Frame('D', 'D', "  9.9  ", "V  "));
  fake::ClearCalls();
  EXPECT_EQ(My77ParseReading(state, link, *build), 1.5);
  EXPECT_THAT(fake::Fake().log, ElementsAre(call::ReadComm(0, 1, -2)));
}

TEST_F(My77Test, PortThatFailedToOpenReadsAsNothingReceived) {
  fake::Reset();
  fake::Fake().ports[0].present = false;
  serial::SerialOpen(link, 0, kBaud, kParity, kDataBits, kStopBits);
  EXPECT_EQ(EA(meter, *build, 0), -777);
  EXPECT_EQ(EAD(meter, *build, 0), -777.0);
  EXPECT_STREQ(NEA(meter, *build, iface, 0), "    xxxx");
}

// The frame rules, fed through the port in one drain.
TEST_F(My77Test, CaptureFollowsTheCounter) {
  struct Case {
    const char* what;
    std::string stream;
    std::string frame;
    uint16_t position;
  };
  const std::string burst(2000, 'z'); // more than the input queue holds
  const Case cases[] = {
      {"nothing received", "", "xxxxxxxxxxxxx", 1},
      {"first character after load goes to position 2", "abc", "xabcxxxxxxxxx", 4},
      {"start character restarts at position 1",
       "ab\x7F"
       "cd",
       "\x7F"
       "cdxxxxxxxxxx",
       3},
      {"fourteenth character and on dropped",
       "\x7F"
       "123456789012ZZZ",
       "\x7F"
       "123456789012",
       14},
      {"next start character takes over again",
       "\x7F"
       "123456789012ZZ\x7F"
       "Q",
       "\x7FQ23456789012", 2},
      {"NUL neither stored nor counted",
       std::string("\x7F"
                   "12\0"
                   "34",
                   6),
       "\x7F"
       "1234xxxxxxxx",
       5},
      {"a start character only", "\x7F", "\x7Fxxxxxxxxxxxx", 1},
      {"burst without start character stays in 2 to 13", burst, "xzzzzzzzzzzzz", 14},
  };
  for (const Case& c : cases) {
    OpenFor(kSorel1);
    state = State{};
    Feed(c.stream);
    My77ReadFrame(state, link, *build);
    EXPECT_EQ(FrameText(state), c.frame) << c.what;
    EXPECT_EQ(state.My77FramePos, c.position) << c.what;
    EXPECT_EQ(Waiting(), 0u) << c.what;
  }
}

TEST(My77Capture, ReceivedTextIsCutAtTwentyCharacters) {
  State state;
  // The 127 is the 21st character: never looked at.
  StoreReceived(state,
                "abcdefghijklmnopqrst\x7F"
                "XY");
  EXPECT_EQ(FrameText(state), "xabcdefghijkl");
  EXPECT_EQ(state.My77FramePos, 14);
}

TEST(My77Capture, CounterNeverWrapsBackIntoTheFrame) {
  State state;
  // Far beyond what a 16-bit counter can count.
  const std::string text(20, 'z');
  for (int i = 0; i < 70000 / 20; ++i) StoreReceived(state, text.c_str());
  EXPECT_EQ(FrameText(state), "xzzzzzzzzzzzz");
  EXPECT_EQ(state.My77FramePos, 14);
  StoreReceived(state,
                "\x7F"
                "A");
  EXPECT_EQ(FrameText(state),
            "\x7F"
            "Azzzzzzzzzzz");
}

TEST_F(My77Test, FrameSplitOverTwoDrainsEqualsOneDrain) {
  const std::string stream =
      "noise" + Frame('D', 'D', " 12.34 ", "V  ") + Frame('R', 'D', "  1.5 k", "Ohm");
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    OpenFor(kSorel1);
    State once;
    Feed(stream);
    My77ReadFrame(once, link, *build);

    State twice;
    Feed(stream.substr(0, split));
    My77ReadFrame(twice, link, *build);
    Feed(stream.substr(split));
    My77ReadFrame(twice, link, *build);
    EXPECT_EQ(FrameText(twice), FrameText(once)) << split;
    EXPECT_EQ(twice.My77FramePos, once.My77FramePos) << split;
  }
}

// A drain that ends inside a frame shows the frame before it, whole: values
// and names never join the new frame's first characters to the old one's
// last. Each build, a drain ending at every position of the new frame.
TEST_F(My77Test, FrameStillArrivingNeverShows) {
  struct Expected {
    int32_t ea;
    double ead;
    const char* nea;
    const char* nead;
  };
  struct Case {
    const Build* build;
    Expected old, now;
  };
  const std::string oldFrame = Frame('R', 'D', "  1.5 k", "Ohm");
  const std::string newFrame = Frame('D', 'A', "230.4  ", "V  ");
  const Case cases[] = {
      {&kSorel1, {2, 1500.0, "    kOhm", "    Ohm"}, {230, 230.4, " alt  V  ", " alt V  "}},
      {&kSorel2, {2, 1500.0, "O    kOhm", "O     kO"}, {230, 230.4, "V alt  V  ", "V alt   V"}},
  };
  for (const Case& c : cases) {
    for (std::size_t end = 0; end <= newFrame.size(); ++end) {
      SCOPED_TRACE(end);
      OpenFor(*c.build);
      state = State{};
      Feed(oldFrame);
      ASSERT_EQ(EA(meter, *build, 0), c.old.ea);
      Feed(newFrame.substr(0, end));
      const Expected& e = end == newFrame.size() ? c.now : c.old;
      EXPECT_EQ(EA(meter, *build, 0), e.ea);
      EXPECT_DOUBLE_EQ(EAD(meter, *build, 0), e.ead);
      EXPECT_STREQ(NEA(meter, *build, iface, 0), e.nea);
      EXPECT_STREQ(NEAD(meter, *build, iface, 0), e.nead);
      // The rest of the frame completes it.
      Feed(newFrame.substr(end));
      EXPECT_DOUBLE_EQ(EAD(meter, *build, 0), c.now.ead);
      EXPECT_STREQ(NEA(meter, *build, iface, 0), c.now.nea);
    }
  }
}

TEST_F(My77Test, FrameCutShortByTheNextNeverShows) {
  Feed(Frame('D', 'D', "  1.5 k", "Ohm"));
  EXPECT_EQ(My77ParseReading(state, link, *build), 1.5);
  // Positions 1 to 7 of a frame, then a new frame starts: the cut one
  // never completes, and its characters never join a reading.
  Feed(
      "\x7F"
      "DD  2" +
      Frame('D', 'D', " 12.34 ", "V  ").substr(0, 9));
  EXPECT_EQ(My77ParseReading(state, link, *build), 1.5);
  EXPECT_EQ(state.My77Factor, 1000.0);
  Feed(Frame('D', 'D', " 12.34 ", "V  ").substr(9));
  EXPECT_EQ(My77ParseReading(state, link, *build), 12.34);
  EXPECT_EQ(state.My77Factor, 1.0);
}

// The value field (positions 4 to 10) through the parse of each build.
TEST(My77Parse, ValueFieldsOfBothBuilds) {
  struct Case {
    const char* value;
    double reading1, factor1; // sorel1
    double reading2, factor2; // sorel2
  };
  const Case cases[] = {
      {" 12.34 ", 12.34, 1.0, 12.34, 1.0},   {"  1.5 k", 1.5, 1e3, 1.5, 1e3},
      {"  1.5k ", 1.5, 1.0, 1.5, 1.0}, // prefix at 9: stripped, but no factor
      {"  2.2 M", 2.2, 1e6, 2.2, 1e6},       {"-12.5 m", -12.5, 1e-3, -12.5, 1e-3},
      {"  4.7 u", 4.7, 1e-6, -777.0, 1.0}, // sorel2 knows no micro
      {" 47.0 n", 47.0, 1e-9, -777.0, 1.0},  {"  1.5 K", -777.0, 1.0, -777.0, 1.0}, // case counts
      {"C 12.5 ", 12.5, 1.0, 12.5, 1.0},     {"C12.5 k", 12.5, 1e3, 12.5, 1e3},
      {" C12.5 ", -777.0, 1.0, -777.0, 1.0}, // only the first character
      {"       ", -777.0, 1.0, -777.0, 1.0}, {"  -   k", -777.0, 1e3, -777.0, 1e3}, // a sign alone
      {"  +3.5 ", 3.5, 1.0, 3.5, 1.0},       {"  1E3  ", 1000.0, 1.0, 1000.0, 1.0},
      {" 1.5e-2", 0.015, 1.0, 0.015, 1.0},   {"  1E   ", -777.0, 1.0, -777.0, 1.0},
      {" 1E999 ", -777.0, 1.0, -777.0, 1.0}, // beyond a double
      {" 1 234 ", -777.0, 1.0, -777.0, 1.0}, // an inner blank
      {" 1.2.3 ", -777.0, 1.0, -777.0, 1.0}, // a second point
      {"  1k5 k", -777.0, 1e3, -777.0, 1e3}, // a letter inside stays
      {" 0x1F  ", -777.0, 1.0, -777.0, 1.0}, {"  inf  ", -777.0, 1.0, -777.0, 1.0},
      {"  nan  ", -777.0, 1.0, -777.0, 1.0}, {"  1,5  ", -777.0, 1.0, -777.0, 1.0},
      {"   OL  ", -777.0, 1.0, -777.0, 1.0}, // overload
      {" 12.3mu", 12.3, 1e-6, -777.0, 1.0},  // sorel1 strips both
      {"xxxxxxx", -777.0, 1.0, -777.0, 1.0}, // the frame at load
  };
  for (const Case& c : cases) {
    for (const Build* b : {&kSorel1, &kSorel2}) {
      const bool one = b == &kSorel1;
      State state;
      StoreReceived(state, Frame('D', 'D', c.value, "V  ").c_str());
      const Parsed parsed = ParseFrame(state.My77Frame, *b);
      EXPECT_DOUBLE_EQ(parsed.value, one ? c.reading1 : c.reading2)
          << "sorel" << (one ? 1 : 2) << " '" << c.value << "'";
      EXPECT_EQ(parsed.factor, one ? c.factor1 : c.factor2)
          << "sorel" << (one ? 1 : 2) << " '" << c.value << "'";
    }
  }
}

TEST(My77Parse, FactorsAreThoseOfThePrefixes) {
  // Micro and nano in base units, as mega, kilo and milli are.
  EXPECT_EQ(kSorel1.prefixCount, 5);
  EXPECT_EQ(kSorel1.prefixes[3].letter, 'u');
  EXPECT_EQ(kSorel1.prefixes[3].factor, 1e-6);
  EXPECT_EQ(kSorel1.prefixes[4].letter, 'n');
  EXPECT_EQ(kSorel1.prefixes[4].factor, 1e-9);
  EXPECT_EQ(kSorel2.prefixCount, 3);
}

TEST_F(My77Test, ValuesOfAFrame) {
  struct Case {
    const char* value;
    int32_t ea;
    double ead;
  };
  const Case cases[] = {
      {" 12.34 ", 12, 12.34},
      {"  1.5 k", 2, 1500.0},
      {"  2.5  ", 2, 2.5}, // halves go to the even neighbour
      {"  3.5  ", 4, 3.5},
      {" -2.5  ", -2, -2.5},
      {" -3.5  ", -4, -3.5},
      {" 40000 ", -25536, 40000.0}, // the low 16 bits
      {" 1E9   ", -13824, 1e9},     // 0x3B9ACA00
      {" 1E10  ", -777, 1e10},      // beyond 32 bits: no integer to give
      {"-1E10  ", -777, -1e10},
      // A product beyond a double reads like a value that does not convert.
      {"1E308 M", -777, -777e6},
      {"  4.7 u", 5, 4.7e-6},
      {"   OL k", -777, -777000.0},
      {"   OL  ", -777, -777.0},
      {"   OL M", -777, -777e6},
  };
  for (const Case& c : cases) {
    Feed(Frame('D', 'D', c.value, "V  "));
    EXPECT_EQ(EA(meter, *build, 0), c.ea) << c.value;
    EXPECT_DOUBLE_EQ(EAD(meter, *build, 0), c.ead) << c.value;
  }
}

TEST_F(My77Test, OnlyChannelZeroReadsAndLeavesThePortAlone) {
  Feed(Frame('D', 'D', " 12.34 ", "V  "));
  const std::size_t waiting = Waiting();
  EXPECT_EQ(EA(meter, *build, 1), -777);
  EXPECT_EQ(EA(meter, *build, -1), -777);
  EXPECT_EQ(EAD(meter, *build, 2), -777.0);
  EXPECT_EQ(EAD(meter, *build, -32768), -777.0);
  EXPECT_TRUE(fake::Fake().log.empty());
  EXPECT_EQ(Waiting(), waiting);
}

TEST_F(My77Test, NamesDrainForEveryChannel) {
  Feed(Frame('D', 'D', " 12.34 ", "V  "));
  const char* name = NEA(meter, *build, iface, 1);
  EXPECT_STREQ(name, "");
  EXPECT_NE(name, iface.nameBuffer);
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_EQ(FrameText(state)[3], ' ');  // the frame came in
  EXPECT_EQ(iface.nameBuffer[0], '\0'); // and nothing was copied

  Feed(Frame('D', 'D', " 12.34 ", "V  "));
  EXPECT_STREQ(NEAD(meter, *build, iface, -1), "");
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_EQ(iface.nameBuffer[0], '\0');
}

TEST_F(My77Test, NamesNeitherParseNorChangeTheFactor) {
  Feed(Frame('D', 'D', "  1.5 k", "Ohm"));
  EXPECT_EQ(EAD(meter, *build, 0), 1500.0);
  Feed(Frame('D', 'D', "  2.2 M", "Ohm"));
  (void)NEA(meter, *build, iface, 0);
  (void)NEAD(meter, *build, iface, 0);
  EXPECT_EQ(state.My77Factor, 1000.0);
}

TEST_F(My77Test, NamesOfEachBuild) {
  struct Case {
    const char* what;
    std::string stream;
    const char* nea1;
    const char* nead1;
    const char* nea2;
    const char* nead2;
  };
  const Case cases[] = {
      {"right after load", "", "    xxxx", "    xxx", "x    xxxx", "x    xxx"},
      {"DC volts", Frame('D', 'D', " 12.34 ", "V  "), "     V  ", "    V  ", "V     V  ",
       "V    4 V"},
      {"AC volts", Frame('D', 'A', "230.4  ", "V  "), " alt  V  ", " alt V  ", "V alt  V  ",
       "V alt   V"},
      {"lower-case a is not AC", Frame('D', 'a', "230.4  ", "V  "), "     V  ", "    V  ",
       "V     V  ", "V      V"},
      {"kilohms", Frame('R', 'D', " 1.500k", "Ohm"), "    kOhm", "    Ohm", "O    kOhm",
       "O    0kO"},
      {"millivolts", Frame('D', 'D', "-12.50m", "V  "), "    mV  ", "    V  ", "V    mV  ",
       "V    0mV"},
  };
  for (const Case& c : cases) {
    for (const Build* b : {&kSorel1, &kSorel2}) {
      const bool one = b == &kSorel1;
      OpenFor(*b);
      state = State{};
      Feed(c.stream);
      EXPECT_STREQ(NEA(meter, *b, iface, 0), one ? c.nea1 : c.nea2)
          << "sorel" << (one ? 1 : 2) << " " << c.what;
      EXPECT_EQ(NEA(meter, *b, iface, 0), iface.nameBuffer);
      EXPECT_STREQ(NEAD(meter, *b, iface, 0), one ? c.nead1 : c.nead2)
          << "sorel" << (one ? 1 : 2) << " " << c.what;
    }
  }
}

TEST_F(My77Test, NothingIsEverWritten) {
  for (int16_t channel : {0, 1, -1}) {
    Feed(Frame('D', 'A', "  1.5 k", "Ohm"));
    (void)EA(meter, *build, channel);
    (void)EAD(meter, *build, channel);
    (void)NEA(meter, *build, iface, channel);
    (void)NEAD(meter, *build, iface, channel);
  }
  EXPECT_TRUE(fake::CallsOf("WriteComm").empty());
  EXPECT_TRUE(fake::CallsOf("TransmitCommChar").empty());
  EXPECT_EQ(fake::Fake().ports[0].written, "");
  EXPECT_EQ(fake::Fake().ports[0].transmitted, "");
}

// Freshness: the fake clock moves only as the test says, so that the age of
// a frame is exact.
class My77FreshnessTest : public My77Test {
protected:
  void SetUp() override {
    My77Test::SetUp();
    fake::Fake().clockStepMicros = 0;
  }
  static void After(uint64_t milliseconds) { fake::Fake().nowMicros += milliseconds * 1000; }
  std::string NameEA() { return NEA(meter, *build, iface, 0); }
  std::string NameEAD() { return NEAD(meter, *build, iface, 0); }
};

const std::string kKiloVolts = Frame('D', ' ', " 1.500k", "V  ");

TEST_F(My77FreshnessTest, AFrameCountsForThreeSecondsAndNoLonger) {
  struct Case {
    uint64_t age; // milliseconds since the drain that took the frame in
    bool fresh;
  };
  const Case cases[] = {{0, true},    {1000, true},  {2999, true},
                        {3000, true}, {3001, false}, {60000, false}};
  for (const Case& c : cases) {
    OpenFor(kSorel1);
    state = State{};
    fake::Fake().clockStepMicros = 0;
    Feed(kKiloVolts);
    ASSERT_EQ(EA(meter, *build, 0), 2);
    const std::string nea = NameEA();
    const std::string nead = NameEAD();
    After(c.age);
    EXPECT_EQ(EA(meter, *build, 0), c.fresh ? 2 : -777) << c.age;
    // Not available is -777.0 itself, whatever the prefix of the old frame.
    EXPECT_EQ(EAD(meter, *build, 0), c.fresh ? 1500.0 : -777.0) << c.age;
    EXPECT_EQ(NameEA(), nea) << c.age; // the names stay as the frame left them
    EXPECT_EQ(NameEAD(), nead) << c.age;
  }
  EXPECT_TRUE(fake::CallsOf("WaitForInput").empty()); // never waits
  EXPECT_TRUE(fake::CallsOf("TransmitCommChar").empty());
  EXPECT_TRUE(fake::CallsOf("WriteComm").empty());
}

TEST_F(My77FreshnessTest, ANewFrameAfterSilenceCountsAgain) {
  Feed(kKiloVolts);
  EXPECT_EQ(EAD(meter, *build, 0), 1500.0);
  After(3500);
  EXPECT_EQ(EAD(meter, *build, 0), -777.0);
  // Half a frame is no frame yet.
  Feed(Frame('D', ' ', " 2.250 ", "V  ").substr(0, 9));
  EXPECT_EQ(EA(meter, *build, 0), -777);
  Feed(Frame('D', ' ', " 2.250 ", "V  ").substr(9));
  EXPECT_EQ(EAD(meter, *build, 0), 2.25);
  EXPECT_EQ(EA(meter, *build, 0), 2);
  After(3001);
  EXPECT_EQ(EA(meter, *build, 0), -777);
}

TEST_F(My77FreshnessTest, BeforeTheFirstFrameNothingChanges) {
  After(3'600'000);
  EXPECT_EQ(EA(meter, *build, 0), -777); // the letters x, as at load
  EXPECT_EQ(EAD(meter, *build, 0), -777.0);
  // Characters that complete no frame are not a reading.
  Feed(kKiloVolts.substr(0, 10));
  EXPECT_EQ(EAD(meter, *build, 0), -777.0);
  After(10'000);
  EXPECT_EQ(EAD(meter, *build, 0), -777.0);
  EXPECT_STREQ(NEA(meter, *build, iface, 0), "    xxxx");
}

TEST_F(My77FreshnessTest, TheCounterMayWrapUnderAFrame) {
  fake::Fake().tickBase = 0xFFFFFFFFu - 1000; // wraps a second from now
  Feed(kKiloVolts);
  EXPECT_EQ(EA(meter, *build, 0), 2);
  After(2500); // the counter is past zero now
  EXPECT_EQ(EA(meter, *build, 0), 2);
  After(600);
  EXPECT_EQ(EA(meter, *build, 0), -777);
}

TEST_F(My77Test, DrainOfAPortThatFloodsEnds) {
  // More than any real line leaves waiting: the drain takes its bound and
  // leaves the rest for the next call.
  const std::size_t flood = kDrainLimit + 1000;
  Feed(std::string(flood - kFrameSize, '5') + Frame('D', ' ', " 1.500k", "V  "));
  (void)EA(meter, *build, 0);
  EXPECT_EQ(fake::CallsOf("ReadComm").size(), kDrainLimit);
  EXPECT_EQ(Waiting(), flood - kDrainLimit);
  fake::ClearCalls();
  EXPECT_EQ(EAD(meter, *build, 0), 1500.0); // the next call reaches the frame
  EXPECT_EQ(Waiting(), 0u);
}

} // namespace
} // namespace ml::my77
