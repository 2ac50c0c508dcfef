// meterlink: reads a serial multimeter through one of the driver libraries,
// as a data-acquisition host would.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <memory>
#include <string>
#include <thread>

#include "host/library.h"
#include "host/text.h"
#include "sim/simulator.h"

namespace {

namespace fs = std::filesystem;
using ml::host::AnsiToUtf8;

constexpr int kExitUsage = 2;
constexpr int kExitNoLibrary = 3;

fs::path ExecutableDirectory() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : self.parent_path();
}

// "tansy1" is looked up beside the command (the build tree) and in the
// install tree; anything with a slash or a ".so" is a path.
std::string ResolveLibrary(const std::string& name) {
  if (name.find('/') != std::string::npos || name.ends_with(".so")) return name;
  const fs::path here = ExecutableDirectory();
  for (const fs::path& candidate : {here / (name + ".so"), here / "../lib/meterlink" / (name + ".so")}) {
    if (fs::exists(candidate)) return candidate.string();
  }
  return (here / (name + ".so")).string();
}

int Fail(int code, const std::string& message) {
  fmt::print(stderr, "meterlink: {}\n", message);
  return code;
}

struct Session {
  std::unique_ptr<ml::sim::Simulator> simulator;
  std::unique_ptr<ml::host::Library> library;
};

// Starts the simulator when asked, points the library's port at it, then
// loads the library (which opens the port at load).
int OpenSession(const std::string& name, bool simulate, const std::string& scenario, Session& s) {
  const std::string path = ResolveLibrary(name);
  if (simulate) {
    const auto info = ml::host::IdentifyLibrary(path);
    if (!info) return Fail(kExitUsage, "--simulate needs one of the six libraries (tansy1 ... vireo2), not " + name);
    s.simulator = ml::sim::StartSimulator(info->meter, scenario);
    if (!s.simulator) return Fail(kExitUsage, "no scenario '" + scenario + "' for the " + info->meter + " simulator");
    setenv(fmt::format("METERLINK_COM{}", info->comPort).c_str(), s.simulator->DevicePath().c_str(), 1);
  }
  if (!fs::exists(path)) return Fail(kExitNoLibrary, "no library " + path + " (build it with 'make')");
  s.library = std::make_unique<ml::host::Library>(path);
  if (!s.library->ok()) return Fail(kExitNoLibrary, s.library->error());
  return 0;
}

int Read(const std::string& name, bool simulate, const std::string& scenario) {
  Session s;
  if (const int code = OpenSession(name, simulate, scenario, s); code != 0) return code;
  // The MY77 talks on its own, and only once the library has set the line at
  // load; its library keeps what has arrived. Give it time for a whole frame.
  const auto info = ml::host::IdentifyLibrary(ResolveLibrary(name));
  if (info && info->meter == "my77") std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ml::host::Functions& f = s.library->functions();
  fmt::print("TITRE   {}\n", AnsiToUtf8(f.Titre()));
  fmt::print("DETAIL  {}\n", AnsiToUtf8(f.Detail()));
  const int16_t ea = static_cast<int16_t>(f.EA(0));
  const double ead = f.EAD(0);
  const std::string name0 = AnsiToUtf8(f.NEA(0));
  fmt::print("EA(0)   {}\n", ea);
  fmt::print("EAD(0)  {}\n", ead);
  fmt::print("NEA(0)  \"{}\"\n", name0);
  return 0;
}

int Simulate(const std::string& meter, const std::string& scenario) {
  auto simulator = ml::sim::StartSimulator(meter, scenario);
  if (!simulator) return Fail(kExitUsage, "no simulator '" + meter + "' with scenario '" + scenario + "'");
  fmt::print("{}\n", simulator->DevicePath());
  std::fflush(stdout);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // Signals for `sim` are taken by sigwait; block them before any thread starts.
  CLI::App app{"Read a serial multimeter through a meterlink driver library."};
  app.require_subcommand(1);

  std::string library;
  std::string scenario;
  auto* read = app.add_subcommand("read", "Take one reading of channel 0");
  read->add_option("library", library, "Library name (tansy1 ... vireo2) or path")->required();
  auto* simulate = read->add_option("--simulate", scenario,
                                    "Serve the library's port from the built-in simulator")
                       ->expected(0, 1);

  std::string meter;
  std::string simScenario;
  auto* sim = app.add_subcommand("sim", "Run a meter simulator on a pseudo-terminal");
  sim->add_option("meter", meter, "m3850, my77 or tes2730")->required();
  sim->add_option("scenario", simScenario, "Scenario, such as volts or silent");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    if (*read) return Read(library, simulate->count() > 0, scenario);
    if (*sim) return Simulate(meter, simScenario);
  } catch (const std::exception& e) {
    return Fail(1, e.what());
  }
  return 0;
}
