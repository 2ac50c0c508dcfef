// The Linux backend on real pseudo-terminals: naming, opening, line
// settings, reading and writing, queue counts, waiting and the clocks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/platform.h"

namespace ml::platform {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pseudo-terminal for the backend to open as a COM port. The test holds
// the master and, as a meter simulator does, a descriptor on the slave.
class Pty {
public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }
  termios Settings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }
  void Apply(const termios& t) const { EXPECT_EQ(tcsetattr(slave_, TCSANOW, &t), 0); }
  // Sends bytes to the port, as the meter would.
  void Send(std::string_view bytes) const {
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the port sent, waiting up to a second for count bytes.
  std::string Take(std::size_t count) const {
    std::string out;
    const auto start = Clock::now();
    while (out.size() < count && SecondsSince(start) < 1.0) {
      char buffer[64];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return out;
  }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

void Map(int com, const std::string& device) {
  setenv(("METERLINK_COM" + std::to_string(com)).c_str(), device.c_str(), 1);
}

// Opens COMn on a pty with the given line settings.
int16_t OpenRaw(int com, const Pty& pty, const char* settings = "COM1 9600,N,8,1") {
  Map(com, pty.path());
  const std::string name = "COM" + std::to_string(com);
  const int16_t id = OpenComm(name.c_str(), 1024, 1024);
  EXPECT_EQ(id, com - 1);
  DCB dcb;
  EXPECT_EQ(BuildCommDCB(settings, &dcb), 0);
  dcb.id = static_cast<uint8_t>(id);
  EXPECT_EQ(SetCommState(&dcb), 0);
  return id;
}

// Waits until the port has count bytes waiting; the pty hands them over
// from another thread of the kernel.
bool WaitForQueue(int16_t id, uint16_t count) {
  const auto start = Clock::now();
  COMSTAT stat;
  while (SecondsSince(start) < 2.0) {
    if (GetCommError(id, &stat) == 0 && stat.cbInQue == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class LinuxTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (int com = 1; com <= 4; ++com) unsetenv(("METERLINK_COM" + std::to_string(com)).c_str());
  }
  // The backend keeps its ports for the whole process: leave none open.
  void TearDown() override {
    for (int16_t id = 0; id < 4; ++id) (void)CloseComm(id);
  }
};

TEST_F(LinuxTest, EnvironmentNamesTheDeviceOfEachComPort) {
  Pty ptys[4];
  for (int com = 1; com <= 4; ++com) OpenRaw(com, ptys[com - 1]);
  for (int16_t id = 0; id < 4; ++id) {
    const uint8_t byte = static_cast<uint8_t>('1' + id);
    EXPECT_EQ(WriteComm(id, &byte, 1), 1);
    EXPECT_EQ(ptys[id].Take(1), std::string(1, static_cast<char>(byte))) << "COM" << id + 1;
  }
  // The name is read in any case.
  EXPECT_EQ(CloseComm(0), 0);
  EXPECT_EQ(OpenComm("com1", 1024, 1024), 0);
}

TEST_F(LinuxTest, UnknownNamesAreRejected) {
  for (const char* name : {"COM0", "COM5", "COM12", "COM", "LPT1", "", "COM1 "}) {
    EXPECT_EQ(OpenComm(name, 1024, 1024), kOpenBadName) << '"' << name << '"';
  }
  EXPECT_EQ(OpenComm(nullptr, 1024, 1024), kOpenBadName);
}

TEST_F(LinuxTest, MissingAndBusyPortsGiveDistinctErrors) {
  Map(1, "/nonexistent/meterlink-tty");
  const int16_t missing = OpenComm("COM1", 1024, 1024);
  EXPECT_EQ(missing, kOpenNoDevice);

  Map(1, "/dev/null"); // exists, but is no serial device
  const int16_t notATerminal = OpenComm("COM1", 1024, 1024);
  EXPECT_EQ(notATerminal, kOpenFailed);

  Pty pty;
  Map(1, pty.path());
  ASSERT_EQ(OpenComm("COM1", 1024, 1024), 0);
  const int16_t openTwice = OpenComm("COM1", 1024, 1024);
  EXPECT_EQ(openTwice, kOpenInUse);
  Map(2, pty.path()); // the same device under another name
  EXPECT_EQ(OpenComm("COM2", 1024, 1024), kOpenInUse);
  EXPECT_EQ(CloseComm(0), 0);

  // Another program holding the device: root passes the exclusive-open
  // flag, so the lock is what keeps it out.
  const int holder = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const int16_t lockedElsewhere = OpenComm("COM1", 1024, 1024);
  EXPECT_EQ(lockedElsewhere, kOpenInUse);
  close(holder);
  EXPECT_EQ(OpenComm("COM1", 1024, 1024), 0); // free again
  EXPECT_EQ(CloseComm(0), 0);
  EXPECT_EQ(OpenComm("COM1", 1024, 1024), 0); // and again after our own close

  const std::set<int16_t> errors = {missing, notATerminal, openTwice};
  EXPECT_EQ(errors.size(), 3u);
  for (int16_t e : errors) EXPECT_LT(e, 0);
}

TEST_F(LinuxTest, SetCommStateAppliesTheLineSettings) {
  struct Case {
    const char* settings;
    speed_t speed;
    bool twoStopBits;
  };
  const Case cases[] = {
      {"com1:12,n,7,2", B1200, true},
      {"COM1 9600,N,8,1", B9600, false},
      {"com1:19,e,7,1", B19200, false},
      {"com1:11,n,8,1.5", B110, true},
  };
  for (const Case& c : cases) {
    Pty pty;
    // Left by an earlier user: drop the lines on close, flow control on.
    termios before = pty.Settings();
    before.c_cflag |= HUPCL | CRTSCTS;
    before.c_iflag |= IXON | IXOFF;
    pty.Apply(before);
    ASSERT_NE(pty.Settings().c_cflag & HUPCL, 0u);
    ASSERT_NE(pty.Settings().c_lflag & ICANON, 0u);
    OpenRaw(1, pty, c.settings);
    const termios t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.settings;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.settings;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits) << c.settings;
    EXPECT_EQ(t.c_cflag & (HUPCL | CRTSCTS), 0u) << c.settings;
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD}) << c.settings;
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u)
        << c.settings;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u) << c.settings;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.settings;
    EXPECT_EQ(t.c_cc[VMIN], 0) << c.settings;
    EXPECT_EQ(t.c_cc[VTIME], 0) << c.settings;
    EXPECT_EQ(CloseComm(0), 0);
  }
}

