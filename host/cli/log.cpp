/*
 * Defines the `log` command, and the option set and run call that it shares with serve.
 * LogArguments::Add binds options to members, CLI11 fills these while parsing, and Parse then
 * turns them into a LogOptions of run and outputs. Log::Run checks those outputs against each
 * other and against the file system before it opens a session, so a bad command line costs no
 * contact with a meter. RunLog finally builds the outputs and hands them to the run with the
 * sessions. Add has to come before Parse, which dereferences the option pointers set there.
 */
#include "host/cli/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <fmt/core.h>

#include "host/cli/help.h"
#include "host/cli/options.h"
#include "host/cli/subcommand.h"
#include "host/errors.h"
#include "host/interrupt.h"
#include "host/output/file_write.h"
#include "host/output/mqtt/mqtt_output.h"
#include "host/output/plot.h"
#include "host/output/row_output.h"

namespace ml::host {

// The outputs live in this frame, so they last exactly as long as the run, and are released before
// the caller unloads its sessions.
int RunLog(const std::vector<Session*>& sessions, const LogOptions& options) {
  Outputs outputs = ChooseOutputs(options.outputs);
  return Run(sessions, options.run, outputs);
}

// CLI11 keeps references to the members bound here and writes to them during parsing, so this
// object must stay where it is from Add until then. The option pointers are kept because a
// member's text alone does not tell whether the user gave the option.
void LogArguments::Add(CLI::App* command, bool log) {
  command
      ->add_option("-i,--interval", interval_,
                   "Time between readings (default 1s); 0: as fast as the meters answer, and "
                   "once per frame of its stream for a library that never waits (MY77: about "
                   "0.12 s)")
      ->type_name("TIME");
  namesOption_ = command
                     ->add_option("--names-every", namesEvery_,
                                  "Time between readings of a name that costs an exchange with "
                                  "the meter (default 2s; 0: before every value); names that "
                                  "cost nothing are read every row")
                     ->type_name("TIME");
  countOption_ = command->add_option("-n,--count", count_, "Stop after N readings")->type_name("N");
  durationOption_ = command
                        ->add_option("-d,--duration", duration_,
                                     "Stop at TIME: a reading starts at every tick before it")
                        ->type_name("TIME");
  csvOption_ = command
                   ->add_option("-o,--csv", csv_,
                                log ? "Write the readings as CSV to FILE ('-': standard output); "
                                      "without it, CSV goes to standard output when that is not "
                                      "a terminal"
                                    : "Also write the readings as CSV to FILE ('-': standard "
                                      "output)")
                   ->type_name("FILE");
  appendOption_ = command->add_flag(
      "--append", append_,
      "Add the rows to the end of an existing --csv FILE whose header is this log's");
  overwriteOption_ = command->add_flag("--overwrite", overwrite_, "Replace an existing --csv FILE");
  // Appending and replacing contradict each other. With the pair refused by the parser, Parse can
  // choose the mode by testing one flag after the other.
  appendOption_->excludes(overwriteOption_);
  overwriteOption_->excludes(appendOption_);
  forLog_ = log;
  // For serve these three pointers stay null and their members keep their defaults. Code that
  // reads the pointers must test them first, as Parse does.
  if (log) {
    jsonOption_ = command->add_flag(
        "--json", json_,
        "Write each row to standard output as one JSON object on a line (JSON Lines), not CSV");
    // Both options decide the form and place of the rows, so only one may be given. Later checks
    // rely on this: with --json there is no --csv value.
    jsonOption_->excludes(csvOption_);
    csvOption_->excludes(jsonOption_);
    plotOption_ =
        command
            ->add_option("-g,--plot", plot_,
                         "Write a chart of every meter's measurement to FILE.svg, a panel per "
                         "unit, "
                         "when the log ends")
            ->type_name("FILE.svg");
    summaryOption_ = command
                         ->add_option("--summary", summary_,
                                      "Write the summary of each meter to FILE.json when the "
                                      "log ends")
                         ->type_name("FILE.json");
  }
  mqtt_.Add(command);
}

// Converts the texts only now, after CLI11 is done, so that a bad value is reported by HostError
// with an example and not by the parser. It also looks at the CSV path, so it can fail because of
// the file and not just the text.
LogOptions LogArguments::Parse(const LibraryOptions& library) const {
  RunChoice run;
  // Parsed even when the option is absent, since the member starts as "1". Zero is allowed and
  // means no waiting between readings.
  run.interval = ParseSeconds(interval_, "--interval", true);
  // An option tests true when it was given. Without the test, the empty default of count_ would be
  // refused by ParseCount; as it is, the field keeps the value RunChoice starts with. The same
  // goes for the duration.
  if (*countOption_) run.count = ParseCount(count_);
  // Zero is refused here, unlike for the interval: a log that lasts no time has no reading to
  // take.
  if (*durationOption_) run.duration = ParseSeconds(duration_, "--duration", false);
  if (*namesOption_) run.namesEvery = ParseSeconds(namesEvery_, "--names-every", true);
  run.channels = library.channels;
  run.raw = library.raw;
  OutputChoice out;
  if (*csvOption_) out.csv = csv_;
  if (plotOption_ != nullptr && *plotOption_) out.plot = plot_;
  if (summaryOption_ != nullptr && *summaryOption_) out.summary = summary_;
  out.json = json_;
  // Both flags need a real file. They are refused without --csv and with --csv -, where there is
  // nothing to add to or replace, so that a forgotten file name does not pass unnoticed.
  if ((append_ || overwrite_) && (!out.csv || *out.csv == "-")) {
    throw HostError(kExitUsage, fmt::format("{} is for the file of --csv FILE",
                                            append_ ? "--append" : "--overwrite"));
  }
  out.csvMode = append_ ? CsvMode::kAppend : overwrite_ ? CsvMode::kOverwrite : CsvMode::kNew;
  // Before a simulator or library starts.
  if (out.csv && *out.csv != "-") CheckCsvPath(*out.csv, out.csvMode);
  // Only log sends CSV to standard output unasked; for serve this is false.
  out.csvByDefault = forLog_;
  out.mqtt = mqtt_.Parse();
  return {run, out};
}

namespace {

constexpr const char* kLogExamples = R"(Examples:
  meterlink log sorel1 --simulate -i 500ms -n 20 -o run.csv -g run.svg
                                   20 readings, half a second apart, to a CSV file and a chart
  meterlink log tansy1 -p /dev/ttyUSB0 -i 10s -d 8h -o day.csv --summary day.json
                                   a working day, with its figures per meter as JSON at the end
  meterlink log tansy1 -p /dev/ttyUSB0 -o day.csv --append
                                   more rows at the end of the same file, until Ctrl-C
  meterlink log tansy1=/dev/ttyUSB0 vireo2=/dev/ttyUSB1 -i 1 -o two.csv
                                   two meters in one log, a row at each tick
  meterlink log vireo1 --simulate=ramp -n 5 --json | jq .meters[0].value
                                   each row as a line of JSON, for scripts

)";

constexpr const char* kLogNotes =
    R"(Times take a unit: 500ms, 10s, 2m, 1h, 1d, or together as 1m30s; a bare number is seconds.
Readings start at 0 s and one interval apart. --count N takes N readings and ends after the
last; --duration D starts a reading at every tick before D and ends at D (--duration 20
--interval 0.5: 40 readings in 20 s); with both, whichever comes first.
An existing CSV file is never replaced unasked: --append adds the rows to a file of the same
columns (their seconds start again at 0), --overwrite replaces it.
On a terminal a live line on standard error shows the latest value, its unit, the count, the
elapsed time, the interval kept when the readings stretch it and, when the end is known, a
progress bar. At the end a closing line there says how many readings came in how long, and a
summary per meter how many of its readings were ok, the statuses of the others, and the
minimum, maximum, mean and last value in each unit it measured in ("sorel1: 9 of 10 readings
ok (1 no device); in V DC: min ..."); --summary FILE.json writes the same as JSON.
CSV columns: time (ISO 8601, local, milliseconds and UTC offset), seconds since the start, then
the measurement: value (SI base unit), unit, coupling (DC, AC or empty) and status; with
--channel or --raw each chosen channel's value, name and status after it. A value without a
reading is left empty. With several libraries the columns are per library ("tansy1 value",
"tansy1 unit" ... "tansy1 EAD0" ...): every library
is read at each tick at the same time, and a row is written when all have answered, so the
slowest sets the pace; standard error says at the end when the readings could not keep up with
--interval. --json writes each row as one JSON object on a line of standard output instead.
Each name is read at the start and then at most every --names-every seconds when it
costs an exchange (every name of the Metex M-3850, channel 0's of the TES2730), and at once
when a reading looks like a turn of the dial: a row carries the name of its own reading. Ctrl-C ends the log after the reading in progress, with every reading in
the file and the libraries unloaded; a second Ctrl-C ends it at once. A hang-up or SIGTERM ends
it as the first Ctrl-C does.

)";

constexpr const char* kLogExitCodes = R"(

Exit codes: 0 done (a meter that does not answer is not an error), 1 unexpected failure, 2 bad
command line (also an existing CSV file without --append or --overwrite, one whose columns
differ with --append, or a --plot or --summary that is not a regular file), 3 library missing or
not loadable, 4 library refused, 5 no such device, 6 device in use, 7 device not usable
(permission, not a serial device), 8 output (a file or standard output) not writable, or the
--mqtt broker refused the login, 130 a second Ctrl-C.)";

// Follows symbolic links, so a link and its target give the same answer. Unset covers a path that
// is not there as well as one that cannot be examined.
std::optional<struct stat> StatOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Whether the file at path, if there is one, is that other file.
bool SameNode(const std::string& path, const std::optional<struct stat>& other) {
  // Device and inode number together identify a file; an inode number alone may repeat on another
  // file system. If either side is absent the answer is no.
  const auto st = StatOf(path);
  return st && other && st->st_dev == other->st_dev && st->st_ino == other->st_ino;
}

// Whether two outputs are one file, so that one would overwrite the other:
// the same name once links and "." are resolved, or an existing file under
// another name (a hard link).
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  // The error codes keep weakly_canonical from throwing. A path that cannot be resolved merely
  // drops out of the name comparison, and the remaining tests still decide.
  std::error_code errorA;
  std::error_code errorB;
  const fs::path canonicalA = fs::weakly_canonical(a, errorA);
  const fs::path canonicalB = fs::weakly_canonical(b, errorB);
  if (a == b || (!errorA && !errorB && canonicalA == canonicalB)) return true;
  // Catches what names cannot: with copy.csv a hard link to run.csv the resolved paths differ, yet
  // both lead to one inode.
  return SameNode(a, StatOf(b));
}

