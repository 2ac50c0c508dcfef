// Linux backend of the platform seam: serial devices through termios, the
// clocks through clock_gettime, and an emulated modem-control register.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/com_devices.h"
#include "platform/comm_mode.h"
#include "platform/day_clock.h"
#include "platform/platform.h"
#include "platform/real_ports.h"

namespace ml::platform {
namespace {

// A UART's error counts, as the driver last told them.
struct LineErrorCounts {
  int overrun = 0;
  int parity = 0;
  int frame = 0;
};

struct Port {
  int fd = -1;
  // Whether the driver counts line errors (TIOCGICOUNT): real UARTs and most
  // USB adapters do; a pseudo-terminal has no line and no counts.
  bool counted = false;
  LineErrorCounts seen; // the counts at open or at the last GetCommError
};

Port gPorts[kPortCount];

Port* PortFor(int16_t id) {
  if (id < 0 || id >= kPortCount || gPorts[id].fd < 0) return nullptr;
  return &gPorts[id];
}

speed_t SpeedFor(uint32_t baud) {
  switch (baud) {
  case 110: return B110;
  case 150: return B150;
  case 300: return B300;
  case 600: return B600;
  case 1200: return B1200;
  case 2400: return B2400;
  case 4800: return B4800;
  case 9600: return B9600;
  case 19200: return B19200;
  case 38400: return B38400;
  case 57600: return B57600;
  case 115200: return B115200;
  default: return B0;
  }
}

tcflag_t SizeFlag(uint8_t byteSize) {
  switch (byteSize) {
  case 5: return CS5;
  case 6: return CS6;
  case 7: return CS7;
  default: return CS8;
  }
}

bool ReadLineErrorCounts(int fd, LineErrorCounts* counts) {
  serial_icounter_struct icount{};
  if (ioctl(fd, TIOCGICOUNT, &icount) != 0) return false;
  // A break arrives as a character without its stop bit; the driver's own
  // buffer running full loses input just as an overrun of the UART does.
  counts->overrun = icount.overrun + icount.buf_overrun;
  counts->parity = icount.parity;
  counts->frame = icount.frame + icount.brk;
  return true;
}

// The error bits for what the counts say happened since the last look.
int16_t LineErrorBits(const LineErrorCounts& before, const LineErrorCounts& now) {
  int16_t bits = 0;
  if (now.overrun != before.overrun) bits |= kCommErrorOverrun;
  if (now.parity != before.parity) bits |= kCommErrorParity;
  if (now.frame != before.frame) bits |= kCommErrorFrame;
  return bits;
}

// Unix98 pseudo-terminal slaves have majors 136 to 143.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
         major(st.st_rdev) <= 143;
}

// Whether the line now has the rate, character size and stop bits that were
// asked for. A pseudo-terminal keeps 8 data bits whatever it is told, so
// there, and only there, 8 bits stand for any size.
bool SettingsTook(const termios& wanted, const termios& got, bool pseudoTerminal) {
  if (cfgetispeed(&got) != cfgetispeed(&wanted) || cfgetospeed(&got) != cfgetospeed(&wanted)) {
    return false;
  }
  if ((got.c_cflag & CSTOPB) != (wanted.c_cflag & CSTOPB)) return false;
  const tcflag_t size = got.c_cflag & CSIZE;
  return size == (wanted.c_cflag & CSIZE) || (pseudoTerminal && size == CS8);
}

// Local time of day in microseconds since midnight, from the wall clock.
uint64_t WallDayMicros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec; // a leap second
  const uint64_t seconds = (uint64_t(local.tm_hour) * 60 + uint64_t(local.tm_min)) * 60 + second;
  return seconds * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000u +
         static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// The wall time of day once, at load, and the monotonic clock at that
// moment; the time of day moves on from there with the monotonic clock.
struct DayStart {
  uint64_t dayMicros;
  uint64_t monotonicMicros;
};
const DayStart gDayStart = {WallDayMicros(), MonotonicMicros()};

uint64_t DayMicrosNow() {
  return DayMicros(gDayStart.dayMicros, MonotonicMicros() - gDayStart.monotonicMicros);
}

// A host that runs with standard input, output or error closed would get
// the port on that descriptor, and its own output would go down the line
// to the meter. The port moves above them, still close-on-exec; -1 when it
// cannot (the descriptor is closed either way).
int AboveStandardDescriptors(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

} // namespace

void ApplyModemLines(int index, uint8_t value) {
  Port* port = PortFor(static_cast<int16_t>(index));
  if (port == nullptr) return;
  int set = 0;
  int clear = 0;
  ((value & kDtrBit) ? set : clear) |= TIOCM_DTR;
  ((value & kRtsBit) ? set : clear) |= TIOCM_RTS;
  // A pseudo-terminal has no modem lines and refuses these calls.
  if (set != 0) (void)ioctl(port->fd, TIOCMBIS, &set);
  if (clear != 0) (void)ioctl(port->fd, TIOCMBIC, &clear);
}

int16_t OpenComm(const char* deviceName, uint16_t /*inQueueSize*/, uint16_t /*outQueueSize*/) {
  const int index = PortIndexFromName(deviceName);
  if (index < 0) return kOpenBadName;
  if (gPorts[index].fd >= 0) return kOpenInUse;

  char path[PATH_MAX];
  (void)ComDevicePath(index + 1, path, sizeof path);
  const int opened = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) {
    if (errno == EBUSY) return kOpenInUse;
    if (errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == ENOTDIR) {
      return kOpenNoDevice;
    }
    return kOpenFailed;
  }
  const int fd = AboveStandardDescriptors(opened);
  if (fd < 0) return kOpenFailed;
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) { // not a terminal device
    close(fd);
    return kOpenFailed;
  }
  // TIOCEXCL keeps out other opens, except by root; the lock covers root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno; // close may change it
    close(fd);
    return error == EWOULDBLOCK ? kOpenInUse : kOpenFailed;
  }
  (void)ioctl(fd, TIOCEXCL);
  // The port opens with empty queues, as the communications driver that the
  // libraries were written for gives them: whatever reached the device while
  // nobody held it (a reply to another program's request, say) is dropped.
  (void)tcflush(fd, TCIFLUSH);
  Port& port = gPorts[index];
  port.fd = fd;
  port.counted = ReadLineErrorCounts(fd, &port.seen);
  return static_cast<int16_t>(index);
}