TEST_F(LinuxTest, SetCommStateNeedsAnOpenPortAndARate) {
  EXPECT_EQ(SetCommState(nullptr), kBadId);
  DCB dcb;
  ASSERT_EQ(BuildCommDCB("com3:12,n,7,2", &dcb), 0);
  EXPECT_EQ(SetCommState(&dcb), kBadId); // COM3 is not open
  dcb.id = 0xFD;                         // the low byte of a failed open
  EXPECT_EQ(SetCommState(&dcb), kBadId);

  Pty pty;
  Map(1, pty.path());
  ASSERT_EQ(OpenComm("COM1", 1024, 1024), 0);
  DCB unset; // what a failed BuildCommDCB may leave
  EXPECT_LT(SetCommState(&unset), 0);
}

TEST_F(LinuxTest, FailedBuildCommDcbLeavesTheDcbAndChangesNoLine) {
  Pty pty;
  const int16_t id = OpenRaw(1, pty, "COM1 9600,N,8,1");
  const termios before = pty.Settings();
  for (const char* text : {"com1:1?,n,7,2", "COM1 9600,Q,8,1", "", "COM1"}) {
    DCB dcb;
    dcb.id = static_cast<uint8_t>(id);
    EXPECT_NE(BuildCommDCB(text, &dcb), 0) << text;
    EXPECT_EQ(dcb.baudRate, 0u) << text;
    EXPECT_EQ(dcb.byteSize, 0) << text;
    // As the links do, whatever BuildCommDCB answered.
    EXPECT_EQ(SetCommState(&dcb), kOpenFailed) << text;
    const termios after = pty.Settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << text;
  }
  DCB sized;
  ASSERT_EQ(BuildCommDCB("COM1 1200,N,8,1", &sized), 0);
  sized.id = static_cast<uint8_t>(id);
  sized.byteSize = 9;
  EXPECT_EQ(SetCommState(&sized), kOpenFailed);
}

