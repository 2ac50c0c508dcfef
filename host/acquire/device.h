// The serial device behind a library's port, as the command sees it: checked
// before the library loads, held by this process once it has, and watched
// while the library reads it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace ml::host {

// Where serial programs leave their UUCP lock files ("LCK..ttyUSB0").
inline constexpr const char* kLockDirectory = "/var/lock";

// Throws HostError when a library could not use the device: missing, not a
// serial device, no permission, or in use by another program (a lock on the
// device, or a lock file of a live process in lockDirectory). origin says
// where the device came from when the user did not name it ("COM2 by
// default"). It never opens the device: the close of a port with HUPCL set
// would drop DTR and RTS, which power many meters' cables.
void CheckDevice(const std::string& device, const std::string& origin = "",
                 const std::string& lockDirectory = kLockDirectory);

// Who may open a device, and whether the user is in its group: in this
// login (the process's groups) or only in the group list (a login ago).
struct DeviceAccess {
  std::string owner; // user name, or the number when it has none
  std::string group; // group name, or the number
  mode_t mode = 0;   // the permission bits
  bool ownedByUs = false;
  bool inGroupNow = false;
  bool inGroupListed = false;
  std::string user; // this user's name
};

// What stops the user opening the device and what would change it:
// "no permission to open /dev/ttyUSB0 (owner root, group dialout, mode
// 0660): add yourself to group dialout ..., then log in again".
std::string PermissionAdvice(const std::string& device, const DeviceAccess& a);

// Throws HostError(kExitDeviceBusy) unless this process now holds the
// device, as a library that opened its port does (its lock on the tty):
// another program took it between the check and the load. False instead
// when this process has no descriptor left to open it with: no other
// program's doing, and a reading that failed rather than a port taken.
// Throws HostError(kExitDeviceError) when the device itself cannot be
// opened, which no other program causes.
bool RequireHeld(const std::string& device);

// "too many open files (this process may have 1024 open)"
std::string TooManyOpenFiles();

// The limit of open descriptors raised to the most allowed: a server with
// many clients must not starve the libraries of ports.
void RaiseDescriptorLimit();

// The process id a UUCP lock file holds: ASCII digits, blank-padded and
// ended by a newline, or a binary int. Unset for anything else.
std::optional<long> LockFilePid(std::string_view contents);

// " by process 123 (minicom), which holds /var/lock/LCK..ttyUSB0" when a
// live process holds a lock file of the device in lockDirectory; empty when
// there is none or its process is gone (a stale lock).
std::string LockFileHolder(const std::string& device,
                           const std::string& lockDirectory = kLockDirectory);

// Whether the device a library uses is still there: its node exists and
// this process's descriptor on it (the library's) has not hung up. Cheap
// enough to ask before every reading. With no device (a library the
// command does not know), always true.
class DeviceWatch {
public:
  DeviceWatch() = default;
  explicit DeviceWatch(std::string device) : device_(std::move(device)) {}
  bool Present();

private:
  std::string device_;
  int fd_ = -1; // the descriptor found last time; checked again at each call
  // The node this process last held a descriptor on: when the path names
  // another node since, the device went away and came back in between.
  bool held_ = false;
  dev_t heldDevice_ = 0;
  ino_t heldInode_ = 0;
};

} // namespace ml::host
