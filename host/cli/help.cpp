// `meterlink help`, and the texts of the help that more than one subcommand
// shows.
#include "host/cli/help.h"

#include <fmt/core.h>

#include "host/cli/subcommand.h"
#include "host/errors.h"

namespace ml::host {

// The exit codes are written out as numbers, so a change to the kExit constants does not reach
// this text. By the port rule given here, COM1 is /dev/ttyS0 and COM2 is /dev/ttyS1 when no
// variable names another device.
const char* const kMainFooter = R"(Examples:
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
device), 8 output (a file or standard output) not writable, or the --mqtt broker refused the
login, 9 serve cannot listen (port in use, no such address, a name that does not resolve),
130 a second Ctrl-C during log or serve.)";

// The same wording as the port paragraph of kMainFooter, without its last sentence about two
// libraries. The two are separate literals, so a change to the rule has to be made in both.
const char* const kPortNotes =
    R"(Each library is built for one port, COM1 or COM2. COMn is /dev/ttyS(n-1) unless METERLINK_COMn
names another device; --port (one library) or LIB=DEVICE sets it for one run.)";

// The status words and the -777 and 777 rules are repeated here as plain text and have to be kept
// in step with the code that produces them. The literal holds non-ASCII characters (Ω, °, µ), so
// the file's encoding matters to what is printed.
const char* const kReadingNotes =
    R"(Measurements: each meter's reading in the SI base unit (V, A, Ω, Hz, F, °C, °F, K), DC or
AC where the meter says so, and a status, made from EAD0 and its name text through a table per
library of every text it returns ("mV =" millivolts DC, " volts alt" volts AC; the MY77's unit
from NEA0, whose text has the prefix). read shows it for people ("tansy1  1.234 V DC  ok", an SI
prefix and the meter's digits: 47.5 µA); CSV and JSON give the base unit (4.75e-05).
Statuses: "ok" a value the meter displayed; "not available" none from the library (-777: a
reply cut short, an overload; a Metex M-3850 that does not answer reads as not available, as the
other meters do); "no reading" (777 from a TES2730 library that no mode names: silent, display
held, a mode without the channel; a display of 777 in a named mode is a reading);
"invalid" not a number; "no device" the device went away; "changing" the function changed during
the reading; "unknown unit" a name text no table holds: number and text as they are, never a
guess. A meter that never answered is said on standard error at the end, with which library
reads which meter.
Channels: EADn is the double form of analog input n, EAn the integer form, for 16-bit card hosts;
--channel shows them as the library gives them (--channel all: both forms), --raw too, its texts
byte for byte. Each value is a separate exchange with the meter, so on the TES2730 the channels
of one reading may come from successive acquisitions.)";

namespace {

// Add has to run before Run: it stores the two pointers that Run uses, and parsing the command
// line between them fills topic_. Run then prints either the overview or the help of the one
// subcommand named, which it looks up by name among those registered with the app.
class Help : public Subcommand {
public:
  CLI::App* Add(CLI::App& app) override {
    app_ = &app;
    help_ = app.add_subcommand("help", "Show the help of a subcommand, or this overview");
    // Not marked as required, so a bare `meterlink help` parses and leaves topic_ empty. The names
    // here are only descriptive text; the check of the name is in Run.
    help_->add_option("subcommand", topic_, "info, read, log, serve, sim, ports");
    help_->footer(R"(Examples:
  meterlink help                                the subcommands, examples and exit codes
  meterlink help log                            the options of log (as meterlink log --help)

Exit codes: 0 done, 2 no such subcommand, 8 standard output not writable.)");
    return help_;
  }

  int Run() override {
    if (topic_.empty()) {
      // app.help() would show the help of the subcommand parsed: "help".
      fmt::print("{}",
                 app_->get_formatter()->make_help(app_, "meterlink", CLI::AppFormatMode::Normal));
      return FinishStandardOutput(kExitOk);
    }
    // The empty filter makes CLI11 return every registered subcommand; without an argument it
    // would return only those parsed, here "help" itself. The search happens at run time, so
    // subcommands added after this one are found as well.
    for (CLI::App* sub : app_->get_subcommands({})) {
      // The match is exact, so "Log" does not find log. Help leaves itself out, so `meterlink help
      // help` ends in the error below.
      if (sub->get_name() == topic_ && sub != help_) {
        // The argument goes before the subcommand's own name in the usage line, giving "meterlink
        // log" for log.
        fmt::print("{}", sub->help("meterlink"));
        return FinishStandardOutput(kExitOk);
      }
    }
    // This list and the one in the option's description are written by hand: the loop finds a new
    // subcommand without them, but both texts need its name.
    throw HostError(kExitUsage, fmt::format("help: no subcommand '{}'; there are info, read, log, "
                                            "serve, sim, ports",
                                            topic_));
  }

private:
  // Both pointers are borrowed from CLI11, which owns the apps, and are null until Add has run;
  // Run does not check them.
  CLI::App* app_ = nullptr;
  CLI::App* help_ = nullptr;
  // The option writes into this member by reference, so the object has to outlive the parsing.
  std::string topic_;
};

} // namespace

std::unique_ptr<Subcommand> HelpSubcommand() { return std::make_unique<Help>(); }

} // namespace ml::host
