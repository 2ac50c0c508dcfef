// meterlink: reads a serial multimeter through one of the driver libraries,
// as a data-acquisition host would. The command reaches a library only by
// loading it and binding its function directory.
#include <unistd.h>

#include <fmt/core.h>
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "host/acquire/library.h"
#include "host/acquire/session.h"
#include "host/cli/info.h"
#include "host/cli/log.h"
#include "host/cli/ports.h"
#include "host/cli/read.h"
#include "host/errors.h"
#include "host/interrupt.h"
#include "host/output/plot.h"
#include "sim/simulator.h"

#ifndef ML_VERSION
#define ML_VERSION "0.0.0"
#endif

namespace {

using namespace ml::host;

constexpr const char* kLibraryHelp =
    "Library: tansy1/tansy2 (Metex M-3850), sorel1/sorel2 (MY77), vireo1/vireo2 (TES2730) on "
    "COM1/COM2, found beside the command or in its install tree; or a path to a library file. "
    "Give one or more, each optionally as LIB=DEVICE (tansy1=/dev/ttyUSB0)";

constexpr const char* kMainFooter = R"(Examples:
  meterlink read tansy1 --port /dev/ttyUSB0     one reading of a Metex M-3850 on a USB adapter
  meterlink read vireo2 --simulate              the same against the built-in TES2730 simulator
  meterlink log sorel1 --interval 0.5 --count 20 --csv run.csv --plot run.svg
  meterlink log tansy1=/dev/ttyUSB0 vireo2=/dev/ttyUSB1 --interval 1 --csv run.csv
                                                two meters in one log, a row at each tick
  meterlink sim m3850 ramp                      a simulated meter for another program
  meterlink help log                            the options of one subcommand

Each library is built for one port, COM1 or COM2. COMn is /dev/ttyS(n-1) unless METERLINK_COMn
names another device; --port (one library) or LIB=DEVICE sets it for one run. Two libraries of
one COM port work together when each has its own device.

Exit codes: 0 done (a meter that does not answer is not an error), 1 unexpected failure,
2 bad command line, 3 library missing or not loadable, 4 library refused (its function directory
differs), 5 no such device, 6 device in use, 7 device not usable (permission, not a serial
device), 8 output (a file or standard output) not writable, 130 a second Ctrl-C during log.)";

constexpr const char* kReadingNotes =
    R"(Values: EADn is the double form of analog input n (base units on the Metex M-3850 and the
MY77), EAn the integer form, for 16-bit card hosts; the double channels are read unless
--channel says otherwise (--channel all: both forms). A value the library reports as not
available (-777), or as no reading (777 from a TES2730 library), is shown as such, never as a
measurement; "invalid" is a value that is not a number, "no device" a device that went away.
A Metex M-3850 that does not answer reads 0 with a blank name: the library cannot tell it from
a reading of 0. A meter that never answered is said on standard error at the end.
Each value is a separate exchange with the meter, so on the TES2730 the channels of one reading
may come from successive acquisitions.)";

// The SCENARIO of --simulate=SCENARIO; one subcommand runs at a time.
std::string gScenario;

struct LibraryOptions {
  std::vector<std::string> libraries;
  Target target;
  CLI::Option* simulate = nullptr;
  CLI::Option* port = nullptr;
  bool simulateFlag = false;
  bool raw = false;
  std::vector<std::string> channels;
};

