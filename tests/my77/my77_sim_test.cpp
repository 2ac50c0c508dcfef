// The MY77 simulator: the frames it streams, and when it streams them.
#include "sim/my77_sim.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace ml::sim {
namespace {

using namespace std::chrono_literals;

const My77Reading kKilohms = {'R', ' ', " 1.500k", "Ohm"};

TEST(My77SimFrames, LaidOutAsTheDriverReadsThem) {
  EXPECT_EQ(My77FrameBytes(kKilohms), "\x7FR  1.500kOhm");
  EXPECT_EQ(My77FrameBytes({'V', 'A', "230.4", "V"}), "\x7FVA230.4  V  "); // padded to width
  EXPECT_EQ(My77FrameBytes(kKilohms, My77Fault::kCutShort, 0), "\x7FR  1.500kOhm");
  EXPECT_EQ(My77FrameBytes(kKilohms, My77Fault::kCutShort, 1), "\x7FR  1.5");
  EXPECT_EQ(My77FrameBytes(kKilohms, My77Fault::kTooLong), "\x7FR  1.500kOhm\r\n");
  EXPECT_EQ(My77FrameBytes(kKilohms, My77Fault::kStrayNul), std::string("\x7FR  1.\0"
                                                                        "500kOhm",
                                                                        14));
}

TEST(My77SimFrames, PreambleOfEachFault) {
  EXPECT_EQ(My77Preamble(My77Fault::kNone), "");
  const std::string noise = My77Preamble(My77Fault::kNoiseFirst);
  EXPECT_FALSE(noise.empty());
  EXPECT_EQ(noise.find('\x7F'), std::string::npos);
  const std::string burst = My77Preamble(My77Fault::kLongBurst);
  EXPECT_GT(burst.size(), 1024u); // more than the driver's input queue
  EXPECT_EQ(burst.find('\x7F'), std::string::npos);
  EXPECT_EQ(burst.find('\0'), std::string::npos);
}

TEST(My77SimFrames, EveryScenarioStarts) {
  for (const std::string& name : My77Scenarios()) {
    EXPECT_NE(StartMy77(name, Options{.paced = false}), nullptr) << name;
  }
  EXPECT_NE(StartMy77("", Options{.paced = false}), nullptr);
  EXPECT_EQ(StartMy77("no-such-scenario", Options{.paced = false}), nullptr);
}

// Reads what arrives on the slave for a while.
std::string ReadFor(int fd, std::chrono::milliseconds duration) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + duration;
  char buffer[256];
  while (std::chrono::steady_clock::now() < until) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(2ms);
  }
  return out;
}

void SetLine(int fd, speed_t speed, bool twoStopBits) {
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (twoStopBits) {
    t.c_cflag |= CSTOPB;
  } else {
    t.c_cflag &= ~CSTOPB;
  }
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

TEST(My77SimLine, StreamsOnlyOnTheMetersSettings) {
  My77Simulator meter(Options{.paced = false});
  meter.SetReading(kKilohms);
  const int fd = open(meter.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadFor(fd, 50ms), ""); // a new pty is not raw

  SetLine(fd, B1200, true);
  EXPECT_EQ(ReadFor(fd, 50ms), ""); // two stop bits

  SetLine(fd, B9600, false);
  EXPECT_EQ(ReadFor(fd, 50ms), "");

  SetLine(fd, B1200, false);
  const std::string stream = ReadFor(fd, 100ms);
  ASSERT_GE(stream.size(), 26u);
  EXPECT_EQ(stream.substr(0, 26), "\x7FR  1.500kOhm\x7FR  1.500kOhm");
  EXPECT_EQ(meter.Received(), "");
  close(fd);
}

TEST(My77SimLine, PacedAtWireSpeed) {
  My77Simulator meter; // 1200 baud, 7 data bits, 1 stop bit: 7.5 ms a character
  const int fd = open(meter.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  SetLine(fd, B1200, false);
  const std::string stream = ReadFor(fd, 300ms);
  // About 40 characters; far fewer than an unpaced stream would give.
  EXPECT_GT(stream.size(), 10u);
  EXPECT_LT(stream.size(), 80u);
  close(fd);
}

TEST(SimulatorSetup, FailureHalfWayLeaksNoDescriptor) {
  // One whole setup and one such error first, so that a sanitizer's checks
  // of the types, which need descriptors of their own the first time, are
  // done before the limit.
  { My77Simulator warmUp; }
  try {
    throw std::system_error(EMFILE, std::generic_category(), "warm-up");
  } catch (const std::system_error&) {
  }
  // Room for the pty's master only: opening the slave then fails.
  const int free = dup(0);
  ASSERT_GE(free, 0);
  close(free);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(free) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool threw = false;
  try {
    My77Simulator meter;
  } catch (const std::exception&) {
    threw = true;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(threw);
  errno = 0;
  EXPECT_EQ(fcntl(free, F_GETFD), -1) << "descriptor " << free << " left open";
  EXPECT_EQ(errno, EBADF);
}

} // namespace
} // namespace ml::sim
