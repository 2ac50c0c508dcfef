/*
 * Turns a library name and port options into an open session, and recovers that session when its
 * device goes and comes back. OpenSession finds the file, settles and checks the device behind the
 * COM port, and loads the library after that, because a library may open its port on loading.
 * DeviceReady, called before a reading, notices a loss through DeviceThere and recovers through
 * Reload; deviceGone and reloadFailed carry the state between calls.
 */
#include "host/session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/core.h>

#include "host/device.h"
#include "host/errors.h"
#include "host/text.h"

namespace ml::host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibraryNames = "tansy1, tansy2, sorel1, sorel2, vireo1, vireo2";

fs::path ExecutableDirectory() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

std::unique_ptr<sim::Simulator> StartFor(const LibraryInfo& info, const std::string& scenario) {
  const auto meters = sim::Meters();
  if (std::find(meters.begin(), meters.end(), info.meter) == meters.end()) {
    throw HostError(kExitUsage, fmt::format("this build has no simulator of the {} ({}) for {}",
                                            info.model, info.meter, info.name));
  }
  auto simulator = sim::StartSimulator(info.meter, scenario);
  if (!simulator) {
    std::string names;
    for (const std::string& s : sim::Scenarios(info.meter))
      names += (names.empty() ? "" : ", ") + s;
    throw HostError(kExitUsage, fmt::format("the {} simulator has no scenario '{}'; it has {}",
                                            info.meter, scenario, names));
  }
  return simulator;
}

// The TES2730 libraries open their port anew at each reading; the others
// hold it from load to unload.
bool ReopensItsPort(const Session& s) { return s.info && s.info->meter == "tes2730"; }

// A loaded library: it must hold its device, and a meter that talks on its
// own needs a moment to be heard.
void Loaded(const Session& s) {
  if (!s.device.empty()) RequireHeld(s.device);
  if (s.info && s.info->settleMilliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(s.info->settleMilliseconds));
  }
}

// A line of its own, also over a live line, which the next reading draws again.
void Note(const std::string& text) {
  // On a terminal the live line is erased first; a redirected error stream gets no control bytes.
  WriteStandardError(
      fmt::format("{}meterlink: {}\n", isatty(STDERR_FILENO) ? "\r\x1b[K" : "", text));
}

} // namespace

std::string Session::Title() const {
  if (library && library->ok()) return ShowText(library->functions().Titre(), false);
  return fs::path(path).filename().string();
}

// A slash makes the argument a path, taken as it stands. A bare name is looked for beside the
// program, then under ../lib/meterlink, then in the current directory: with the program in
// /usr/bin, tansy1 tries /usr/bin/tansy1.so, then /usr/lib/meterlink/tansy1.so.
fs::path ResolveLibrary(const std::string& nameOrPath) {
  if (nameOrPath.find('/') != std::string::npos) {
    if (!fs::exists(nameOrPath)) throw HostError(kExitNoLibrary, "no library file " + nameOrPath);
    if (fs::is_directory(nameOrPath)) {
      throw HostError(kExitNoLibrary, nameOrPath + " is a directory, not a library file");
    }
    return nameOrPath;
  }
  std::string name = nameOrPath;
  if (name.ends_with(".so")) name.resize(name.size() - 3);
  const fs::path here = ExecutableDirectory();
  const fs::path beside = here / (name + ".so");
  const fs::path installed =
      (here / ".." / "lib" / "meterlink" / (name + ".so")).lexically_normal();
  for (const fs::path& candidate : {beside, installed}) {
    if (fs::exists(candidate)) return candidate;
  }
  // The name is tried here as typed, without adding .so. The ./ puts a slash in the path, which
  // marks it as a file and not a name to search for.
  if (fs::exists(nameOrPath) && !fs::is_directory(nameOrPath)) return fs::path(".") / nameOrPath;
  if (IdentifyLibrary(name)) {
    throw HostError(kExitNoLibrary,
                    fmt::format("library {} is not built: no {} nor {} (run 'make')", name,
                                beside.string(), installed.string()));
  }
  throw HostError(kExitNoLibrary,
                  fmt::format("no library '{}'; the libraries are {}, or give a path", nameOrPath,
                              kLibraryNames));
}

std::string ComDevice(int com, std::string* source) {
  const std::string variable = fmt::format("METERLINK_COM{}", com);
  const char* configured = std::getenv(variable.c_str());
  // A variable set to nothing counts as unset, so COM1 then falls back to /dev/ttyS0.
  if (configured != nullptr && configured[0] != '\0') {
    if (source != nullptr) *source = variable;
    return configured;
  }
  if (source != nullptr) *source = "default";
  return fmt::format("/dev/ttyS{}", com - 1);
}

