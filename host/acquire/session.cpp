#include "host/acquire/session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include <fmt/core.h>

#include "host/acquire/device.h"
#include "host/environment.h"
#include "host/errors.h"
#include "host/nearest.h"
#include "host/text/text.h"
#include "meters/meters.h"
#include "platform/com_devices.h"

namespace ml::host {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> LibraryNameList() {
  std::vector<std::string> names;
  for (const meters::Meter& m : meters::All()) {
    for (const std::string& name : meters::LibraryNames(m)) names.push_back(name);
  }
  return names;
}

fs::path ExecutableDirectory() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) return self.parent_path();
  const fs::path here = fs::current_path(error);
  return error ? fs::path(".") : here;
}

// What stat says of a path: 0, or the errno of a path that cannot be looked
// at (a loop of links, a folder the user may not enter, a name too long).
int StatError(const std::string& path, struct stat& st) {
  return stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// A library file named by its path is a regular file: dlopen would wait for
// ever on a FIFO's writer.
void CheckLibraryFile(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    throw HostError(kExitNoLibrary, path + " is a directory, not a library file");
  }
  if (!S_ISREG(st.st_mode)) {
    throw HostError(kExitNoLibrary, path + " is not a regular file, so not a library");
  }
}

[[noreturn]] void CannotLook(const std::string& path, int error) {
  throw HostError(kExitNoLibrary,
                  fmt::format("cannot look at the library file {}: {}", path, strerror(error)));
}

std::unique_ptr<sim::Simulator> StartFor(const meters::Meter& meter, const std::string& library,
                                         const std::string& scenario) {
  const auto meters = sim::Meters();
  if (std::find(meters.begin(), meters.end(), meter.simulator) == meters.end()) {
    throw HostError(kExitUsage, fmt::format("this build has no simulator of the {} ({}) for {}",
                                            meter.model, meter.simulator, library));
  }
  auto simulator = sim::StartSimulator(meter.simulator, scenario);
  if (!simulator) throw HostError(kExitUsage, NoScenario(meter.simulator, scenario));
  return simulator;
}

// The meter a library file's name says it reads, and its COM port.
const meters::Meter* MeterOfFile(const std::string& path, int* com) {
  return meters::ByLibrary(fs::path(path).stem().string(), com);
}

} // namespace

std::string NoScenario(const std::string& meter, const std::string& scenario) {
  const std::vector<std::string> scenarios = sim::Scenarios(meter);
  std::string names;
  for (const std::string& s : scenarios) names += (names.empty() ? "" : ", ") + s;
  // A scenario of another meter: with several libraries, each meter's
  // simulator must have it.
  std::string others;
  for (const std::string& m : sim::Meters()) {
    if (m != meter && !sim::ScenarioName(m, scenario).empty()) {
      others += (others.empty() ? "" : " and ") + m;
    }
  }
  const std::string whose = others.empty() ? "" : fmt::format(" (the {} simulator has)", others);
  return fmt::format("the {} simulator has no scenario '{}'{}{}", meter, scenario, whose,
                     DidYouMean(scenario, scenarios, "; it has " + names));
}

void Session::AfterLoad() const {
  // A library that holds its port from load on must hold it now; one that
  // reopens it at every reading is checked after its readings.
  if (!Facts().reopensPort && !device.empty() && !RequireHeld(device)) {
    throw HostError(kExitFailure,
                    fmt::format("{} cannot open {}: {}", Name(), device, TooManyOpenFiles()));
  }
  if (Facts().settleMilliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Facts().settleMilliseconds));
  }
}

std::string ComVariable(int com) { return fmt::format("{}{}", platform::kComVariablePrefix, com); }

std::string Session::Name() const { return name.empty() ? LibraryName() : name; }

std::string Session::LibraryName() const { return fs::path(path).stem().string(); }

std::string Session::Title() const {
  if (library && library->ok()) return ShowText(library->functions().Titre(), false);
  return fs::path(path).filename().string();
}

// Set once, before any library is looked up; empty for the command's own.
std::vector<fs::path> gLibraryDirectories;

void SetLibraryDirectories(std::vector<fs::path> directories) {
  gLibraryDirectories = std::move(directories);
}

std::vector<fs::path> LibraryDirectories() {
  if (!gLibraryDirectories.empty()) return gLibraryDirectories;
  const fs::path here = ExecutableDirectory();
  // ML_INSTALLED_LIBRARIES: the install tree's library directory, relative to
  // the command's own (compiled in from the install directories).
  return {here, (here / ML_INSTALLED_LIBRARIES).lexically_normal()};
}

