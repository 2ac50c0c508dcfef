#include "host/acquire/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include <fmt/core.h>

#include "host/errors.h"

namespace ml::host {
namespace {

// The lines of a file of /proc; none when it cannot be read. Plain reads
// rather than a stream: out of descriptors, this is what a library's reopen
// meets, and nothing of a stream that never opened is touched.
std::vector<std::string> ProcLines(const std::string& path) {
  std::vector<std::string> lines;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lines;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Whether a character device is a terminal, from the kernel's list of tty
// drivers and their device numbers; a tcgetattr would need an open. When the
// list cannot be read, the library's own open is left to tell.
bool IsTerminal(dev_t device) {
  const std::vector<std::string> lines = ProcLines("/proc/tty/drivers");
  if (lines.empty()) return true;
  for (const std::string& line : lines) {
    // name, node prefix, major, minor or minor range, type; a name may hold
    // blanks, so count from the end.
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    if (fields.size() < 5) continue;
    const std::string& minors = fields[fields.size() - 2];
    const unsigned long majorNumber = std::strtoul(fields[fields.size() - 3].c_str(), nullptr, 10);
    const std::size_t dash = minors.find('-');
    const unsigned long first = std::strtoul(minors.c_str(), nullptr, 10);
    const unsigned long last =
        dash == std::string::npos ? first : std::strtoul(minors.c_str() + dash + 1, nullptr, 10);
    if (major(device) == majorNumber && minor(device) >= first && minor(device) <= last) {
      return true;
    }
  }
  return false;
}

// The holder of a lock line "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF"
// if it is a flock on the node; 0 otherwise. A waiter has "->" before FLOCK
// and holds nothing.
long FlockHolder(const std::string& line, const struct stat& node) {
  std::istringstream fields(line);
  std::string number, kind, mode, access, id;
  long pid = 0;
  fields >> number >> kind >> mode >> access >> pid >> id;
  unsigned int devMajor = 0;
  unsigned int devMinor = 0;
  unsigned long inode = 0;
  if (kind != "FLOCK" || std::sscanf(id.c_str(), "%x:%x:%lu", &devMajor, &devMinor, &inode) != 3) {
    return 0;
  }
  const bool same =
      devMajor == major(node.st_dev) && devMinor == minor(node.st_dev) && inode == node.st_ino;
  return same ? pid : 0;
}

// The processes with a flock on the device node, from /proc/locks. The
// kernel hands that list out a page at a time, and a lock let go meanwhile
// shifts the rest: a line may be missed. Good for naming another holder,
// never for telling whether this process holds the node (HoldsFlock).
std::vector<long> FlockPids(const struct stat& node) {
  std::vector<long> pids;
  for (const std::string& line : ProcLines("/proc/locks")) {
    if (const long pid = FlockHolder(line, node); pid != 0) pids.push_back(pid);
  }
  return pids;
}

// Whether a flock on the node was taken through this descriptor, from the
// descriptor's own list of locks, which the kernel gives whole.
bool HoldsFlock(int fd, const struct stat& node) {
  for (const std::string& line : ProcLines(fmt::format("/proc/self/fdinfo/{}", fd))) {
    constexpr std::string_view kLock = "lock:";
    if (line.starts_with(kLock) && FlockHolder(line.substr(kLock.size()), node) != 0) return true;
  }
  return false;
}

// " by process 123 (name)"; the name as one printable line.
std::string ProcessText(long pid) {
  const std::vector<std::string> lines = ProcLines(fmt::format("/proc/{}/comm", pid));
  std::string name = lines.empty() ? "" : lines.front();
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return name.empty() ? fmt::format(" by process {}", pid)
                      : fmt::format(" by process {} ({})", pid, name);
}

// Who holds the device: a flock on it (this process's too: a second library
// on one device), else a lock file; empty when neither tells.
std::string Holder(const std::string& device, const struct stat& node,
                   const std::string& lockDirectory) {
  const std::vector<long> pids = FlockPids(node);
  return pids.empty() ? LockFileHolder(device, lockDirectory) : ProcessText(pids.front());
}

std::string InUse(const std::string& device, const std::string& holder) {
  return fmt::format("{} is in use{}; stop that program first, or use another port", device,
                     holder);
}

// Whether an open fails now for want of a descriptor, in this process or
// in the whole system.
bool OutOfDescriptors() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == EMFILE || errno == ENFILE;
}

// Through /proc rather than fstat: the descriptor may be another thread's
// (a library's, a directory being read), closed and its number taken again
// as this looks, and a path is never a use of someone else's descriptor.
bool SameNode(int fd, const struct stat& node) {
  struct stat st {};
  return fd >= 0 && stat(fmt::format("/proc/self/fd/{}", fd).c_str(), &st) == 0 &&
         S_ISCHR(st.st_mode) && st.st_dev == node.st_dev && st.st_ino == node.st_ino;
}

// A descriptor of this process on the device node, or -1; with `wanted`,
// one that also passes it.
int FindDescriptor(const struct stat& node, bool (*wanted)(int, const struct stat&) = nullptr) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(dir)) {
    int fd = -1;
    const char* end = entry->d_name + std::strlen(entry->d_name);
    if (std::from_chars(entry->d_name, end, fd).ptr != end || fd == dirfd(dir)) continue;
    if (SameNode(fd, node) && (wanted == nullptr || wanted(fd, node))) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

DeviceAccess AccessOf(const struct stat& st) {
  DeviceAccess a;
  a.mode = st.st_mode & 07777;
  const passwd* owner = getpwuid(st.st_uid);
  a.owner = owner != nullptr ? owner->pw_name : std::to_string(st.st_uid);
  const group* g = getgrgid(st.st_gid);
  a.group = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
  a.ownedByUs = st.st_uid == geteuid();
  const passwd* me = getpwuid(geteuid());
  a.user = me != nullptr ? me->pw_name : std::to_string(geteuid());
  a.inGroupNow = getegid() == st.st_gid;
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) a.inGroupNow = a.inGroupNow || groups[i] == st.st_gid;
  a.inGroupListed = me != nullptr && me->pw_gid == st.st_gid;
  for (char** member = g != nullptr ? g->gr_mem : nullptr; member != nullptr && *member != nullptr;
       ++member) {
    a.inGroupListed = a.inGroupListed || (me != nullptr && std::strcmp(*member, me->pw_name) == 0);
  }
  return a;
}

} // namespace

