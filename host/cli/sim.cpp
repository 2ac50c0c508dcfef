// `meterlink sim`: a meter simulator on a pseudo-terminal, for another
// program, until stopped.
#include <unistd.h>

#include <cstdio>

#include <fmt/core.h>

#include "host/cli/subcommand.h"
#include "host/errors.h"
#include "host/interrupt.h"
#include "sim/simulator.h"

namespace ml::host {
namespace {

int Simulate(const std::string& meter, const std::string& scenario, bool list) {
  const std::vector<std::string> meters = ml::sim::Meters();
  const auto join = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
  };
  if (list || meter.empty()) {
    if (meter.empty() && !list) {
      throw HostError(kExitUsage, "sim: name a meter (" + join(meters) + "), or give --list");
    }
    // A line per scenario, the meter's default first.
    for (const std::string& m : meters) {
      if (!meter.empty() && m != meter) continue;
      for (const std::string& s : ml::sim::Scenarios(m)) {
        fmt::print("{:<8} {:<12} {}\n", m, s, ml::sim::About(m, s));
      }
    }
    if (!meter.empty() && ml::sim::Scenarios(meter).empty()) {
      throw HostError(kExitUsage,
                      fmt::format("sim: no simulator '{}'; there are {}", meter, join(meters)));
    }
    return FinishStandardOutput(kExitOk);
  }
  if (ml::sim::Scenarios(meter).empty()) {
    throw HostError(kExitUsage,
                    fmt::format("sim: no simulator '{}'; there are {}", meter, join(meters)));
  }
  interrupt::Install();
  auto simulator = ml::sim::StartSimulator(meter, scenario);
  if (!simulator) {
    throw HostError(kExitUsage, fmt::format("sim: the {} simulator has no scenario '{}'; it has {}",
                                            meter, scenario, join(ml::sim::Scenarios(meter))));
  }
  // The device path comes first and alone on its line, for scripts.
  fmt::print("{}\n", simulator->DevicePath());
  std::fflush(stdout);
  if (isatty(STDERR_FILENO)) {
    WriteStandardError(fmt::format(
        "{} simulator, scenario {}; point a library at it with --port {}; Ctrl-C stops\n", meter,
        scenario.empty() ? ml::sim::Scenarios(meter).front() : scenario, simulator->DevicePath()));
  }
  interrupt::WaitForSignal();
  return kExitOk;
}

class Sim : public Subcommand {
public:
  CLI::App* Add(CLI::App& app) override {
    auto* sim =
        app.add_subcommand("sim", "Run a meter simulator on a pseudo-terminal until stopped");
    sim->add_option(
        "meter", meter_, "The meter: " + [] {
          std::string names;
          for (const std::string& m : ml::sim::Meters()) names += (names.empty() ? "" : ", ") + m;
          return names;
        }());
    sim->add_option("scenario", scenario_, "The scenario (default: the meter's first)");
    sim->add_flag("--list", list_, "List the meters and their scenarios, a line each");
    sim->footer(
        "Prints the device path on the first line of standard output, then serves the "
        "meter until Ctrl-C. Give the path to --port of another meterlink, or to any program.");
    return sim;
  }

  int Run() override { return Simulate(meter_, scenario_, list_); }

private:
  std::string meter_;
  std::string scenario_;
  bool list_ = false;
};

} // namespace

std::unique_ptr<Subcommand> SimSubcommand() { return std::make_unique<Sim>(); }

} // namespace ml::host