int16_t BuildCommDCB(const char* settings, DCB* dcb) {
  if (dcb == nullptr) return -1;
  DCB parsed = *dcb;
  if (!ParseCommMode(settings, &parsed)) return -1;
  *dcb = parsed;
  return 0;
}

int16_t SetCommState(const DCB* dcb) {
  if (dcb == nullptr) return kBadId;
  Port* port = PortFor(dcb->id);
  if (port == nullptr) return kBadId;
  const speed_t speed = SpeedFor(dcb->baudRate);
  termios settings{};
  if (speed == B0 || dcb->byteSize < 5 || dcb->byteSize > 8) return kOpenFailed;
  if (tcgetattr(port->fd, &settings) != 0) return kOpenFailed;
  cfmakeraw(&settings);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  settings.c_cflag |= CLOCAL | CREAD | SizeFlag(dcb->byteSize);
  switch (dcb->parity) {
  case Parity::kNone: break;
  case Parity::kOdd: settings.c_cflag |= PARENB | PARODD; break;
  case Parity::kEven: settings.c_cflag |= PARENB; break;
  case Parity::kMark: settings.c_cflag |= PARENB | PARODD | CMSPAR; break;
  case Parity::kSpace: settings.c_cflag |= PARENB | CMSPAR; break;
  }
  if (dcb->stopBits != StopBits::kOne) settings.c_cflag |= CSTOPB;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, speed);
  cfsetospeed(&settings, speed);
  // A 0 from tcsetattr only says that some of the change took: read the line
  // back. On a pseudo-terminal, which forces 8 bits and no parity, glibc
  // answers EINVAL when nothing else changed; the read-back decides there.
  const bool pseudoTerminal = IsPseudoTerminal(port->fd);
  if (tcsetattr(port->fd, TCSANOW, &settings) != 0 && !(pseudoTerminal && errno == EINVAL)) {
    return kOpenFailed;
  }
  termios got{};
  if (tcgetattr(port->fd, &got) != 0 || !SettingsTook(settings, got, pseudoTerminal)) {
    return kOpenFailed;
  }
  return 0;
}