std::string PermissionAdvice(const std::string& device, const DeviceAccess& a) {
  const std::string seen = fmt::format("no permission to open {} (owner {}, group {}, mode {:04o})",
                                       device, a.owner, a.group, a.mode);
  const bool ownerMay = (a.mode & 0600) == 0600;
  const bool groupMay = (a.mode & 0060) == 0060;
  if (a.ownedByUs && !ownerMay) {
    return fmt::format("{}: it is yours, but not to read and write; chmod u+rw {}", seen, device);
  }
  if (groupMay && a.inGroupListed && !a.inGroupNow) {
    return fmt::format(
        "{}: you are in group {}, but not yet in this login; log in again (or "
        "run newgrp {})",
        seen, a.group, a.group);
  }
  if (groupMay && !a.inGroupNow) {
    return fmt::format("{}: add yourself to group {} (sudo usermod -aG {} {}), then log in again",
                       seen, a.group, a.group, a.user);
  }
  if (!groupMay) {
    // Only the owner may: the group must be given the device first.
    return fmt::format(
        "{}: only {} may read and write it; as root give a group access (chgrp "
        "dialout {} and chmod 0660 {}, or a udev rule with GROUP=\"dialout\", "
        "MODE=\"0660\" to outlast a replug) and join that group, or run as {}",
        seen, a.owner, device, device, a.owner);
  }
  return fmt::format(
      "{}: your groups allow it, so something else does not (an ACL, a security "
      "module); getfacl {} shows more",
      seen, device);
}

void CheckDevice(const std::string& device, const std::string& origin,
                 const std::string& lockDirectory) {
  // "/dev/ttyS1 (COM2 by default)" when the user did not name the device.
  const std::string named = origin.empty() ? device : fmt::format("{} ({})", device, origin);
  const std::string hint = origin.empty()
                               ? "'meterlink ports' lists the serial devices"
                               : "give --port DEVICE or --simulate; 'meterlink ports' lists the "
                                 "serial devices";
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      throw HostError(kExitNoDevice, fmt::format("no device {}; {}", named, hint));
    }
    // A loop of links, a folder the user may not enter, a name too long.
    throw HostError(kExitDeviceError, fmt::format("cannot look at {}: {}", named, strerror(errno)));
  }
  if (!S_ISCHR(st.st_mode) || !IsTerminal(st.st_rdev)) {
    throw HostError(kExitDeviceError, fmt::format("{} is not a serial device; {}", named, hint));
  }
  if (access(device.c_str(), R_OK | W_OK) != 0) {
    if (errno == EACCES || errno == EPERM) {
      throw HostError(kExitDeviceError, PermissionAdvice(device, AccessOf(st)));
    }
    throw HostError(kExitDeviceError, fmt::format("cannot open {}: {}", device, strerror(errno)));
  }
  // The libraries lock their port with flock; other serial programs leave a
  // lock file. A program that only sets the exclusive flag shows when the
  // library cannot open the port (RequireHeld).
  const std::string holder = Holder(device, st, lockDirectory);
  if (!holder.empty()) throw HostError(kExitDeviceBusy, InUse(device, holder));
}