void AddLibraryOptions(CLI::App* command, LibraryOptions& o, bool channels) {
  command->add_option("library", o.libraries, kLibraryHelp)->required()->type_name("LIB[=DEVICE]");
  o.port = command
               ->add_option("--port", o.target.port,
                            "Serial device for the library's COM port, e.g. /dev/ttyUSB0 (one "
                            "library; with several, write LIB=DEVICE)")
               ->type_name("DEVICE");
  // --simulate=SCENARIO is taken apart before parsing (see main), so that
  // the help shows a plain flag and "--simulate tansy1" never eats the library.
  o.simulate = command
                   ->add_flag("--simulate", o.simulateFlag,
                              "Serve the port from the built-in simulator of the library's "
                              "meter (of each library that names no device); --simulate=SCENARIO "
                              "picks a scenario (meterlink sim --list)")
                   ->type_name("[=SCENARIO]");
  o.port->excludes(o.simulate);
  o.simulate->excludes(o.port);
  command->add_flag("--raw", o.raw,
                    "Show the library's texts as they are: blanks kept, bytes other than "
                    "printable ASCII as \\xHH (default: Windows-1252 converted to UTF-8, trimmed)");
  if (channels) {
    command
        ->add_option("--channel", o.channels,
                     "These channels, e.g. EAD0 or EAD0,EA1 of each library; 'all' for every "
                     "channel found (default: the double channels EAD0 ...)")
        ->delimiter(',')
        ->type_name("LIST");
  }
}

// The libraries of the command line, each with its device: LIB=DEVICE,
// --port for a single library, or a simulator for each naming none.
std::vector<Target> TargetsOf(const LibraryOptions& o, const std::string& subcommand) {
  if (o.target.port && o.libraries.size() > 1) {
    throw HostError(kExitUsage,
                    fmt::format("--port names the device of a single library; with several, give "
                                "each its device as LIB=DEVICE: meterlink {} tansy1=/dev/ttyUSB0 "
                                "vireo2=/dev/ttyUSB1",
                                subcommand));
  }
  std::vector<Target> targets;
  for (const std::string& text : o.libraries) {
    Target t;
    t.library = text;
    const std::size_t equals = text.find('=');
    // A library file whose name holds '=' is still a library.
    if (equals != std::string::npos && !std::filesystem::exists(text)) {
      t.library = text.substr(0, equals);
      t.port = text.substr(equals + 1);
      t.portOrigin = "the command line";
      if (t.library.empty() || t.port->empty()) {
        throw HostError(kExitUsage, fmt::format("'{}': write LIB=DEVICE, such as "
                                                "tansy1=/dev/ttyUSB0",
                                                text));
      }
      if (o.target.port) {
        throw HostError(kExitUsage, fmt::format("{} names its device twice: as {} and by --port",
                                                t.library, *t.port));
      }
    } else if (o.target.port) {
      t.port = o.target.port;
    }
    if (o.simulate->count() > 0 && !t.port) t.scenario = gScenario;
    targets.push_back(t);
  }
  return targets;
}

std::vector<Session*> Pointers(const std::vector<std::unique_ptr<Session>>& sessions) {
  std::vector<Session*> out;
  for (const auto& s : sessions) out.push_back(s.get());
  return out;
}

// No interval or duration the command can keep is longer than this.
constexpr double kMaxSeconds = 1e9;

double ParseSeconds(const std::string& text, const char* option, bool allowZero) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  const bool number = !text.empty() && end != nullptr && *end == '\0' && !std::isnan(value);
  if (number && value > kMaxSeconds) {
    throw HostError(kExitUsage, fmt::format("{}: '{}' is too large; at most {:.0f} seconds", option,
                                            text, kMaxSeconds));
  }
  if (!number || value < 0 || (!allowZero && value == 0)) {
    throw HostError(kExitUsage, fmt::format("{}: '{}' is not a {}number of seconds; write for "
                                            "example {} 0.5",
                                            option, text, allowZero ? "" : "positive ", option));
  }
  return value;
}

long long ParseCount(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  const bool number = !text.empty() && *end == '\0';
  if (number && errno == ERANGE && value > 0) {
    throw HostError(kExitUsage, fmt::format("--count: '{}' is too large; at most {}", text,
                                            std::numeric_limits<long long>::max()));
  }
  if (!number || errno != 0 || value < 1) {
    throw HostError(kExitUsage, fmt::format("--count: '{}' is not a whole number of readings, 1 or "
                                            "more; write for example --count 10",
                                            text));
  }
  return value;
}