int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count) {
  Port* port = PortFor(id);
  if (port == nullptr || buffer == nullptr || count < 0) return kBadId;
  const ssize_t n = read(port->fd, buffer, static_cast<std::size_t>(count));
  if (n > 0) return static_cast<int16_t>(n);
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : kDeviceFailed;
  // A hung-up device (pulled adapter, closed pty) reads as an endless 0;
  // tell that apart from an empty queue.
  pollfd probe{port->fd, POLLIN, 0};
  if (count > 0 && poll(&probe, 1, 0) > 0 &&
      (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    return kDeviceFailed;
  }
  return 0;
}

int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count) {
  Port* port = PortFor(id);
  if (port == nullptr || buffer == nullptr || count < 0) return kBadId;
  const ssize_t n = write(port->fd, buffer, static_cast<std::size_t>(count));
  if (n >= 0) return static_cast<int16_t>(n);
  return (errno == EAGAIN || errno == EINTR) ? 0 : kDeviceFailed;
}

int16_t TransmitCommChar(int16_t id, char character) {
  Port* port = PortFor(id);
  if (port == nullptr) return kBadId;
  return write(port->fd, &character, 1) == 1 ? 0 : kDeviceFailed;
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  if (stat != nullptr) *stat = COMSTAT{};
  Port* port = PortFor(id);
  if (port == nullptr) return kCommErrorIo;
  pollfd probe{port->fd, POLLIN, 0};
  if (poll(&probe, 1, 0) < 0 || (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    return kCommErrorIo; // the device went away (pulled adapter, closed pty)
  }
  // Each line error is reported once, by the first call after it happened.
  int16_t errors = 0;
  LineErrorCounts now;
  if (port->counted && ReadLineErrorCounts(port->fd, &now)) {
    errors = LineErrorBits(port->seen, now);
    port->seen = now;
  }
  if (stat != nullptr) {
    int in = 0;
    int out = 0;
    if (ioctl(port->fd, FIONREAD, &in) != 0) return kCommErrorIo;
    if (ioctl(port->fd, TIOCOUTQ, &out) != 0) out = 0;
    stat->cbInQue = static_cast<uint16_t>(in < 0 ? 0 : (in > 0xFFFF ? 0xFFFF : in));
    stat->cbOutQue = static_cast<uint16_t>(out < 0 ? 0 : (out > 0xFFFF ? 0xFFFF : out));
  }
  return errors;
}

int16_t CloseComm(int16_t id) {
  Port* port = PortFor(id);
  if (port == nullptr) return kBadId;
  // The exclusive flag outlives the descriptor while the other side holds the
  // tty open, and would lock us out of our own next open.
  (void)ioctl(port->fd, TIOCNXCL);
  close(port->fd);
  *port = Port{};
  return 0;
}

void WaitForInput(int16_t id, uint32_t maxMilliseconds) {
  uint64_t waitNanos = uint64_t{maxMilliseconds} * 1'000'000u;
  if (maxMilliseconds <= kHundredthMilliseconds) {
    // The short wait of a loop that watches the time of day ends as the
    // hundredth turns over, so that the loop sees its deadline at once.
    constexpr uint64_t kPastTheTurnMicros = 20; // so that the next reading shows it
    const uint64_t toNextHundredth = MicrosToNextHundredth(DayMicrosNow()) + kPastTheTurnMicros;
    waitNanos = std::min<uint64_t>(waitNanos, toNextHundredth * 1000u);
  }
  const timespec timeout{static_cast<time_t>(waitNanos / 1'000'000'000u),
                         static_cast<long>(waitNanos % 1'000'000'000u)};
  Port* port = PortFor(id);
  if (port == nullptr) {
    // Nothing can arrive on a port that is not open: just let the time pass.
    (void)ppoll(nullptr, 0, &timeout, nullptr);
    return;
  }
  pollfd wait{port->fd, POLLIN, 0};
  if (ppoll(&wait, 1, &timeout, nullptr) > 0 &&
      (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    // A hung-up device reports ready at once; sleep so the caller does not spin.
    (void)ppoll(nullptr, 0, &timeout, nullptr);
  }
}

uint32_t GetCurrentTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

TimeOfDay GetTimeOfDay() { return TimeOfDayAt(DayMicrosNow()); }

} // namespace ml::platform