// The descriptors this process has on a device, by path.
std::set<int> DescriptorsOn(const std::string& path) {
  std::set<int> out;
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64];
    char target[256] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0 && path == std::string(target, static_cast<std::size_t>(n))) out.insert(fd);
  }
  return out;
}

TEST_F(LinuxTest, PortNeverTakesAStandardDescriptor) {
  for (int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    Pty pty;
    Map(1, pty.path());
    const std::set<int> before = DescriptorsOn(pty.path());
    // A host started with this descriptor closed.
    const int saved = dup(closed);
    ASSERT_GE(saved, 0);
    close(closed);
    const int16_t id = OpenComm("COM1", 1024, 1024);
    std::set<int> opened = DescriptorsOn(pty.path());
    const bool free = fcntl(closed, F_GETFD) < 0;
    dup2(saved, closed);
    close(saved);

    ASSERT_EQ(id, 0);
    EXPECT_TRUE(free); // the port did not take it
    for (int fd : before) opened.erase(fd);
    ASSERT_EQ(opened.size(), 1u);
    const int port = *opened.begin();
    EXPECT_GT(port, 2);
    EXPECT_NE(fcntl(port, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(CloseComm(id), 0);
  }
}

TEST_F(LinuxTest, OpenStartsWithAnEmptyInputQueue) {
  // A reply that reached the device while nobody held it, as a peer tool
  // that stopped with a request outstanding leaves one.
  Pty pty;
  pty.Send("+0.123 V\r");
  const int probe = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  int waiting = 0;
  const auto start = Clock::now();
  while (waiting < 9 && SecondsSince(start) < 2.0) {
    ASSERT_EQ(ioctl(probe, FIONREAD, &waiting), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(probe);
  ASSERT_EQ(waiting, 9) << "the stale reply never arrived";

  const int16_t id = OpenRaw(1, pty, "com1:12,n,7,2");
  COMSTAT stat;
  EXPECT_EQ(GetCommError(id, &stat), 0);
  EXPECT_EQ(stat.cbInQue, 0);
  uint8_t buffer[16];
  EXPECT_EQ(ReadComm(id, buffer, sizeof buffer), 0);
  pty.Send("+1.000 V\r"); // what comes after the open is kept
  ASSERT_TRUE(WaitForQueue(id, 9));
  ASSERT_EQ(ReadComm(id, buffer, sizeof buffer), 9);
  EXPECT_EQ(std::string(buffer, buffer + 9), "+1.000 V\r");
}

TEST_F(LinuxTest, SetCommStateForgivesAPtysForcedBitsEveryTime) {
  // The pty keeps 8 bits and no parity; asked again for the same 7 bits,
  // glibc's read-back reports EINVAL because nothing changed. Both times the
  // rate and stop bits took, so both times the settings count as applied.
  Pty pty;
  for (int run = 0; run < 3; ++run) {
    OpenRaw(1, pty, "com1:12,e,7,2");
    const termios t = pty.Settings();
    EXPECT_EQ(cfgetospeed(&t), B1200) << run;
    EXPECT_NE(t.c_cflag & CSTOPB, 0u) << run;
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8}) << run;
    DCB again;
    ASSERT_EQ(BuildCommDCB("com1:12,e,7,2", &again), 0);
    EXPECT_EQ(SetCommState(&again), 0) << run;
    EXPECT_EQ(CloseComm(0), 0);
  }
}

TEST_F(LinuxTest, ReadCommNeverBlocks) {
  Pty pty;
  Map(1, pty.path());
  ASSERT_EQ(OpenComm("COM1", 1024, 1024), 0);
  uint8_t buffer[8] = {};
  // Even in the canonical mode a new pty starts in, with half a line waiting.
  pty.Send("ab");
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ReadComm(0, buffer, 1), 0);
  EXPECT_LT(SecondsSince(start), 0.5);

  DCB dcb;
  ASSERT_EQ(BuildCommDCB("com1:12,n,7,2", &dcb), 0);
  ASSERT_EQ(SetCommState(&dcb), 0);
  pty.Send("c");
  ASSERT_TRUE(WaitForQueue(0, 3));
  EXPECT_EQ(ReadComm(0, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, buffer + 2), "ab");
  EXPECT_EQ(ReadComm(0, buffer, 0), 0);
  EXPECT_EQ(ReadComm(0, buffer, 8), 1);
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_EQ(ReadComm(0, buffer, 8), 0);

  EXPECT_LT(ReadComm(0, nullptr, 1), 0);
  EXPECT_EQ(ReadComm(1, buffer, 1), kBadId);  // not open
  EXPECT_EQ(ReadComm(-3, buffer, 1), kBadId); // a failed open's handle
}

TEST_F(LinuxTest, WritesReachTheDevice) {
  Pty pty;
  const int16_t id = OpenRaw(2, pty, "com2:12,n,7,2");
  const uint8_t request[] = {'D'};
  EXPECT_EQ(WriteComm(id, request, 1), 1);
  EXPECT_EQ(TransmitCommChar(id, 'x'), 0);
  EXPECT_EQ(pty.Take(2), "Dx");
  EXPECT_EQ(WriteComm(0, request, 1), kBadId);
  EXPECT_EQ(TransmitCommChar(0, 'x'), kBadId);
  EXPECT_EQ(WriteComm(-2, request, 1), kBadId);

  EXPECT_EQ(CloseComm(id), 0);
  EXPECT_EQ(CloseComm(id), kBadId);
  EXPECT_EQ(WriteComm(id, request, 1), kBadId);
}

TEST_F(LinuxTest, GetCommErrorCountsTheQueues) {
  Pty pty;
  const int16_t id = OpenRaw(1, pty);
  COMSTAT stat;
  EXPECT_EQ(GetCommError(id, &stat), 0);
  EXPECT_EQ(stat.cbInQue, 0);
  EXPECT_EQ(stat.cbOutQue, 0);
  pty.Send("12345");
  EXPECT_TRUE(WaitForQueue(id, 5));
  EXPECT_EQ(GetCommError(id, nullptr), 0);
  uint8_t buffer[4];
  ASSERT_EQ(ReadComm(id, buffer, 2), 2);
  EXPECT_TRUE(WaitForQueue(id, 3));
  ASSERT_EQ(ReadComm(id, buffer, 4), 3);

  stat.cbInQue = 7;
  EXPECT_EQ(GetCommError(3, &stat), kCommErrorIo); // not open
  EXPECT_EQ(stat.cbInQue, 0);

  // The other side went away, as a pulled adapter does.
  pty.CloseMaster();
  EXPECT_EQ(GetCommError(id, &stat), kCommErrorIo);
  // A device that failed is not a port that is not open.
  EXPECT_EQ(ReadComm(id, buffer, 1), kDeviceFailed);
  EXPECT_NE(kDeviceFailed, kBadId);
}

TEST_F(LinuxTest, WaitForInputEndsWhenInputArrives) {
  Pty pty;
  const int16_t id = OpenRaw(1, pty);
  std::thread meter([&pty] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.Send("D");
  });
  auto start = Clock::now();
  WaitForInput(id, 5000);
  const double early = SecondsSince(start);
  meter.join();
  EXPECT_GE(early, 0.03);
  EXPECT_LT(early, 2.0);

  start = Clock::now(); // input is waiting: at once
  WaitForInput(id, 5000);
  EXPECT_LT(SecondsSince(start), 1.0);
  uint8_t byte = 0;
  EXPECT_EQ(ReadComm(id, &byte, 1), 1);
  EXPECT_EQ(byte, 'D');
}

