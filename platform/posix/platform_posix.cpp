// POSIX backend of the platform seam: serial devices through termios, the
// clocks through clock_gettime, and an emulated modem-control register.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/comm_mode.h"
#include "platform/platform.h"
#include "platform/real_ports.h"

namespace ml::platform {
namespace {

struct Port {
  int fd = -1;
};

Port gPorts[kPortCount];

Port* PortFor(int16_t id) {
  if (id < 0 || id >= kPortCount || gPorts[id].fd < 0) return nullptr;
  return &gPorts[id];
}

// Like a device manager, the environment may say which device stands behind
// a COM name; by default COMn is /dev/ttyS(n-1).
void DevicePathFor(int index, char* path, std::size_t size) {
  char variable[] = "METERLINK_COM1";
  variable[sizeof variable - 2] = static_cast<char>('1' + index);
  const char* configured = std::getenv(variable);
  if (configured != nullptr && configured[0] != '\0') {
    std::strncpy(path, configured, size - 1);
    path[size - 1] = '\0';
    return;
  }
  char fallback[] = "/dev/ttyS0";
  fallback[sizeof fallback - 2] = static_cast<char>('0' + index);
  std::strncpy(path, fallback, size - 1);
  path[size - 1] = '\0';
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
  DevicePathFor(index, path, sizeof path);
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) return kOpenInUse;
    if (errno == ENOENT || errno == ENXIO || errno == ENODEV || errno == ENOTDIR) {
      return kOpenNoDevice;
    }
    return kOpenFailed;
  }
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) { // not a terminal device
    close(fd);
    return kOpenFailed;
  }
  // TIOCEXCL keeps out other opens, except by root; the lock covers root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return errno == EWOULDBLOCK ? kOpenInUse : kOpenFailed;
  }
  (void)ioctl(fd, TIOCEXCL);
  gPorts[index].fd = fd;
  return static_cast<int16_t>(index);
}

int16_t BuildCommDCB(const char* settings, DCB* dcb) {
  return ParseCommMode(settings, dcb) ? 0 : -1;
}

int16_t SetCommState(const DCB* dcb) {
  if (dcb == nullptr) return kBadId;
  Port* port = PortFor(dcb->id);
  if (port == nullptr) return kBadId;
  const speed_t speed = SpeedFor(dcb->baudRate);
  termios settings{};
  if (speed == B0 || tcgetattr(port->fd, &settings) != 0) return kOpenFailed;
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
  // A pseudo-terminal keeps 8 data bits and no parity whatever it is told and
  // still answers 0, so the result says nothing about those two.
  return tcsetattr(port->fd, TCSANOW, &settings) == 0 ? 0 : kOpenFailed;
}

int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count) {
  Port* port = PortFor(id);
  if (port == nullptr || buffer == nullptr || count < 0) return kBadId;
  const ssize_t n = read(port->fd, buffer, static_cast<std::size_t>(count));
  if (n > 0) return static_cast<int16_t>(n);
  if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -kCommErrorIo;
  // A hung-up device (pulled adapter, closed pty) reads as an endless 0;
  // tell that apart from an empty queue.
  pollfd probe{port->fd, POLLIN, 0};
  if (count > 0 && poll(&probe, 1, 0) > 0 &&
      (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    return -kCommErrorIo;
  }
  return 0;
}

int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count) {
  Port* port = PortFor(id);
  if (port == nullptr || buffer == nullptr || count < 0) return kBadId;
  const ssize_t n = write(port->fd, buffer, static_cast<std::size_t>(count));
  if (n >= 0) return static_cast<int16_t>(n);
  return (errno == EAGAIN || errno == EINTR) ? 0 : -kCommErrorIo;
}

int16_t TransmitCommChar(int16_t id, char character) {
  Port* port = PortFor(id);
  if (port == nullptr) return kBadId;
  return write(port->fd, &character, 1) == 1 ? 0 : -kCommErrorIo;
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  if (stat != nullptr) *stat = COMSTAT{};
  Port* port = PortFor(id);
  if (port == nullptr) return kCommErrorIo;
  pollfd probe{port->fd, POLLIN, 0};
  if (poll(&probe, 1, 0) < 0 || (probe.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    return kCommErrorIo; // the device went away (pulled adapter, closed pty)
  }
  if (stat != nullptr) {
    int in = 0;
    int out = 0;
    if (ioctl(port->fd, FIONREAD, &in) != 0) return kCommErrorIo;
    if (ioctl(port->fd, TIOCOUTQ, &out) != 0) out = 0;
    stat->cbInQue = static_cast<uint16_t>(in < 0 ? 0 : (in > 0xFFFF ? 0xFFFF : in));
    stat->cbOutQue = static_cast<uint16_t>(out < 0 ? 0 : (out > 0xFFFF ? 0xFFFF : out));
  }
  return 0;
}

int16_t CloseComm(int16_t id) {
  Port* port = PortFor(id);
  if (port == nullptr) return kBadId;
  // The exclusive flag outlives the descriptor while the other side holds the
  // tty open, and would lock us out of our own next open.
  (void)ioctl(port->fd, TIOCNXCL);
  close(port->fd);
  port->fd = -1;
  return 0;
}

void WaitForInput(int16_t id, uint32_t maxMilliseconds) {
  uint64_t waitNanos = uint64_t{maxMilliseconds} * 1'000'000u;
  if (maxMilliseconds <= kHundredthMilliseconds) {
    // The short wait of a loop that watches the time of day ends as the
    // hundredth turns over, so that the loop sees its deadline at once.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    constexpr long kHundredth = 10'000'000;
    constexpr long kPastTheTurn = 20'000; // so that the next reading shows it
    const long toNextHundredth = kHundredth - now.tv_nsec % kHundredth + kPastTheTurn;
    waitNanos = std::min<uint64_t>(waitNanos, static_cast<uint64_t>(toNextHundredth));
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

TimeOfDay GetTimeOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  TimeOfDay t;
  t.hour = static_cast<uint8_t>(local.tm_hour);
  t.minute = static_cast<uint8_t>(local.tm_min);
  t.second = static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.hundredths = static_cast<uint8_t>(now.tv_nsec / 10000000);
  return t;
}

} // namespace ml::platform
