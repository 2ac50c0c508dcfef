// meterlink: reads a serial multimeter through one of the driver libraries,
// as a data-acquisition host would. The command reaches a library only by
// loading it and binding its function directory.
#include <unistd.h>

#include <fmt/core.h>
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/interrupt.h"
#include "host/log.h"
#include "host/ports.h"
#include "host/report.h"
#include "host/session.h"
#include "sim/simulator.h"

#ifndef ML_VERSION
// Used when the build does not define the version.
#define ML_VERSION "0.0.0"
#endif

namespace {

using namespace ml::host;

constexpr const char* kLibraryHelp =
    "Library: tansy1/tansy2 (Metex M-3850), sorel1/sorel2 (MY77), vireo1/vireo2 (TES2730) on "
    "COM1/COM2, found beside the command or in its install tree; or a path to a library file";

// The exit codes here are plain text that nothing ties to the kExit constants; change both
// together.
constexpr const char* kMainFooter = R"(Examples:
  meterlink read tansy1 --port /dev/ttyUSB0     one reading of a Metex M-3850 on a USB adapter
  meterlink read vireo2 --simulate              the same against the built-in TES2730 simulator
  meterlink log sorel1 --interval 0.5 --count 20 --csv run.csv --plot run.svg
  meterlink sim m3850 ramp                      a simulated meter for another program
  meterlink help log                            the options of one subcommand

Each library is built for one port, COM1 or COM2. COMn is /dev/ttyS(n-1) unless METERLINK_COMn
names another device; --port sets it for one run.

Exit codes: 0 done (a meter that does not answer is not an error), 1 unexpected failure,
2 bad command line, 3 library missing or not loadable, 4 library refused (its function directory
differs), 5 no such device, 6 device in use, 7 device not usable (permission, not a serial
device), 8 output file not writable, 130 a second Ctrl-C during log.)";

// Shared by the footers of read and log, so it has to hold for both.
constexpr const char* kReadingNotes =
    R"(Values: EADn is the double form of analog input n (base units on the Metex M-3850 and the
MY77), EAn the integer form. A value the library reports as not available (-777), or as no
reading (777 from a TES2730 library), is shown as such, never as a measurement. A Metex M-3850
that does not answer reads 0 with its last name: the library cannot tell it from a reading of 0.
Each value is a separate exchange with the meter, so on the TES2730 the channels of one reading
may come from successive acquisitions.)";

// The SCENARIO of --simulate=SCENARIO; one subcommand runs at a time.
std::string gScenario;

// What info, read and log have in common. CLI11 keeps references to these fields and fills them
// during parsing, so each object must outlive the parse; that is why they are locals of main and
// not of AddLibraryOptions.
struct LibraryOptions {
  Target target;
  // The App owns both options; the pointers serve to link them and to ask later whether --simulate
  // was given.
  CLI::Option* simulate = nullptr;
  CLI::Option* port = nullptr;
  bool simulateFlag = false;
  bool raw = false;
  std::vector<std::string> channels;
};

// With channels false, as for info, the command has no --channel and o.channels stays empty.
void AddLibraryOptions(CLI::App* command, LibraryOptions& o, bool channels) {
  command->add_option("library", o.target.library, kLibraryHelp)->required();
  o.port = command
               ->add_option("--port", o.target.port,
                            "Serial device for the library's COM port, e.g. /dev/ttyUSB0")
               ->type_name("DEVICE");
  // --simulate=SCENARIO is taken apart before parsing (see main), so that
  // the help shows a plain flag and "--simulate tansy1" never eats the library.
  o.simulate = command
                   ->add_flag("--simulate", o.simulateFlag,
                              "Serve the port from the built-in simulator of the library's "
                              "meter; --simulate=SCENARIO picks a scenario (meterlink sim --list)")
                   ->type_name("[=SCENARIO]");
  // The port is served either by a real device or by the simulator, so giving both is a parse
  // error in whichever order they come.
  o.port->excludes(o.simulate);
  o.simulate->excludes(o.port);
  command->add_flag("--raw", o.raw,
                    "Show the library's texts as they are: blanks kept, bytes other than "
                    "printable ASCII as \\xHH (default: Windows-1252 converted to UTF-8, trimmed)");
  if (channels) {
    // The delimiter splits "EAD0,EA1" into two entries; ChooseChannels checks later whether they
    // exist.
    command
        ->add_option("--channel", o.channels,
                     "Only these channels, e.g. EAD0 or EAD0,EA1 (default: every channel found)")
        ->delimiter(',')
        ->type_name("LIST");
  }
}

// Works on a copy and sets the scenario only when --simulate was given. The text comes from
// gScenario because the parser sees nothing but the bare flag.
Target TargetOf(LibraryOptions& o) {
  Target t = o.target;
  if (o.simulate->count() > 0) t.scenario = gScenario;
  return t;
}

