// `meterlink sim`: a meter simulator on a pseudo-terminal, for another
// program, until stopped.
#include <unistd.h>

#include <cstdio>

#include <fmt/core.h>

#include "host/acquire/session.h"
#include "host/cli/subcommand.h"
#include "host/errors.h"
#include "host/interrupt.h"
#include "host/nearest.h"
#include "meters/meters.h"
#include "sim/simulator.h"

namespace ml::host {
namespace {

HostError NoSimulator(const std::string& meter, const std::vector<std::string>& meters) {
  std::string names;
  for (const std::string& m : meters) names += (names.empty() ? "" : ", ") + m;
  return HostError(kExitUsage, fmt::format("sim: no simulator '{}'{}", meter,
                                           DidYouMean(meter, meters, "; there are " + names)));
}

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
    if (!meter.empty() && ml::sim::Scenarios(meter).empty()) throw NoSimulator(meter, meters);
    return FinishStandardOutput(kExitOk);
  }
  if (ml::sim::Scenarios(meter).empty()) throw NoSimulator(meter, meters);
  interrupt::Install();
  auto simulator = ml::sim::StartSimulator(meter, scenario);
  if (!simulator) throw HostError(kExitUsage, "sim: " + NoScenario(meter, scenario));
  // The device path comes first and alone on its line, for scripts.
  fmt::print("{}\n", simulator->DevicePath());
  std::fflush(stdout);
  if (isatty(STDERR_FILENO)) {
    const std::string shown = ml::sim::ScenarioName(meter, scenario);
    const meters::Meter* facts = meters::BySimulator(meter);
    const auto libraries = meters::LibraryNames(*facts);
    WriteStandardError(fmt::format(
        "{} simulator ({}), scenario {}: {}\nread it with: meterlink read {} --port {} (or {}, "
        "the same meter on COM2)\nCtrl-C stops\n",
        meter, facts->model, shown, ml::sim::About(meter, shown), libraries[0],
        simulator->DevicePath(), libraries[1]));
  }
  interrupt::WaitForSignal();
  return kExitOk;
}

// Add binds the fields to the options, parsing fills them, and Run reads them, so the object has
// to outlive the parse.
class Sim : public Subcommand {
public:
  CLI::App* Add(CLI::App& app) override {
    auto* sim =
        app.add_subcommand("sim", "Run a meter simulator on a pseudo-terminal until stopped");
    std::string meters;
    std::string readers;
    for (const meters::Meter& m : meters::All()) {
      const auto libraries = meters::LibraryNames(m);
      meters += (meters.empty() ? "" : ", ") + std::string(m.simulator);
      readers += fmt::format("  {:<8} {}, read by {} (COM1) and {} (COM2)\n", m.simulator, m.model,
                             libraries[0], libraries[1]);
    }
    // Neither positional is marked required: a missing meter arrives as an empty string, and
    // Simulate answers it with the list of names.
    sim->add_option("meter", meter_, "The meter: " + meters);
    sim->add_option("scenario", scenario_, "The scenario (default: the meter's first)");
    sim->add_flag("--list", list_,
                  "List the scenarios, a line each: meter, scenario, what it shows");
    sim->footer(
        "Examples:\n"
        "  meterlink sim m3850 ramp                      a Metex M-3850 whose reading "
        "climbs\n"
        "  meterlink sim --list                          every scenario of every meter\n"
        "  meterlink sim tes2730 --list                  the scenarios of one meter\n\n"
        "The meters and the libraries that read them:\n" +
        readers +
        "\nPrints the device path on the first line of standard output, then serves the "
        "meter until Ctrl-C;\non a terminal, standard error says the library to read it "
        "with. Give the path to --port of\nanother meterlink, or to any program.\n\n"
        "Exit codes: 0 done, 2 no such meter or scenario, 8 standard output not "
        "writable.");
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