// The number of single-character edits between two words.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The word nearest to `word`, when it is near enough to be a slip.
std::string Nearest(const std::string& word, const std::vector<std::string>& words) {
  std::string best;
  std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
  for (const std::string& w : words) {
    const std::size_t d = Distance(word, w);
    if (d < bestDistance) {
      best = w;
      bestDistance = d;
    }
  }
  return best;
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
    for (const std::string& m : meters) {
      if (!meter.empty() && m != meter) continue;
      fmt::print("{:<8} {}\n", m, join(ml::sim::Scenarios(m)));
    }
    if (!meter.empty() && ml::sim::Scenarios(meter).empty()) {
      throw HostError(kExitUsage,
                      fmt::format("sim: no simulator '{}'; there are {}", meter, join(meters)));
    }
    return kExitOk;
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

// The subcommand the command line names, for the hint after a parse error.
std::string SubcommandIn(int argc, char** argv, CLI::App& app) {
  for (int i = 1; i < argc; ++i) {
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->get_name() == argv[i]) return sub->get_name();
    }
  }
  return "";
}

// A subcommand or option the command does not have, named with the one
// nearest to it; empty when every word is known.
std::string UnknownWord(const std::vector<std::string>& argv, CLI::App& app) {
  std::vector<std::string> subcommands;
  for (const CLI::App* sub : app.get_subcommands({})) subcommands.push_back(sub->get_name());
  CLI::App* command = nullptr;
  std::size_t i = 1;
  for (; i < argv.size() && argv[i].starts_with("-"); ++i) {
    const std::vector<std::string> names = {"--help", "--version", "-h"};
    if (std::find(names.begin(), names.end(), argv[i]) != names.end()) continue;
    const std::string near = Nearest(argv[i], names);
    return near.empty() ? fmt::format("unknown option '{}'; see 'meterlink help'", argv[i])
                        : fmt::format("unknown option '{}'; did you mean '{}'?", argv[i], near);
  }
  if (i == argv.size()) return "";
  for (CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == argv[i]) command = sub;
  }
  if (command == nullptr) {
    const std::string near = Nearest(argv[i], subcommands);
    return near.empty() ? fmt::format("unknown subcommand '{}'; see 'meterlink help'", argv[i])
                        : fmt::format("unknown subcommand '{}'; did you mean '{}'?", argv[i], near);
  }
  std::vector<std::string> names = {"--help"};
  for (const CLI::Option* option : command->get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  for (++i; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--") break;
    // "--simulate volts" reads as a library named volts.
    if (arg == "--simulate" && i + 1 < argv.size() && !argv[i + 1].starts_with("-") &&
        !IdentifyLibrary(argv[i + 1].substr(0, argv[i + 1].find('='))) &&
        !std::filesystem::exists(argv[i + 1])) {
      return fmt::format("--simulate takes its scenario after an equals sign: --simulate={}",
                         argv[i + 1]);
    }
    const std::string name = arg.substr(0, arg.find('='));
    if (!arg.starts_with("--") || std::find(names.begin(), names.end(), name) != names.end()) {
      const CLI::Option* option = command->get_option_no_throw(name);
      // The value after an option is not an option, even as "-1".
      if (option != nullptr && option->get_expected_min() > 0 && name == arg) ++i;
      continue;
    }
    const std::string near = Nearest(name, names);
    return near.empty() ? fmt::format("unknown option '{}' of {}; see 'meterlink help {}'", name,
                                      command->get_name(), command->get_name())
                        : fmt::format("unknown option '{}' of {}; did you mean '{}'?", name,
                                      command->get_name(), near);
  }
  return "";
}