// Accepts a number only if it uses up the whole text, so "0.5s" is refused, as are negative
// values, "inf" and "nan". allowZero decides about 0 and also changes the wording of the message.
double ParseSeconds(const std::string& text, const char* option, bool allowZero) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The upper limit also keeps the interval within a clock that counts nanoseconds in 64 bits: 1e9
  // s is 1e18 ns, below the maximum of about 9.2e18.
  if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(value) || value < 0 ||
      (!allowZero && value == 0) || value > 1e9) {
    throw HostError(kExitUsage, fmt::format("{}: '{}' is not a {}number of seconds; write for "
                                            "example {} 0.5",
                                            option, text, allowZero ? "" : "positive ", option));
  }
  return value;
}

long long ParseCount(const std::string& text) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would make a
  // good count look wrong.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // Parsing stops at the first character that is not a digit: "1e3" leaves "e3" and is refused
  // instead of being read as 1.
  if (text.empty() || *end != '\0' || errno != 0 || value < 1) {
    throw HostError(kExitUsage, fmt::format("--count: '{}' is not a whole number of readings, 1 or "
                                            "more; write for example --count 10",
                                            text));
  }
  return value;
}

// Either lists the meters with their scenarios or runs one simulator until a signal comes. The
// listing starts no simulator and touches no signals.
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
      // With --list and a meter, only that meter's line is printed.
      if (!meter.empty() && m != meter) continue;
      fmt::print("{:<8} {}\n", m, join(ml::sim::Scenarios(m)));
    }
    // For an unknown meter the loop above printed nothing, so the error is the only output.
    if (!meter.empty() && ml::sim::Scenarios(meter).empty()) {
      throw HostError(kExitUsage,
                      fmt::format("sim: no simulator '{}'; there are {}", meter, join(meters)));
    }
    return kExitOk;
  }
  // The meter is checked first, so that a null result from StartSimulator can be reported as an
  // unknown scenario.
  if (ml::sim::Scenarios(meter).empty()) {
    throw HostError(kExitUsage,
                    fmt::format("sim: no simulator '{}'; there are {}", meter, join(meters)));
  }
  // Must come before StartSimulator, because the signals have to be blocked before another thread
  // starts. Watch is not called here: WaitForSignal takes the signal itself.
  interrupt::Install();
  auto simulator = ml::sim::StartSimulator(meter, scenario);
  if (!simulator) {
    throw HostError(kExitUsage, fmt::format("sim: the {} simulator has no scenario '{}'; it has {}",
                                            meter, scenario, join(ml::sim::Scenarios(meter))));
  }
  // The device path comes first and alone on its line, for scripts.
  fmt::print("{}\n", simulator->DevicePath());
  // Into a pipe, standard output is buffered in blocks; without the flush a script would not see
  // the path while the simulator runs.
  std::fflush(stdout);
  if (isatty(STDERR_FILENO)) {
    WriteStandardError(fmt::format(
        "{} simulator, scenario {}; point a library at it with --port {}; Ctrl-C stops\n", meter,
        scenario.empty() ? ml::sim::Scenarios(meter).front() : scenario, simulator->DevicePath()));
  }
  // The simulator is a local object and serves the meter while this call blocks; it is destroyed
  // on return.
  interrupt::WaitForSignal();
  return kExitOk;
}

// The subcommand the command line names, for the hint after a parse error.
std::string SubcommandIn(int argc, char** argv, CLI::App& app) {
  for (int i = 1; i < argc; ++i) {
    // The empty filter makes CLI11 return all subcommands; without an argument it would return
    // only those already parsed, which is no help after a parse error.
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->get_name() == argv[i]) return sub->get_name();
    }
  }
  return "";
}