// Throws kExitUsage when two outputs would land in one file. It has to run before any output is
// opened, because opening one could already cut short or create the file that another names.
void CheckOutputsDiffer(const OutputChoice& o) {
  const bool csvToFile = o.csv && *o.csv != "-";
  // The summary is written last and whole: it would replace the others.
  if (o.summary) {
    // "-" is no file, so --csv - enters the list as unset and is left to the standard output test
    // below.
    for (const auto& [name, other] :
         {std::pair{"--csv", csvToFile ? o.csv : std::nullopt}, std::pair{"--plot", o.plot}}) {
      if (other && SameFile(*o.summary, *other)) {
        throw HostError(kExitUsage,
                        fmt::format("{} {} and --summary {} name the same file; give each its own",
                                    name, *other, *o.summary));
      }
    }
  }
  struct stat out {};
  // True for --csv - and for log without --csv. The rows of --json count too: that option excludes
  // --csv, and log sets csvByDefault.
  const bool csvToStandardOutput = !csvToFile && (o.csv || o.csvByDefault);
  // The && chain also fills `out`, and only when rows go to standard output; the summary and plot
  // tests below compare against it. The result is true when the shell has redirected the output to
  // a regular file, not for a terminal or a pipe.
  const bool standardOutputIsFile =
      csvToStandardOutput && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode);
  // --summary /dev/stdout beside the rows there: one output twice.
  if (o.summary && csvToStandardOutput &&
      (SameNode(*o.summary, out) || SameFile(*o.summary, "/dev/stdout"))) {
    throw HostError(kExitUsage, fmt::format("--summary {} is standard output, which takes the "
                                            "CSV rows; give the summary its own file",
                                            *o.summary));
  }
  // What remains concerns the plot alone; its clash with the summary was tested above.
  if (!o.plot) return;
  if (csvToFile && SameFile(*o.plot, *o.csv)) {
    throw HostError(kExitUsage,
                    fmt::format("--csv {} and --plot {} name the same file; give each its own",
                                *o.csv, *o.plot));
  }
  // The redirected form of the same clash: `-g run.svg > run.svg` would put rows and chart in one
  // file, though no option names it twice.
  if (standardOutputIsFile && SameNode(*o.plot, out)) {
    throw HostError(kExitUsage, fmt::format("--plot {} is the file that standard output, which "
                                            "takes the CSV rows, goes to; give the plot its own",
                                            *o.plot));
  }
}

