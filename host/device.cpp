/*
 * Tries out a serial device before a library uses it. CheckDevice goes step by step: the path
 * exists, is a character device, opens, answers as a terminal, and can be locked. The first step
 * that fails throws a HostError with the exit code for that case, and LockHolder names the process
 * in the way when it can. The descriptor is closed on each way out, so the check leaves no lock
 * behind.
 */
#include "host/device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "host/errors.h"

namespace ml::host {
namespace {

// The program holding a flock on the device, from /proc/locks, as
// " by process 123 (name)"; empty when it cannot be told.
std::string LockHolder(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return "";
  // Builds the id as /proc/locks prints it: major and minor in two-digit hex, the inode in
  // decimal, such as 00:05:93. The numbers are those of the filesystem holding the node (st_dev),
  // not of the device itself.
  const std::string inode = fmt::format("{:02x}:{:02x}:{}", major(st.st_dev), minor(st.st_dev),
                                        static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, id;
    fields >> number >> kind >> mode >> access >> pid >> id;
    // A process still waiting for a lock has "->" in the second field, so it is skipped here and
    // only a holder matches.
    if (kind != "FLOCK" || id != inode) continue;
    // The process may have ended since the line was read; the name is then empty and the number
    // alone is given.
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? fmt::format(" by process {}", pid)
                        : fmt::format(" by process {} ({})", pid, name);
  }
  return "";
}

} // namespace

void CheckDevice(const std::string& device, const std::string& origin) {
  // "/dev/ttyS1 (COM2 by default)" when the user did not name the device.
  const std::string named = origin.empty() ? device : fmt::format("{} ({})", device, origin);
  const std::string hint = origin.empty()
                               ? "'meterlink ports' lists the serial devices"
                               : "give --port DEVICE or --simulate; 'meterlink ports' lists the "
                                 "serial devices";
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    throw HostError(kExitNoDevice, fmt::format("no device {}; {}", named, hint));
  }
  if (!S_ISCHR(st.st_mode)) {
    throw HostError(kExitDeviceError, fmt::format("{} is not a serial device; {}", named, hint));
  }
  // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps the open
  // from waiting for a carrier signal.
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since the calls that build the message may change errno.
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      throw HostError(kExitDeviceError,
                      fmt::format("no permission to open {}; add yourself to its group "
                                  "(usually dialout) and log in again",
                                  device));
    }
    if (error == EBUSY) {
      throw HostError(kExitDeviceBusy,
                      fmt::format("{} is in use{}; stop that program first, or use "
                                  "another port",
                                  device, LockHolder(device)));
    }
    if (error == ENXIO || error == ENODEV || error == EIO) {
      throw HostError(kExitNoDevice,
                      fmt::format("no device behind {}: {}; {}", named, strerror(error), hint));
    }
    throw HostError(kExitDeviceError, fmt::format("cannot open {}: {}", device, strerror(error)));
  }
  termios settings{};
  // Character devices that are not terminals, such as /dev/null, get this far and fail here.
  if (tcgetattr(fd, &settings) != 0) {
    close(fd);
    throw HostError(kExitDeviceError, fmt::format("{} is not a serial device; {}", named, hint));
  }
  // The libraries lock their port the same way; closing drops this test lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
      throw HostError(kExitDeviceBusy,
                      fmt::format("{} is in use{}; stop that program first, or use "
                                  "another port",
                                  device, LockHolder(device)));
    }
    throw HostError(kExitDeviceError, fmt::format("cannot lock {}: {}", device, strerror(error)));
  }
  close(fd);
}

void RequireHeld(const std::string&) {}

bool DeviceWatch::Present() { return true; }

} // namespace ml::host