fs::path ResolveLibrary(const std::string& nameOrPath) {
  struct stat st {};
  if (nameOrPath.find('/') != std::string::npos) {
    const int error = StatError(nameOrPath, st);
    // A device where a library should be: "read tansy1 /dev/ttyUSB0".
    if (nameOrPath.starts_with("/dev/") || (error == 0 && S_ISCHR(st.st_mode))) {
      throw HostError(kExitUsage,
                      fmt::format("{} is a device, not a library; give it after its library, "
                                  "as LIB={} (tansy1={}), or with --port",
                                  nameOrPath, nameOrPath, nameOrPath));
    }
    if (error == ENOENT || error == ENOTDIR) {
      throw HostError(kExitNoLibrary, "no library file " + nameOrPath);
    }
    if (error != 0) CannotLook(nameOrPath, error);
    CheckLibraryFile(nameOrPath, st);
    return nameOrPath;
  }
  std::string name = nameOrPath;
  if (name.ends_with(".so")) name.resize(name.size() - 3);
  std::vector<fs::path> candidates;
  for (const fs::path& directory : LibraryDirectories()) {
    candidates.push_back(directory / (name + ".so"));
  }
  for (const fs::path& candidate : candidates) {
    if (StatError(candidate.string(), st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  const int error = StatError(nameOrPath, st);
  if (error == 0 && !S_ISDIR(st.st_mode)) {
    CheckLibraryFile(nameOrPath, st);
    return fs::path(".") / nameOrPath;
  }
  if (error != 0 && error != ENOENT) CannotLook(nameOrPath, error);
  // A folder of that name here, and no library: that is what to say.
  if (error == 0 && meters::ByLibrary(name) == nullptr) CheckLibraryFile(nameOrPath, st);
  if (meters::ByLibrary(name) != nullptr) {
    std::string where;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      where += (i == 0 ? "" : i + 1 == candidates.size() ? " nor " : ", ") + candidates[i].string();
    }
    throw HostError(kExitNoLibrary,
                    fmt::format("library {} is not built: no {} (run 'make')", name, where));
  }
  // A meter's name where a library's should be: the libraries that read it.
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const meters::Meter* meter = meters::BySimulator(lower)) {
    const auto libraries = meters::LibraryNames(*meter);
    throw HostError(
        kExitNoLibrary,
        fmt::format("{} is a meter ({}), not a library; the libraries {} (COM1) and {} "
                    "(COM2) read it: meterlink read {} --port DEVICE, or --simulate",
                    nameOrPath, meter->model, libraries[0], libraries[1], libraries[0]));
  }
  std::string folded = nameOrPath;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string near = DidYouMean(folded, LibraryNameList(), "");
  throw HostError(kExitNoLibrary,
                  near.empty()
                      ? fmt::format("no library '{}'; the libraries are {}, or give a path",
                                    nameOrPath, meters::LibraryList())
                      : fmt::format("no library '{}'{} (or give a path)", nameOrPath, near));
}

std::string ComDevice(int com, std::string* source) {
  // The libraries' own mapping, so that the check looks where they open.
  char path[PATH_MAX];
  bool configured;
  {
    const auto lock = environment::Lock();
    configured = platform::ComDevicePath(com, path, sizeof path);
  }
  if (source != nullptr) {
    *source = configured ? ComVariable(com) : "default";
  }
  return path;
}

void Session::Load() {
  library.reset();
  // A library may read its port's mapping as it loads.
  const auto lock = environment::Lock();
  if (com == 0 || device.empty()) {
    library = std::make_unique<Library>(path);
    return;
  }
  const std::string variable = ComVariable(com);
  const std::optional<std::string> before = environment::Get(variable);
  environment::Set(variable, device);
  library = std::make_unique<Library>(path);
  environment::Set(variable, before);
  // Its later reads of the mapping (at every reading of a TES2730) find its
  // own device, whichever other instance of the file the environment held.
  if (library->ok()) library->Pin(variable, device);
}

bool Session::ReadsEnvironment() const {
  return library && !library->pinned() && Facts().reopensPort;
}

std::unique_ptr<Session> OpenSession(const Target& target, bool keepRefused) {
  auto s = std::make_unique<Session>();
  s->path = ResolveLibrary(target.library).string();
  s->meter = MeterOfFile(s->path, &s->com);
  if (target.name) {
    CheckMeterName(*target.name);
    s->name = *target.name;
  }
  if ((target.port || target.scenario) && s->meter == nullptr) {
    throw HostError(
        kExitUsage,
        fmt::format("{} is not one of the six libraries ({}), so its COM port is not "
                    "known; set METERLINK_COMn yourself instead of --port or --simulate",
                    target.library, meters::LibraryList()));
  }
  if (target.scenario) {
    s->simulator = StartFor(*s->meter, s->LibraryName(), *target.scenario);
    s->device = s->simulator->DevicePath();
    const std::string scenario = sim::ScenarioName(s->meter->simulator, *target.scenario);
    s->deviceSource = fmt::format("{} simulator, scenario {}", s->meter->simulator, scenario);
  } else if (target.port) {
    if (target.port->empty())
      throw HostError(kExitUsage, "--port needs a device, such as /dev/ttyUSB0");
    s->device = *target.port;
    s->deviceSource = target.portOrigin;
    CheckDevice(s->device);
  } else if (s->com != 0) {
    s->device = ComDevice(s->com, &s->deviceSource);
    CheckDevice(s->device, s->deviceSource == "default"
                               ? fmt::format("COM{} by default", s->com)
                               : fmt::format("COM{} by {}", s->com, s->deviceSource));
  }
  s->Load();
  if (!s->library->ok()) {
    if (s->library->failure() == Library::Failure::kMismatch) {
      if (keepRefused) return s;
      throw HostError(kExitRefused, "refusing the library: " + s->library->error());
    }
    throw HostError(kExitNoLibrary, "cannot load the library: " + s->library->error());
  }
  if (!s->library->pinned() && s->com != 0) {
    throw HostError(kExitNoLibrary, s->library->error());
  }
  s->AfterLoad();
  return s;
}

std::string DeviceTag(const std::string& device) {
  const fs::path path(device);
  std::string tag = path.filename().string();
  // "/dev/pts/3": the number alone says little.
  const bool number = !tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (number && path.has_parent_path()) tag = path.parent_path().filename().string() + tag;
  // Kept to what a CSV column, a metrics label and an MQTT topic all take.
  for (char& c : tag) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) == 0 && std::strchr("-_.:", c) == nullptr) c = '_';
  }
  return tag;
}