class Log : public Subcommand {
public:
  CLI::App* Add(CLI::App& app) override {
    auto* command = app.add_subcommand(
        "log", "Take readings at an interval, for a count, a duration or until Ctrl-C");
    AddLibraryOptions(command, options_, true);
    arguments_.Add(command, true);
    command->footer(std::string(kLogExamples) + kLogNotes + kMqttNotes + kReadingNotes + "\n\n" +
                    kPortNotes + kLogExitCodes);
    return command;
  }

  // Goes from cheap to costly: parse, compare the outputs, look at their paths, ask the broker,
  // and only then open the sessions. A failure in an early step throws before a port or simulator
  // has been touched.
  int Run() override {
    LogOptions log = arguments_.Parse(options_);
    // Ctrl-C must reach this thread's loop, not a simulator's thread.
    const auto targets = TargetsOf(options_, "log");
    CheckOutputsDiffer(log.outputs);
    // Before a simulator or library starts.
    if (log.outputs.plot) CheckPlotPath(*log.outputs.plot);
    if (log.outputs.summary) CheckFileTarget(*log.outputs.summary, "summary file");
    // Comes after the local checks because it is the first step that reaches beyond this machine's
    // files.
    if (log.outputs.mqtt) mqtt::CheckBroker(*log.outputs.mqtt);
    // These two must stay ahead of OpenSessions, which may start a simulator's thread; by then the
    // handling of Ctrl-C has to be in place.
    interrupt::Install();
    interrupt::Watch();
    auto sessions = OpenSessions(targets);
    // RunLog borrows the sessions by plain pointer, while the local vector owns them until this
    // statement has finished. The exit status passes through FinishStandardOutput last, after the
    // final row.
    return FinishStandardOutput(RunLog(Pointers(sessions), log));
  }

private:
  LibraryOptions options_;
  LogArguments arguments_;
};

} // namespace

std::unique_ptr<Subcommand> LogSubcommand() { return std::make_unique<Log>(); }

} // namespace ml::host
