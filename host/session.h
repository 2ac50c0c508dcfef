// One use of a library: found by name or path, its COM port pointed at a
// device (or at a simulator), the device checked, then the library loaded.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/device.h"
#include "host/library.h"
#include "sim/simulator.h"

namespace ml::host {

struct Target {
  std::string library;                 // "tansy1" or a path
  std::optional<std::string> port;     // --port DEVICE
  std::optional<std::string> scenario; // --simulate[=SCENARIO]; "" for the default
};

struct Session {
  std::string path;
  std::optional<LibraryInfo> info; // unset for a library the host does not know by name
  int com = 0;                     // the library's COM port; 0 when unknown
  std::string device;              // the device behind that port
  std::string deviceSource;        // why that device: "--port", "METERLINK_COM1", ...
  // Declared before the library so that the library is unloaded first.
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<Library> library;
  DeviceWatch watch;       // the device, while the library reads it
  bool deviceGone = false; // said so on standard error
  bool reloadFailed = false;

  // The TITRE text, or the file name for a library that is not loaded.
  std::string Title() const;

  // Before each reading of a log: whether the library can read its device
  // now. Says once on standard error when the device goes and when it is
  // back; then a library that keeps its port open is reloaded, so that it
  // opens the device anew.
  bool DeviceReady();
  // Whether the device is still there, as after a reading; says once on
  // standard error when it went.
  bool DeviceThere();
  // Unloads the library and loads it again, which closes its port and opens
  // it anew. Throws HostError as OpenSession does.
  void Reload();
  // After a reading: a library that opens its port anew at each reading
  // must hold it still, or another program took it in between. Throws
  // HostError(kExitDeviceBusy) if not; a device that went away during the
  // reading is left to DeviceReady.
  void RequireHeldAfterReading();
};

// Opens a session or throws HostError. keepRefused returns a library whose
// directory does not match instead of throwing, for `info` to show it.
std::unique_ptr<Session> OpenSession(const Target& target, bool keepRefused = false);

// The library file for a name or path; throws HostError when there is none.
std::filesystem::path ResolveLibrary(const std::string& nameOrPath);

// The device that COMn maps to: METERLINK_COMn, else /dev/ttyS(n-1).
std::string ComDevice(int com, std::string* source = nullptr);

} // namespace ml::host
