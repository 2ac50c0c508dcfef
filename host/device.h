// The serial device behind a library's port, as the command sees it: checked
// before the library loads, held by this process once it has, and watched
// while the library reads it.
#pragma once

#include <string>

namespace ml::host {

// Throws HostError when a library could not use the device: missing, not a
// serial device, no permission, or in use by another program. origin says
// where the device came from when the user did not name it ("COM2 by
// default").
void CheckDevice(const std::string& device, const std::string& origin = "");

// Throws HostError(kExitDeviceBusy) unless this process now holds the
// device, as a library that opened its port does: another program took it
// between the check and the load.
void RequireHeld(const std::string& device);

// Whether the device a library uses is still there: its node exists and the
// line has not hung up.
class DeviceWatch {
public:
  explicit DeviceWatch(std::string device) : device_(std::move(device)) {}
  bool Present();

private:
  std::string device_;
};

} // namespace ml::host
