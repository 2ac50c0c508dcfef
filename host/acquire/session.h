// One use of a library: found by name or path, its COM port pointed at a
// device (or at a simulator), the device checked, then the library loaded.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/acquire/library.h"
#include "meters/meters.h"
#include "meters/units.h"
#include "sim/simulator.h"

namespace ml::host {

struct Target {
  std::string library;                 // "tansy1" or a path
  std::optional<std::string> name;     // the meter's name in the run, as the user gave it
  std::optional<std::string> port;     // --port DEVICE, or LIB=DEVICE
  std::string portOrigin = "--port";   // how the command line named it
  std::optional<std::string> scenario; // --simulate[=SCENARIO]; "" for the default
};

struct Session {
  std::string path;
  // The meter's name, unique in the run: the library's, or with the device's
  // where the library runs more than once ("tansy1@ttyUSB0"), or the user's.
  std::string name;
  // The meter its name says the library reads ("tansy1": the Metex M-3850
  // on COM1); null for a library the host does not know by name.
  const meters::Meter* meter = nullptr;
  int com = 0;              // the library's COM port; 0 when unknown
  std::string device;       // the device behind that port
  std::string deviceSource; // why that device: "--port", "METERLINK_COM1", ...
  // Declared before the library so that the library is unloaded first.
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<Library> library;

  // The TITRE text, or the file name for a library that is not loaded.
  std::string Title() const;
  // The meter's name in the run; the library's until one is given.
  std::string Name() const;
  // "tansy1": the library's file name without its extension.
  std::string LibraryName() const;
  // The meter's facts, or what the host assumes of a library it does not know.
  const meters::Meter& Facts() const { return meter != nullptr ? *meter : meters::kUnknownMeter; }
  // The library's table of name texts; null for a library it does not know.
  const meters::UnitTable* Units() const {
    return meter != nullptr && com != 0 ? meter->units[com - 1] : nullptr;
  }
  // Loads the library (again) with its port pointed at the device, pinned
  // there for the rest of its life; the environment is left as it was.
  // The library is unset or not ok() when it fails, with its error.
  void Load();
  // Whether a reading may read the process environment (a library of
  // unknown port that opens its port at every reading).
  bool ReadsEnvironment() const;
  // Right after the library loaded: checks that it holds its device (throws
  // HostError(kExitDeviceBusy) if not), then gives a meter that talks on its
  // own the moment it needs to be heard.
  void AfterLoad() const;
};

// Opens a session or throws HostError. keepRefused returns a library whose
// directory does not match instead of throwing, for `info` to show it.
std::unique_ptr<Session> OpenSession(const Target& target, bool keepRefused = false);

// Opens one session per target, in the order given, and names each. A
// library given more than once runs once for each, each instance on its own
// device. Refuses (kExitUsage) two targets on one device, a library of
// unknown port given twice, more than kMaxPinned targets and two meters of
// one name.
std::vector<std::unique_ptr<Session>> OpenSessions(const std::vector<Target>& targets,
                                                   bool keepRefused = false);

// The library file for a name or path; throws HostError when there is none.
std::filesystem::path ResolveLibrary(const std::string& nameOrPath);

// Why a meter's simulator has no such scenario, with the nearest one or the
// list of them.
std::string NoScenario(const std::string& meter, const std::string& scenario);

// Where ResolveLibrary looks for a library by name, in order: by default
// beside the command and in its install tree. A host that is not the
// command (the Python module, loaded by the interpreter) names its own.
void SetLibraryDirectories(std::vector<std::filesystem::path> directories);
std::vector<std::filesystem::path> LibraryDirectories();

// "METERLINK_COM1": the variable that maps COMn to a device.
std::string ComVariable(int com);

// The device that COMn maps to: METERLINK_COMn, else /dev/ttyS(n-1).
std::string ComDevice(int com, std::string* source = nullptr);

// The device's part of a meter's name: "ttyUSB0" for /dev/ttyUSB0,
// "pts3" for /dev/pts/3.
std::string DeviceTag(const std::string& device);

// Whether a name the user gives a meter can stand in CSV columns, JSON,
// metrics labels and MQTT topics: letters, digits, '-', '_', '.', '@', at
// most 64 characters. Throws HostError(kExitUsage) otherwise.
void CheckMeterName(const std::string& name);

} // namespace ml::host