void CheckMeterName(const std::string& name) {
  constexpr std::size_t kLongest = 64;
  const bool fits =
      !name.empty() && name.size() <= kLongest && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::strchr("-_.@", c) != nullptr;
      });
  if (!fits) {
    throw HostError(kExitUsage,
                    fmt::format("'{}' cannot name a meter: use at most {} letters, digits and "
                                "- _ . @, as in left:tansy1=/dev/ttyUSB0",
                                name, kLongest));
  }
}

namespace {

// The device a target will use, as the user's mapping says before any
// session changes it; empty for a simulator or a library of unknown port.
std::string PlannedDevice(const Target& t, int com) {
  if (t.scenario && !t.port) return "";
  if (t.port) return *t.port;
  return com != 0 ? ComDevice(com) : "";
}

// The path with links and "." resolved, so that two names of one file
// compare equal; as given when that fails.
std::string CanonicalPath(const std::string& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(path, error);
  return error ? path : canonical.string();
}

} // namespace

namespace {

// Where a target's library will be and which device it will use, known
// before any library loads.
struct Plan {
  std::string file;
  std::string device;
};

// The plan of each target; refuses two targets on one device, and a library
// of unknown port given twice (nothing would tell its instances' ports apart).
std::vector<Plan> PlanSessions(const std::vector<Target>& targets) {
  if (targets.size() > static_cast<std::size_t>(kMaxPinned)) {
    throw HostError(kExitUsage, fmt::format("{} meters given; one run reads at most {}",
                                            targets.size(), kMaxPinned));
  }
  std::vector<Plan> plans;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& t = targets[i];
    const std::string path = ResolveLibrary(t.library).string();
    int com = 0;
    const bool known = MeterOfFile(path, &com) != nullptr;
    Plan plan{CanonicalPath(path), PlannedDevice(t, com)};
    for (std::size_t j = 0; j < plans.size(); ++j) {
      if (!known && plans[j].file == plan.file) {
        throw HostError(kExitUsage,
                        fmt::format("{} is given twice, and its COM port is not known, so each "
                                    "cannot have a device of its own",
                                    targets[j].library));
      }
      if (!plan.device.empty() && CanonicalPath(plans[j].device) == CanonicalPath(plan.device)) {
        throw HostError(
            kExitUsage,
            fmt::format("{} and {} would both use {}; two libraries cannot share one line: give "
                        "each its own device as LIB=DEVICE",
                        targets[j].library, t.library, plan.device));
      }
    }
    plans.push_back(plan);
  }
  return plans;
}

// Names the sessions: a library's name where it runs once, with its
// device's where more than once, the user's name where given. Refuses two
// meters of one name.
void NameSessions(const std::vector<std::unique_ptr<Session>>& sessions) {
  std::map<std::string, int> runs;
  for (const auto& s : sessions) ++runs[s->LibraryName()];
  for (const auto& s : sessions) {
    if (!s->name.empty()) continue;
    s->name = runs[s->LibraryName()] == 1 ? s->LibraryName()
                                          : s->LibraryName() + "@" + DeviceTag(s->device);
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (sessions[i]->name != sessions[j]->name) continue;
      throw HostError(
          kExitUsage,
          fmt::format("two meters would be named {} ({} on {}, {} on {}); give each "
                      "a name of its own as NAME:LIB=DEVICE, such as left:{}={}",
                      sessions[i]->name, sessions[j]->LibraryName(), ShowPath(sessions[j]->device),
                      sessions[i]->LibraryName(), ShowPath(sessions[i]->device),
                      sessions[i]->LibraryName(), ShowPath(sessions[i]->device)));
    }
  }
}

} // namespace

std::vector<std::unique_ptr<Session>> OpenSessions(const std::vector<Target>& targets,
                                                   bool keepRefused) {
  {
    // The time zone, from TZ, read once before any library runs: the local
    // times that the libraries and the command take later read no
    // environment then.
    const auto lock = environment::Lock();
    tzset();
  }
  PlanSessions(targets);
  std::vector<std::unique_ptr<Session>> sessions;
  for (const Target& t : targets) sessions.push_back(OpenSession(t, keepRefused));
  NameSessions(sessions);
  return sessions;
}

} // namespace ml::host