std::unique_ptr<Session> OpenSession(const Target& target, bool keepRefused) {
  auto s = std::make_unique<Session>();
  s->path = ResolveLibrary(target.library).string();
  s->info = IdentifyLibrary(s->path);
  if (s->info) s->com = s->info->comPort;
  // Both options need the COM number to know which variable to set; past this test their branches
  // below may dereference info.
  if ((target.port || target.scenario) && !s->info) {
    throw HostError(
        kExitUsage,
        fmt::format("{} is not one of the six libraries ({}), so its COM port is not "
                    "known; set METERLINK_COMn yourself instead of --port or --simulate",
                    target.library, kLibraryNames));
  }
  const std::string variable = fmt::format("METERLINK_COM{}", s->com);
  if (target.scenario) {
    s->simulator = StartFor(*s->info, *target.scenario);
    s->device = s->simulator->DevicePath();
    const std::string scenario =
        target.scenario->empty() ? sim::Scenarios(s->info->meter).front() : *target.scenario;
    s->deviceSource = fmt::format("{} simulator, scenario {}", s->info->meter, scenario);
    // The 1 replaces a value already in the environment. Reload does not set the variable again,
    // so it must stay set while the session lives.
    setenv(variable.c_str(), s->device.c_str(), 1);
  } else if (target.port) {
    if (target.port->empty())
      throw HostError(kExitUsage, "--port needs a device, such as /dev/ttyUSB0");
    s->device = *target.port;
    s->deviceSource = "--port";
    CheckDevice(s->device);
    setenv(variable.c_str(), s->device.c_str(), 1);
  } else if (s->com != 0) {
    s->device = ComDevice(s->com, &s->deviceSource);
    CheckDevice(s->device, s->deviceSource == "default"
                               ? fmt::format("COM{} by default", s->com)
                               : fmt::format("COM{} by {}", s->com, s->deviceSource));
  }
  s->library = std::make_unique<Library>(s->path);
  if (!s->library->ok()) {
    if (s->library->failure() == Library::Failure::kMismatch) {
      // Returns before Loaded runs and the watch is set, so the caller must test library->ok()
      // before using the functions. Other load failures throw even with keepRefused.
      if (keepRefused) return s;
      throw HostError(kExitRefused, "refusing the library: " + s->library->error());
    }
    throw HostError(kExitNoLibrary, "cannot load the library: " + s->library->error());
  }
  Loaded(*s);
  s->watch = DeviceWatch(s->device);
  return s;
}

void Session::Reload() {
  // The old library must go before the new one is built: a plain assignment would construct the
  // second while the first still held the port. If a later step throws, the session may be left
  // without a usable library until another Reload succeeds.
  library.reset();
  CheckDevice(device);
  library = std::make_unique<Library>(path);
  if (!library->ok())
    throw HostError(kExitNoLibrary, "cannot load the library: " + library->error());
  Loaded(*this);
}

// Finding the device present again does not clear deviceGone; that is left to DeviceReady, which
// would otherwise skip the reload.
bool Session::DeviceThere() {
  if (watch.Present()) return true;
  if (!deviceGone) {
    Note(
        fmt::format("{} is gone (unplugged, or its line hung up); the readings say \"no "
                    "device\" until it is back",
                    device));
  }
  deviceGone = true;
  return false;
}

// If the device goes after reading 4 and returns before reading 7, the calls for 5 and 6 give
// false and the one for 7 reloads, unless the library reopens its port by itself. A failed reload
// leaves deviceGone set, so the next call tries again.
bool Session::DeviceReady() {
  if (!DeviceThere()) return false;
  if (!deviceGone) return true;
  if (!ReopensItsPort(*this)) {
    try {
      Reload();
    } catch (const HostError& e) {
      // Tried again before the next reading; said once.
      if (!reloadFailed) Note(fmt::format("{} is back, but {}", device, e.what()));
      reloadFailed = true;
      return false;
    }
  }
  deviceGone = reloadFailed = false;
  Note(fmt::format("{} is back; reading it again", device));
  return true;
}

void Session::RequireHeldAfterReading() {
  // Libraries that hold their port had this check in Loaded; an empty device means there is no
  // known port to check.
  if (ReopensItsPort(*this) && !device.empty() && watch.Present()) RequireHeld(device);
}

} // namespace ml::host
