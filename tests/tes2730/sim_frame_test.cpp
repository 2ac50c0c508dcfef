// The simulator's frames read back through the driver's decoder, and its
// answers on a pseudo-terminal set up by hand.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "drivers/tes2730/decode.h"
#include "drivers/tes2730/report.h"
#include "sim/tes2730_sim.h"

namespace ml::sim {
namespace {

TEST(Tes2730Frame, DecodesToTheDisplayForEveryCodeAndDecimalPoint) {
  // A set, since most codes are in both tables and need only one pass. 255 and 7 are in neither,
  // which shows that decoding the display does not depend on a code being listed.
  std::set<uint8_t> codes = {255, 7, 67};
  for (std::size_t i = 0; i < tes2730::kIntegerRows; ++i)
    codes.insert(tes2730::kIntegerTable[i].code);
  for (std::size_t i = 0; i < tes2730::kDoubleRows; ++i)
    codes.insert(tes2730::kDoubleTable[i].code);
  // Indexed by the number of decimals: a display of -1999 with 3 decimals is -1.999. The
  // comparison below is exact, so the decoder has to arrive at the very same double as this
  // division.
  const double divisors[] = {1, 10, 100, 1000};
  for (const uint8_t code : codes) {
    for (int decimals = 0; decimals <= 3; ++decimals) {
      for (int display = -1999; display <= 1999; ++display) {
        const std::array<uint8_t, 5> bytes = Tes2730Frame({code, display, decimals});
        const uint8_t frame[5] = {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
        ASSERT_EQ(frame[1], code);
        // Frequency mode loses the sign and counts in thousands: a display of -1234 with 3
        // decimals decodes to 1234.0. In other modes the display keeps its sign.
        const double shown = code == tes2730::kFrequencyMode ? std::abs(display) * 1000.0 : display;
        // ASSERT ends the test at the first mismatch; each code goes through 4 x 3999 frames, and
        // EXPECT could report thousands of them.
        ASSERT_EQ(tes2730::DecodeFrame(frame), shown / divisors[decimals])
            << "code " << int{code} << " display " << display << " decimals " << decimals;
      }
    }
  }
}

// The limit applies to the size of the number and keeps its sign, so -5000 gives the same word as
// -1999.
TEST(Tes2730Frame, DisplayBeyondItsRangeShows1999) {
  EXPECT_EQ(Tes2730DisplayWord(5000, 0), Tes2730DisplayWord(1999, 0));
  EXPECT_EQ(Tes2730DisplayWord(-5000, 1), Tes2730DisplayWord(-1999, 1));
}

// The driver's side of the pty, opened and set up as a test wants it.
class Line {
public:
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
  // O_NONBLOCK lets a read return when nothing has arrived.
  explicit Line(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~Line() {
    if (fd_ >= 0) close(fd_);
  }
  // Starts from the attributes the line already has, so with raw false it stays in the mode it was
  // opened in. A failed ASSERT leaves this function only, not the test that called it.
  void Set(speed_t speed, bool twoStops, bool raw) {
    termios t{};
    ASSERT_EQ(tcgetattr(fd_, &t), 0);
    if (raw) cfmakeraw(&t);
    // Set explicitly either way, because cfmakeraw does not change the number of stop bits.
    t.c_cflag = twoStops ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~static_cast<tcflag_t>(CSTOPB));
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ASSERT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
  }
  void Poll() {
    const char poll = 0x20;
    EXPECT_EQ(write(fd_, &poll, 1), 1);
  }
  // What arrives until count bytes are in or the time is up.
  std::string Collect(std::chrono::milliseconds within, std::size_t count = 64) {
    // The count ends the wait but does not cap the result, since one read may bring in more. With
    // the default of 64, a shorter answer makes this run for the whole time, which is how the
    // tests see that no further bytes come.
    std::string got;
    const auto until = std::chrono::steady_clock::now() + within;
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      // Waits in slices of 5 ms so that the deadline is looked at again even when the line stays
      // quiet.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) {
        char buffer[64];
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return got;
  }
  std::string Exchange(std::chrono::milliseconds within) {
    Poll();
    return Collect(within);
  }

private:
  int fd_;
};

// Built from a range so that a zero byte in the frame does not end the text.
std::string FrameText(const Tes2730Reading& reading) {
  const std::array<uint8_t, 5> bytes = Tes2730Frame(reading);
  return std::string(bytes.begin(), bytes.end());
}

// Each of the first three set-ups has one setting wrong. The last answer must be exactly one
// frame, so it also shows that the earlier polls left no late answers behind.
TEST(Tes2730Simulator, AnswersOnlyOnTheMetersLine) {
  Tes2730Simulator meter(Options{.paced = false});
  meter.SetReading({1, 1234, 3});
  Line line(meter.DevicePath());
  const auto wait = std::chrono::milliseconds(60);
  line.Set(B9600, false, false);
  EXPECT_EQ(line.Exchange(wait), "") << "canonical mode";
  line.Set(B9600, true, true);
  EXPECT_EQ(line.Exchange(wait), "") << "two stop bits";
  line.Set(B1200, false, true);
  EXPECT_EQ(line.Exchange(wait), "") << "1200 baud";
  line.Set(B9600, false, true);
  EXPECT_EQ(line.Exchange(wait), FrameText({1, 1234, 3}));
}

TEST(Tes2730Simulator, FaultsShapeTheAnswer) {
  struct Case {
    const char* scenario;
    std::string answer;
  };
  // The frame for 1.234 in the 2 V range; most of the faults below cut it short or add to it.
  const std::string frame = FrameText({1, 1234, 3});
  const Case cases[] = {
      {"silent", ""},
      {"short", frame.substr(0, 4)},
      {"long", frame + "\xFF\xFF"},
      {"junk", frame + "JUNK JUNK"},
      {"held", FrameText({255, 1234, 3})},
      {"code-67", FrameText({67, 235, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    auto meter = StartSimulator("tes2730", c.scenario);
    ASSERT_NE(meter, nullptr);
    Line line(meter->DevicePath());
    line.Set(B9600, false, true);
    EXPECT_EQ(line.Exchange(std::chrono::milliseconds(100)), c.answer);
  }
}

TEST(Tes2730Simulator, PacesAtWireSpeedAndSendsTheLateByteLate) {
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  auto paced = StartSimulator("tes2730", "volts");
  Line pacedLine(paced->DevicePath());
  pacedLine.Set(B9600, false, true);
  auto start = Clock::now();
  pacedLine.Poll();
  EXPECT_EQ(pacedLine.Collect(milliseconds(2000), 5).size(), 5u);
  // Five bytes of 10 bits take 50 / 9600 s, about 5.2 ms, so the bound of 5 ms sits just below the
  // wire time.
  EXPECT_GE(Clock::now() - start,
            std::chrono::microseconds(5 * 1000)); // 10 bits a byte at 9600 baud

  auto late = StartSimulator("tes2730", "late");
  Line lateLine(late->DevicePath());
  lateLine.Set(B9600, false, true);
  start = Clock::now();
  lateLine.Poll();
  // No count is given, so this waits the full 500 ms and shows that the fifth byte is still
  // missing; the next line then waits for that byte alone.
  EXPECT_EQ(lateLine.Collect(milliseconds(500)).size(), 4u);
  EXPECT_EQ(lateLine.Collect(milliseconds(3000), 1).size(), 1u);
  EXPECT_GE(Clock::now() - start, milliseconds(900));
}

} // namespace
} // namespace ml::sim
