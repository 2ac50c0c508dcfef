/*
 * Opens a pseudo-terminal and plays the meter's end of it on a thread of its own. Serve() polls
 * the master, waits out the wire time, records the bytes and passes them to OnReceived(), whose
 * answers go back through Send() or SendTogether() on the same thread. Other threads share with it
 * only the stop flag, the received text under its mutex, and the terminal's settings. The waits
 * watch the stop flag, so Join() ends the thread soon, and it must do so before the descriptors
 * close.
 */
#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "meters/meters.h"

namespace ml::sim {
namespace {

// Reads errno, so call it straight after the call that failed, before anything else can change it.
[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns a descriptor until released, so that a setup that throws half-way
// closes what it had opened.
class OwnedDescriptor {
public:
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  ~OwnedDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

uint32_t BaudFromSpeed(speed_t speed) {
  switch (speed) {
  case B110: return 110;
  case B300: return 300;
  case B600: return 600;
  case B1200: return 1200;
  case B2400: return 2400;
  case B4800: return 4800;
  case B9600: return 9600;
  case B19200: return 19200;
  case B38400: return 38400;
  // A speed outside the list becomes 0, which equals no working baud rate, so LineReady() then
  // says no.
  default: return 0;
  }
}

} // namespace

Line MeterLine(std::string_view meter) {
  const meters::Meter* m = meters::BySimulator(meter);
  if (m == nullptr) throw std::invalid_argument("no meter " + std::string(meter));
  return Line{m->line.baud, m->line.dataBits, m->line.stopBits};
}

Simulator::Simulator(Line line, Options options) : line_(line), options_(options) {
  OwnedDescriptor master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) Fail("posix_openpt");
  if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) Fail("unlockpt");
  char name[128];
  if (ptsname_r(master.get(), name, sizeof name) != 0) Fail("ptsname");
  // Holding the slave open keeps the master readable while the driver closes
  // and reopens its side.
  OwnedDescriptor slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) Fail("open pty slave");
  // With a non-blocking master a full pty gives EAGAIN, so the send loops can look at the stop
  // flag instead of hanging in write().
  fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  path_ = name;
  // Ownership moves to the members last: if the constructor throws, ~Simulator() does not run, and
  // only the OwnedDescriptors would close these.
  master_ = master.release();
  slave_ = slave.release();
}

Simulator::~Simulator() {
  Join();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void Simulator::Start() {
  thread_ = std::thread([this] { Serve(); });
}

void Simulator::Stop() { stop_.store(true); }

void Simulator::Join() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

bool Simulator::LineReady() const {
  termios t{};
  // Both ends of a pty share one set of settings, so the simulator's own slave descriptor shows
  // what the driver has set on its own.
  if (tcgetattr(slave_, &t) != 0) return false;
  const bool raw = (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_iflag & (ICRNL | INLCR | IGNCR)) == 0;
  const bool twoStops = (t.c_cflag & CSTOPB) != 0;
  return raw && BaudFromSpeed(cfgetospeed(&t)) == line_.baud && twoStops == (line_.stopBits == 2);
}

std::string Simulator::Received() const {
  std::lock_guard lock(receivedMutex_);
  return received_;
}

std::chrono::microseconds Simulator::CharacterTime() const {
  // The 1 is the start bit; parity is not counted. At 9600 baud with 8 data bits and 1 stop bit
  // that is 10 bits, or 1041 microseconds after truncation.
  const int bits = 1 + line_.dataBits + line_.stopBits;
  return std::chrono::microseconds(1000000LL * bits / line_.baud);
}

void Simulator::Pause(std::chrono::microseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!Stopping()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::microseconds::zero()) return;
    // Sleeps in slices of at most 5 ms, so that a stop is noticed in the middle of a long pause.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
  }
}

void Simulator::Send(std::string_view bytes) {
  auto next = std::chrono::steady_clock::now();
  for (char c : bytes) {
    if (Stopping()) return;
    if (options_.paced) {
      // Each byte has a due time counted from the start, so a late wake-up shortens the next wait
      // rather than adding up over the message.
      next += CharacterTime();
      std::this_thread::sleep_until(next);
    }
    while (!Stopping()) {
      const ssize_t n = write(master_, &c, 1);
      if (n == 1) break;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return;
      Pause(std::chrono::milliseconds(1)); // the pty is full: the driver is not reading
    }
  }
}

void Simulator::SendTogether(std::string_view bytes) {
  if (options_.paced) Pause(CharacterTime());
  while (!bytes.empty() && !Stopping()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      Pause(std::chrono::milliseconds(1));
    }
  }
}

void Simulator::Serve() {
  char buffer[256];
  while (!Stopping()) {
    pollfd p{master_, POLLIN, 0};
    // The 2 ms timeout brings the loop round to OnIdle() and the stop check when the driver sends
    // nothing.
    if (poll(&p, 1, 2) > 0 && (p.revents & POLLIN) != 0) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        // A pty hands over at once what a line takes a character time per
        // byte to carry; the meter hears a byte only once its stop bits are in.
        if (options_.paced) Pause(CharacterTime() * n);
        {
          std::lock_guard lock(receivedMutex_);
          // Recorded before OnReceived() answers, so a caller that has seen the answer finds the
          // request in Received(). The lock is let go first, as answering can take long.
          received_.append(bytes);
        }
        OnReceived(bytes);
      }
    }
    OnIdle();
  }
}

} // namespace ml::sim