int ParseFailure(const CLI::ParseError& e, int argc, char** argv, CLI::App& app) {
  std::string message = e.what();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--simulate" && argv[i + 1][0] != '-' &&
        message.find(argv[i + 1]) != std::string::npos) {
      message = fmt::format("--simulate takes its scenario after an equals sign: --simulate={}",
                            argv[i + 1]);
    }
  }
  const std::string sub = SubcommandIn(argc, argv, app);
  ReportError(fmt::format("{}; see 'meterlink help{}'", message, sub.empty() ? "" : " " + sub));
  return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "meterlink: read a serial multimeter through one of its driver libraries, log it, "
      "plot it, or simulate it."};
  app.name("meterlink");
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("meterlink ") + ML_VERSION);
  app.footer(kMainFooter);

  LibraryOptions infoOptions;
  auto* info = app.add_subcommand("info",
                                  "Describe a library: texts, port, line, function "
                                  "directory and the channels the meter offers now");
  AddLibraryOptions(info, infoOptions, false);

  LibraryOptions readOptions;
  bool json = false;
  auto* read = app.add_subcommand(
      "read", "Take one reading of each library's channels and show it as a table");
  AddLibraryOptions(read, readOptions, true);
  read->add_flag("--json", json,
                 "Print one JSON object instead of the table (an array of them for several "
                 "libraries)");
  read->footer(kReadingNotes);

  LibraryOptions logOptions;
  std::string interval = "1";
  std::string count;
  std::string duration;
  LogOptions log;
  std::string csv;
  std::string plot;
  std::string namesEvery = "2";
  auto* logCommand = app.add_subcommand(
      "log", "Take readings at an interval, for a count, a duration or until Ctrl-C");
  AddLibraryOptions(logCommand, logOptions, true);
  logCommand
      ->add_option("--interval", interval,
                   "Seconds between readings, decimals allowed (default 1); 0: as fast as the "
                   "meters answer, and once per frame of its stream for a library that never "
                   "waits (MY77: about 0.12 s)")
      ->type_name("SECONDS");
  auto* namesOption =
      logCommand
          ->add_option("--names-every", namesEvery,
                       "Seconds between readings of a name that costs an exchange with the "
                       "meter (default 2; 0: before every value); names that cost nothing are "
                       "read every row")
          ->type_name("SECONDS");
  auto* countOption =
      logCommand->add_option("--count", count, "Stop after N readings")->type_name("N");
  auto* durationOption =
      logCommand->add_option("--duration", duration, "Stop after SECONDS (no reading starts later)")
          ->type_name("SECONDS");
  auto* csvOption =
      logCommand
          ->add_option(
              "--csv", csv,
              "Write the readings as CSV to FILE ('-': standard output); without it, CSV goes to "
              "standard output when that is not a terminal")
          ->type_name("FILE");
  auto* plotOption =
      logCommand
          ->add_option("--plot", plot,
                       "Write a chart of every channel of every library to FILE.svg when the log "
                       "ends")
          ->type_name("FILE.svg");
  logCommand->footer(
      std::string(
          R"(On a terminal a live line shows the latest value, its unit, the count, the elapsed time, the
interval kept when the readings stretch it and, when the end is known, a progress bar.
CSV columns: time (ISO 8601, local, milliseconds and UTC offset), seconds since the start, then
per channel its value, name and status ("ok", "not available", "no reading", "invalid", "no
device"); a value without status ok is left empty. With several libraries the columns are per
library and channel ("tansy1 EAD0", "tansy1 EAD0 name", "tansy1 EAD0 status" ...): every library
is read at each tick at the same time, and a row is written when all have answered, so the
slowest sets the pace; standard error says at the end when the readings could not keep up with
--interval. Each name is read at the start and then at most every --names-every seconds when it
costs an exchange (every name of the Metex M-3850, channel 0's of the TES2730); a row carries
the latest name read. Ctrl-C ends the log after the reading in progress, with every reading in
the file and the libraries unloaded; a second Ctrl-C ends it at once. A hang-up or SIGTERM ends
it as the first Ctrl-C does.

)") + kReadingNotes);

  std::string meter;
  std::string scenario;
  bool list = false;
  auto* sim = app.add_subcommand("sim", "Run a meter simulator on a pseudo-terminal until stopped");
  sim->add_option(
      "meter", meter, "The meter: " + [] {
        std::string names;
        for (const std::string& m : ml::sim::Meters()) names += (names.empty() ? "" : ", ") + m;
        return names;
      }());
  sim->add_option("scenario", scenario, "The scenario (default: the meter's first)");
  sim->add_flag("--list", list, "List the meters and their scenarios");
  sim->footer(
      "Prints the device path on the first line of standard output, then serves the "
      "meter until Ctrl-C. Give the path to --port of another meterlink, or to any program.");

  bool all = false;
  auto* ports = app.add_subcommand("ports", "List the serial devices and the COM port each one is");
  ports->add_flag("--all", all, "Also list /dev/ttyS* names with no UART behind them");

  std::string topic;
  auto* help = app.add_subcommand("help", "Show the help of a subcommand, or this overview");
  help->add_option("subcommand", topic, "info, read, log, sim, ports");

  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) {
    std::string arg = argv[i];
    if (arg.starts_with("--simulate=")) {
      gScenario = arg.substr(std::string("--simulate=").size());
      arg = "--simulate";
    }
    args.push_back(arg); // CLI11 takes them last first
  }
  const std::string unknown = UnknownWord(std::vector<std::string>(argv, argv + argc), app);
  if (!unknown.empty()) {
    ReportError(unknown);
    return kExitUsage;
  }
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    return FinishStandardOutput(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return FinishStandardOutput(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return FinishStandardOutput(app.exit(e));
  } catch (const CLI::ParseError& e) {
    return ParseFailure(e, argc, argv, app);
  }

  try {
    if (*help) {
      if (topic.empty()) {
        // app.help() would show the help of the subcommand parsed: "help".
        fmt::print("{}",
                   app.get_formatter()->make_help(&app, "meterlink", CLI::AppFormatMode::Normal));
        return FinishStandardOutput(kExitOk);
      }
      for (CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == topic && sub != help) {
          fmt::print("{}", sub->help("meterlink"));
          return FinishStandardOutput(kExitOk);
        }
      }
      throw HostError(kExitUsage,
                      fmt::format("help: no subcommand '{}'; there are info, read, log, "
                                  "sim, ports",
                                  topic));
    }
    if (*ports) return FinishStandardOutput(RunPorts(all));
    if (*sim) return Simulate(meter, scenario, list);
    if (*info) {
      auto sessions = OpenSessions(TargetsOf(infoOptions, "info"), true);
      for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (i > 0) fmt::print("\n");
        RunInfo(*sessions[i], infoOptions.raw);
      }
      return FinishStandardOutput(kExitOk);
    }
    if (*read) {
      const auto targets = TargetsOf(readOptions, "read");
      auto sessions = OpenSessions(targets);
      return FinishStandardOutput(
          RunRead(Pointers(sessions), readOptions.channels, json, readOptions.raw));
    }
    if (*logCommand) {
      log.interval = ParseSeconds(interval, "--interval", true);
      if (*countOption) log.count = ParseCount(count);
      if (*durationOption) log.duration = ParseSeconds(duration, "--duration", true);
      if (*namesOption) log.namesEvery = ParseSeconds(namesEvery, "--names-every", true);
      if (*csvOption) log.csv = csv;
      if (*plotOption) log.plot = plot;
      log.channels = logOptions.channels;
      log.raw = logOptions.raw;
      // Ctrl-C must reach this thread's loop, not a simulator's thread.
      const auto targets = TargetsOf(logOptions, "log");
      if (log.plot) CheckPlotPath(*log.plot); // before a simulator or library starts
      interrupt::Install();
      interrupt::Watch();
      auto sessions = OpenSessions(targets);
      return FinishStandardOutput(RunLog(Pointers(sessions), log));
    }
  } catch (const std::exception& e) {
    return ReportFailure(e);
  }
  return kExitOk;
}