// Turns a parse error into one line with a hint at the right help page. It searches the original
// argv, since main has already rewritten the arguments it gave to the parser.
int ParseFailure(const CLI::ParseError& e, int argc, char** argv, CLI::App& app) {
  std::string message = e.what();
  for (int i = 1; i + 1 < argc; ++i) {
    // Catches a scenario written after a space. In "read tansy1 --simulate ramp" the word ramp is
    // left over and the parser's message names it, so the message is replaced by one that shows
    // --simulate=ramp.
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

// Declares the options, parses, then runs the one subcommand chosen. Parse errors and errors from
// the commands have separate try blocks, because only the former get the hint from ParseFailure.
int main(int argc, char** argv) {
  CLI::App app{
      "meterlink: read a serial multimeter through one of its driver libraries, log it, "
      "plot it, or simulate it."};
  app.name("meterlink");
  // Exactly one subcommand is required, so a command line without one is a parse error.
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
  auto* read =
      app.add_subcommand("read", "Take one reading of every channel and show it as a table");
  AddLibraryOptions(read, readOptions, true);
  read->add_flag("--json", json, "Print one JSON object instead of the table");
  read->footer(kReadingNotes);

  LibraryOptions logOptions;
  // Interval, count and duration are taken as text and converted only when log runs, so that a bad
  // value gets the message of ParseSeconds or ParseCount instead of the parser's own.
  std::string interval = "1";
  std::string count;
  std::string duration;
  LogOptions log;
  std::string csv;
  std::string plot;
  auto* logCommand = app.add_subcommand(
      "log", "Take readings at an interval, for a count, a duration or until Ctrl-C");
  AddLibraryOptions(logCommand, logOptions, true);
  logCommand
      ->add_option("--interval", interval, "Seconds between readings, decimals allowed (default 1)")
      ->type_name("SECONDS");
  // The option pointers are kept because an optional field of LogOptions may be set only if its
  // option was given; the text alone would not tell.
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
                       "Write a line chart of the first channel to FILE.svg when the log ends")
          ->type_name("FILE.svg");
  logCommand->footer(
      std::string(
          R"(On a terminal a live line shows the latest value, its unit, the count, the elapsed time and,
when the end is known, a progress bar. CSV columns: time (ISO 8601, local, milliseconds and UTC
offset), seconds since the start, then per channel its value, name and status ("ok", "not
available", "no reading", "no device"); a value without status ok is left empty. A device that
goes away (unplugged, or its line hung up) gives "no device" rows, said once on standard error,
until it is back; then the library is loaded again if it keeps its port open. Ctrl-C ends the log
after the reading in progress, with every reading in the file and the library unloaded; a second
Ctrl-C ends it at once.

)") + kReadingNotes);

  std::string meter;
  std::string scenario;
  bool list = false;
  auto* sim = app.add_subcommand("sim", "Run a meter simulator on a pseudo-terminal until stopped");
  // The names come from the simulators themselves, so a new meter appears in the help without a
  // change here.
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
  auto* help = app.add_subcommand("help", "Show the help of a subcommand");
  help->add_option("subcommand", topic, "info, read, log, sim, ports");

  std::vector<std::string> args;
  // Goes backwards because the parser takes its arguments from the end of the vector. "read tansy1
  // --simulate=ramp" becomes {"--simulate", "tansy1", "read"} with ramp in gScenario. The program
  // name in argv[0] is left out.
  for (int i = argc - 1; i >= 1; --i) {
    std::string arg = argv[i];
    if (arg.starts_with("--simulate=")) {
      // As the loop runs from right to left, the leftmost of several scenarios is the one that
      // stays.
      gScenario = arg.substr(std::string("--simulate=").size());
      arg = "--simulate";
    }
    args.push_back(arg); // CLI11 takes them last first
  }
  // The calls for help and version derive from ParseError in CLI11, so they must be caught before
  // it; otherwise --help would be reported as a mistake. For them app.exit prints the text and
  // gives the exit code.
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return ParseFailure(e, argc, argv, app);
  }

  try {
    if (*help) {
      if (topic.empty()) {
        fmt::print("{}", app.help());
        return FinishStandardOutput(kExitOk);
      }
      for (CLI::App* sub : app.get_subcommands({})) {
        // Leaves out help itself, so "help help" ends in the error below, whose list does not name
        // it either.
        if (sub->get_name() == topic && sub != help) {
          fmt::print("{}", sub->help());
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
      auto session = OpenSession(TargetOf(infoOptions), true);
      return FinishStandardOutput(RunInfo(*session, infoOptions.raw));
    }
    if (*read) {
      // The session is local to this block, so a failure in RunRead leaves it before the handlers
      // below print their message.
      auto session = OpenSession(TargetOf(readOptions));
      return FinishStandardOutput(RunRead(*session, readOptions.channels, json, readOptions.raw));
    }
    if (*logCommand) {
      // Zero is allowed for both times. An interval of 0 reads without a pause; a duration of 0
      // still gives one reading, since the first is planned at exactly 0.
      log.interval = ParseSeconds(interval, "--interval", true);
      if (*countOption) log.count = ParseCount(count);
      if (*durationOption) log.duration = ParseSeconds(duration, "--duration", true);
      if (*csvOption) log.csv = csv;
      if (*plotOption) log.plot = plot;
      log.channels = logOptions.channels;
      log.raw = logOptions.raw;
      // Ctrl-C must reach this thread's loop, not a simulator's thread.
      interrupt::Install();
      // Both calls stand before OpenSession, which may start a simulator: its threads must begin
      // with the signals already blocked.
      interrupt::Watch();
      auto session = OpenSession(TargetOf(logOptions));
      return FinishStandardOutput(RunLog(*session, log));
    }
  } catch (const HostError& e) {
    // Flushed first, so that output already printed comes before the error message when both go to
    // the same terminal.
    std::fflush(stdout);
    ReportError(e.what());
    return e.code();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    ReportError(e.what());
    return kExitFailure;
  }
  return kExitOk;
}