bool RequireHeld(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    throw HostError(kExitNoDevice, fmt::format("no device {}", device));
  }
  // Through this process's own descriptors: the library's, or a second
  // library's on the same device.
  if (FindDescriptor(st, HoldsFlock) >= 0) return true;
  const std::string holder = Holder(device, st, kLockDirectory);
  if (holder.empty()) {
    if (OutOfDescriptors()) return false;
    // No one to name: another program that only sets the exclusive flag
    // (a busy open), or one whose lock was let go meanwhile (an open that
    // works). Any other failure is the device's own, not a program's.
    int fd = -1;
    do {
      fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      close(fd);
    } else if (errno != EBUSY) {
      throw HostError(kExitDeviceError, fmt::format("cannot open {}: {}", device, strerror(errno)));
    }
  }
  throw HostError(kExitDeviceBusy, InUse(device, holder));
}

std::string TooManyOpenFiles() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return "too many open files";
  }
  return fmt::format("too many open files (this process may have {} open)", limit.rlim_cur);
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::optional<long> LockFilePid(std::string_view contents) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\t'; };
  std::size_t start = 0;
  while (start < contents.size() && blank(contents[start])) ++start;
  std::size_t end = contents.size();
  while (end > start && blank(contents[end - 1])) --end;
  long pid = 0;
  const char* first = contents.data() + start;
  const char* last = contents.data() + end;
  if (start < end) {
    const auto [ptr, error] = std::from_chars(first, last, pid);
    if (error == std::errc() && ptr == last) {
      if (pid > 0 && pid <= INT_MAX) return pid;
      return std::nullopt;
    }
  }
  // The older form: the pid as the machine's int, nothing else.
  if (contents.size() == sizeof(int)) {
    int binary = 0;
    std::memcpy(&binary, contents.data(), sizeof binary);
    if (binary > 0) return binary;
  }
  return std::nullopt;
}

std::string LockFileHolder(const std::string& device, const std::string& lockDirectory) {
  namespace fs = std::filesystem;
  // Named after the device's file name, as given or as it resolves:
  // /dev/serial/by-id/... stands for a ttyUSBn.
  std::vector<std::string> names{fs::path(device).filename().string()};
  std::error_code error;
  const fs::path resolved = fs::canonical(device, error);
  if (!error && resolved.filename() != names.front()) names.push_back(resolved.filename());
  for (const std::string& name : names) {
    const std::string path = fmt::format("{}/LCK..{}", lockDirectory, name);
    // The lock folder is everyone's: a FIFO there must not hold the command
    // in its open, nor a device in its read. Only a regular file is a lock.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    char bytes[64];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, bytes, sizeof bytes);
    close(fd);
    if (n < 0) continue;
    const auto pid = LockFilePid(std::string_view(bytes, static_cast<std::size_t>(n)));
    // A lock whose process is gone is stale; EPERM is a live process of
    // another user.
    if (!pid || (kill(static_cast<pid_t>(*pid), 0) != 0 && errno != EPERM)) continue;
    return fmt::format("{}, which holds {}", ProcessText(*pid), path);
  }
  return "";
}

bool DeviceWatch::Present() {
  if (device_.empty()) return true;
  const bool wasHeld = held_;
  held_ = false; // once gone, said so: a new node after that is just back
  struct stat node {};
  if (stat(device_.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return false;
  // The TES2730 libraries open their port anew at each reading, so the
  // descriptor may have moved.
  if (!SameNode(fd_, node)) fd_ = FindDescriptor(node);
  if (fd_ < 0) {
    // Nothing of ours on the node: a device that came back and is not opened
    // yet. If it came back at a new node since the library last held one
    // (during a long reading, say), it went away in between.
    return !(wasHeld && (heldDevice_ != node.st_dev || heldInode_ != node.st_ino));
  }
  pollfd probe{fd_, 0, 0};
  if (poll(&probe, 1, 0) < 0 || (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    return false;
  }
  held_ = true;
  heldDevice_ = node.st_dev;
  heldInode_ = node.st_ino;
  return true;
}

} // namespace ml::host