TEST_F(LinuxTest, WaitForInputOtherwiseSleepsTheTime) {
  Pty pty;
  const int16_t id = OpenRaw(1, pty);
  auto sleeps = [](int16_t port) {
    const auto start = Clock::now();
    WaitForInput(port, 20);
    return SecondsSince(start);
  };
  const double quiet = sleeps(id);
  EXPECT_GE(quiet, 0.015);
  EXPECT_LT(quiet, 1.0);
  const double notOpen = sleeps(-3);
  EXPECT_GE(notOpen, 0.015);
  EXPECT_LT(notOpen, 1.0);
  pty.CloseMaster(); // a hung-up device reads as ready; the wait must still sleep
  const double hungUp = sleeps(id);
  EXPECT_GE(hungUp, 0.015);
  EXPECT_LT(hungUp, 1.0);
}

TEST_F(LinuxTest, ModemControlShadowKeepsEveryBit) {
  OutPortByte(0x3FC, 0xA5);
  OutPortByte(0x2FC, 0x5A);
  EXPECT_EQ(InPortByte(0x3FC), 0xA5);
  EXPECT_EQ(InPortByte(0x2FC), 0x5A);
  EXPECT_EQ(InPortByte(0x3F8), 0xFF); // no register there
  OutPortByte(0x3F8, 0x00);
  EXPECT_EQ(InPortByte(0x3FC), 0xA5);

  // On a pty the lines cannot be set; the write still lands in the shadow
  // and the port keeps working.
  Pty com1, com2;
  const int16_t id1 = OpenRaw(1, com1);
  const int16_t id2 = OpenRaw(2, com2);
  for (uint8_t value : {0x00, 0x01, 0x02, 0x03, 0xF1, 0xFE}) {
    OutPortByte(0x3FC, value);
    OutPortByte(0x2FC, static_cast<uint8_t>(~value));
    EXPECT_EQ(InPortByte(0x3FC), value);
    EXPECT_EQ(InPortByte(0x2FC), static_cast<uint8_t>(~value));
  }
  const uint8_t request = 'D';
  EXPECT_EQ(WriteComm(id1, &request, 1), 1);
  EXPECT_EQ(WriteComm(id2, &request, 1), 1);
  EXPECT_EQ(com1.Take(1), "D");
  EXPECT_EQ(com2.Take(1), "D");
}

TEST_F(LinuxTest, ClocksRunAndTheTimeOfDayHasHundredths) {
  const uint32_t ticks = GetCurrentTime();
  std::set<int> hundredths;
  const auto start = Clock::now();
  while (SecondsSince(start) < 0.06) {
    const TimeOfDay t = GetTimeOfDay();
    EXPECT_LT(t.hour, 24);
    EXPECT_LT(t.minute, 60);
    EXPECT_LT(t.second, 60);
    EXPECT_LT(t.hundredths, 100);
    hundredths.insert(t.hundredths);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(hundredths.size(), 2u);
  const uint32_t elapsed = GetCurrentTime() - ticks;
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 1000u);

  // The local time of day, as the system tells it.
  const TimeOfDay t = GetTimeOfDay();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int ours = (t.hour * 60 + t.minute) * 60 + t.second;
  const int system = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec;
  const int apart = std::abs(ours - system);
  EXPECT_TRUE(apart <= 2 || apart >= 86400 - 2) << ours << " vs " << system;
}

} // namespace
} // namespace ml::platform
