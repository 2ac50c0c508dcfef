#include "host/cli/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/core.h>

#include "host/acquire/worker.h"
#include "host/cli/help.h"
#include "host/cli/options.h"
#include "host/cli/subcommand.h"
#include "host/errors.h"
#include "host/interrupt.h"
#include "host/output/csv.h"
#include "host/output/file_write.h"
#include "host/output/live.h"
#include "host/output/plot.h"
#include "host/output/report.h"
#include "host/output/row_output.h"
#include "host/output/summary.h"
#include "host/output/text.h"
#include "meters/meters.h"

namespace ml::host {
namespace {

using Clock = std::chrono::steady_clock;

} // namespace

bool ShowsCards(const LogOptions& o) { return !o.channels.empty() || o.raw; }

double TickSeconds(double interval, const std::vector<Session*>& sessions) {
  if (interval > 0) return interval;
  double tick = 0;
  for (const Session* s : sessions) tick = std::max(tick, s->profile().frameSeconds);
  return tick;
}

namespace {

// One log: its outputs, its pacing, its rows, and its end, which comes on
// every exit once the log has begun: after hours of logging, a library that
// loses its port or a CSV that cannot be written still leaves the plot and
// the closing line.
class LogRun {
public:
  LogRun(const std::vector<Session*>& sessions, const LogOptions& o)
      : sessions_(sessions),
        o_(o),
        goal_{o.interval, o.count, o.duration, o.raw},
        // Not over CSV or JSON rows that go to the same terminal.
        live_(isatty(STDERR_FILENO) != 0 &&
              !(((o.csv && *o.csv == "-") || o.json) && isatty(STDOUT_FILENO))) {}

  int Run() {
    live_.Draw("finding the channels (a silent meter takes a while)");
    try {
      workers_ = StartWorkers(
          sessions_,
          ChannelChoice{.wanted = o_.channels, .namesEvery = o_.namesEvery, .cards = Cards()});
      OnAll(workers_, &LibraryWorker::Prepare);
      OpenOutputs();
    } catch (...) {
      live_.End();
      throw;
    }
    std::exception_ptr failure;
    try {
      Rows();
    } catch (...) {
      failure = std::current_exception();
    }
    Finish(failure != nullptr);
    if (failure) std::rethrow_exception(failure);
    return kExitOk;
  }

private:
  bool Cards() const { return ShowsCards(o_); }

  double Seconds(Clock::time_point t) const {
    return std::chrono::duration<double>(t - start_).count();
  }

  void OpenOutputs() {
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit on the CSV or the plot ends in its message, not in a
    // core dump.
    std::signal(SIGXFSZ, SIG_IGN);
    const bool single = sessions_.size() == 1;
    std::vector<CsvLibrary> libraries;
    for (const auto& w : workers_) {
      libraries.push_back(
          {single ? "" : w->session().Name(), Cards() ? w->channels() : std::vector<Channel>{}});
    }
    const std::string header = CsvHeader(libraries);
    // Stopped while the CSV's FIFO waited for its reader: no rows for it.
    if (o_.csv && *o_.csv != "-") {
      csv_ = RowOutput::File(*o_.csv, o_.csvMode, header);
      reader_ = csv_ != nullptr;
    } else if (o_.csv || o_.json || (o_.csvByDefault && !isatty(STDOUT_FILENO))) {
      csv_ = RowOutput::StandardOutput();
      // JSON Lines have no header.
      if (!o_.json) reader_ = csv_->Write(header);
    }
    if (o_.onStart) o_.onStart(workers_, header, TickSeconds(o_.interval, sessions_));
    start_ = Clock::now();
    startWall_ = std::chrono::system_clock::now();
  }

  void Draw() {
    progress_.elapsed = Seconds(Clock::now());
    progress_.stopping = progress_.stopping || interrupt::Requested();
    live_.Draw(LiveText(latest_, progress_, goal_));
  }

  // Waits for the tick, redrawing the live line; false when asked to stop.
  bool WaitFor(Clock::time_point next) {
    bool stop = false;
    while (!stop && Clock::now() < next) {
      stop = interrupt::WaitUntil(std::min(next, Clock::now() + std::chrono::milliseconds(250)));
      Draw();
    }
    return !stop && !interrupt::Requested();
  }

  // Rows at each tick until the count, the duration, a stop request or a
  // reader of standard output that went away.
  void Rows() {
    const double tick = TickSeconds(o_.interval, sessions_);
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tick));
    auto next = start_;
    while (reader_) {
      if (o_.count && progress_.taken >= *o_.count) break;
      // A tick at the duration itself is its end, not a reading.
      if (o_.duration && Seconds(next) >= *o_.duration - 1e-9) break;
      if (!WaitFor(next)) break;
      if (progress_.taken == 0) Draw();
      Row();
      Draw();
      if (interrupt::Requested()) break;
      next = std::max(next + interval, Clock::now());
    }
    // A duration is the log's length: it ends there, not at its last
    // reading.
    if (reader_ && o_.duration && !interrupt::Requested() &&
        !(o_.count && progress_.taken >= *o_.count)) {
      WaitFor(start_ + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(*o_.duration)));
    }
  }

  // One reading of every library, to the plot and the CSV.
  void Row() {
    const auto wall = std::chrono::system_clock::now();
    const double at = Seconds(Clock::now());
    OnAll(workers_, &LibraryWorker::Read, [this] { Draw(); });
    if (progress_.taken++ == 0) firstAt_ = at;
    if (progress_.taken > 1) {
      progress_.kept = (at - firstAt_) / static_cast<double>(progress_.taken - 1);
    }
    std::vector<CsvReading> row;
    latest_.clear();
    for (const auto& w : workers_) {
      latest_.push_back({w->session().Name(), w->measurement(), w->readings()});
      row.push_back({w->measurement(), Cards() ? w->readings() : std::vector<Reading>{}});
      summary_.Add(w->session().Name(), w->measurement());
      // The meter's measurement: a volt is a volt whatever the card channels.
      if (o_.plot) plot_.Add(w->session().Name(), at, w->measurement());
    }
    const std::string csvRow = CsvRow(wall, at, row, o_.raw);
    if (csv_ != nullptr && !csv_->Write(o_.json ? JsonRow(wall, at, latest_, o_.raw) : csvRow)) {
      reader_ = false;
    }
    if (o_.onRow) o_.onRow(wall, at, workers_, csvRow);
  }

  // The end of every log: the live line ended, the plot of what was read,
  // the closing line and the notes. After a failure, which the caller then
  // reports, a plot that cannot be written is said here.
  void Finish(bool failed) {
    live_.End();
    if (o_.plot) {
      try {
        WriteFileAtomically(*o_.plot, plot_.Render(PlotTitle()), "plot file");
      } catch (const HostError& e) {
        if (!failed) throw;
        ReportError(e.what());
      }
    }
    const double took = Seconds(Clock::now());
    ClosingLine(took);
    if (o_.summary) {
      try {
        WriteFileAtomically(*o_.summary, summary_.Json(startWall_, took, progress_.taken),
                            "summary file");
      } catch (const HostError& e) {
        if (!failed) throw;
        ReportError(e.what());
      }
    }
    // The notes on pace and silence are for a log that ran its course; a
    // failure says what ended it, alone.
    if (failed) return;
    KeepUpNote();
    ReportNeverAnswered(workers_);
  }

  PlotHeader PlotTitle() const {
    std::string title;
    std::string where;
    // The meters by name, each with its library; one the command does not
    // know by the title its library gives.
    for (const Session* s : sessions_) {
      const meters::Meter* meter = meters::ByLibrary(s->Name());
      title += (title.empty() ? "" : " + ") +
               (meter != nullptr ? fmt::format("{} ({})", meter->model, s->Name()) : s->Title());
      where +=
          (where.empty() ? "" : ", ") + fmt::format("{} on {}", s->Name(), ShowPath(s->device));
    }
    std::string every = fmt::format("every {} s", o_.interval);
    if (Stretched(progress_.kept, o_.interval)) {
      every = fmt::format("every {:.3g} s kept (--interval {})", progress_.kept, o_.interval);
    }
    const long long taken = progress_.taken;
    return {title,
            fmt::format("{} · {} reading{} from {} · {}", where, taken, taken == 1 ? "" : "s",
                        IsoTimestamp(startWall_), every),
            startWall_};
  }

  // How many readings in how long, where they went, and the summary.
  void ClosingLine(double took) const {
    if (!isatty(STDERR_FILENO)) return;
    const long long taken = progress_.taken;
    std::string where;
    if (csv_ != nullptr && !csv_->isStandardOutput()) where += " to " + ShowPath(*o_.csv);
    if (o_.plot) where += (where.empty() ? ", plot in " : ", plot in ") + ShowPath(*o_.plot);
    if (csv_ == nullptr && reader_) where += "; not kept: --csv FILE keeps them";
    // The pace from the first reading's start to the last's: n readings
    // come n - 1 intervals apart.
    const std::string pace = taken > 1 ? fmt::format(" (one every {:.2f} s)", progress_.kept) : "";
    // \r and clear: over a note the Ctrl-C left on the line.
    WriteStandardError(fmt::format("\r\x1b[K{} reading{} in {:.1f} s{}{}\n{}", taken,
                                   taken == 1 ? "" : "s", took, pace, where, summary_.Text()));
  }

  void KeepUpNote() const {
    const double kept = progress_.kept;
    // A tenth and 10 ms of slack: a reading's own time varies a little.
    if (o_.interval <= 0 || progress_.taken < 2 || kept <= o_.interval * 1.1 + 0.01) return;
    const auto slowest = std::max_element(workers_.begin(), workers_.end(), [](auto& a, auto& b) {
      return a->slowestSeconds() < b->slowestSeconds();
    });
    ReportError(
        fmt::format("readings could not keep up with --interval {}: rows came every "
                    "{:.3f} s on average; a reading of {} took up to {:.3f} s",
                    o_.interval, kept, (*slowest)->session().Name(), (*slowest)->slowestSeconds()));
  }

  const std::vector<Session*>& sessions_;
  const LogOptions& o_;
  const LiveGoal goal_;
  LiveLine live_;
  Workers workers_;
  std::unique_ptr<RowOutput> csv_;
  bool reader_ = true; // false once the reader of standard output went away
  Plot plot_;
  Summary summary_;
  Progress progress_;
  // Drawn from this thread's copy: a worker may be writing its next reading.
  Latest latest_;
  Clock::time_point start_;
  std::chrono::system_clock::time_point startWall_;
  double firstAt_ = 0;
};

} // namespace

int RunLog(const std::vector<Session*>& sessions, const LogOptions& o) {
  return LogRun(sessions, o).Run();
}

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
  appendOption_->excludes(overwriteOption_);
  overwriteOption_->excludes(appendOption_);
  forLog_ = log;
  if (log) {
    jsonOption_ = command->add_flag(
        "--json", json_,
        "Write each row to standard output as one JSON object on a line (JSON Lines), not CSV");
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
}

LogOptions LogArguments::Parse(const LibraryOptions& library) const {
  LogOptions log;
  log.interval = ParseSeconds(interval_, "--interval", true);
  if (*countOption_) log.count = ParseCount(count_);
  if (*durationOption_) log.duration = ParseSeconds(duration_, "--duration", false);
  if (*namesOption_) log.namesEvery = ParseSeconds(namesEvery_, "--names-every", true);
  if (*csvOption_) log.csv = csv_;
  if (plotOption_ != nullptr && *plotOption_) log.plot = plot_;
  if (summaryOption_ != nullptr && *summaryOption_) log.summary = summary_;
  log.json = json_;
  if ((append_ || overwrite_) && (!log.csv || *log.csv == "-")) {
    throw HostError(kExitUsage, fmt::format("{} is for the file of --csv FILE",
                                            append_ ? "--append" : "--overwrite"));
  }
  log.csvMode = append_ ? CsvMode::kAppend : overwrite_ ? CsvMode::kOverwrite : CsvMode::kNew;
  // Before a simulator or library starts.
  if (log.csv && *log.csv != "-") CheckCsvPath(*log.csv, log.csvMode);
  log.channels = library.channels;
  log.raw = library.raw;
  log.csvByDefault = forLog_;
  return log;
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
  meterlink log vireo1 --simulate=ramp -n 5 --json | jq .readings[0].value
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
summary per meter gives its readings, minimum, maximum, mean and last value in the unit it
measured in, and how many were not ok; --summary FILE.json writes the same as JSON.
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
(permission, not a serial device), 8 output (a file or standard output) not writable,
130 a second Ctrl-C.)";

std::optional<struct stat> StatOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Whether the file at path, if there is one, is that other file.
bool SameNode(const std::string& path, const std::optional<struct stat>& other) {
  const auto st = StatOf(path);
  return st && other && st->st_dev == other->st_dev && st->st_ino == other->st_ino;
}

// Whether two outputs are one file, so that one would overwrite the other:
// the same name once links and "." are resolved, or an existing file under
// another name (a hard link).
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code errorA;
  std::error_code errorB;
  const fs::path canonicalA = fs::weakly_canonical(a, errorA);
  const fs::path canonicalB = fs::weakly_canonical(b, errorB);
  if (a == b || (!errorA && !errorB && canonicalA == canonicalB)) return true;
  return SameNode(a, StatOf(b));
}

void CheckOutputsDiffer(const LogOptions& o) {
  const bool csvToFile = o.csv && *o.csv != "-";
  // The summary is written last and whole: it would replace the others.
  if (o.summary) {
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
  const bool csvToStandardOutput = !csvToFile && (o.csv || o.csvByDefault);
  const bool standardOutputIsFile =
      csvToStandardOutput && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode);
  // --summary /dev/stdout beside the rows there: one output twice.
  if (o.summary && csvToStandardOutput &&
      (SameNode(*o.summary, out) || SameFile(*o.summary, "/dev/stdout"))) {
    throw HostError(kExitUsage, fmt::format("--summary {} is standard output, which takes the "
                                            "CSV rows; give the summary its own file",
                                            *o.summary));
  }
  if (!o.plot) return;
  if (csvToFile && SameFile(*o.plot, *o.csv)) {
    throw HostError(kExitUsage,
                    fmt::format("--csv {} and --plot {} name the same file; give each its own",
                                *o.csv, *o.plot));
  }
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
    command->footer(std::string(kLogExamples) + kLogNotes + kReadingNotes + "\n\n" + kPortNotes +
                    kLogExitCodes);
    return command;
  }

  int Run() override {
    const LogOptions log = arguments_.Parse(options_);
    // Ctrl-C must reach this thread's loop, not a simulator's thread.
    const auto targets = TargetsOf(options_, "log");
    CheckOutputsDiffer(log);
    // Before a simulator or library starts.
    if (log.plot) CheckPlotPath(*log.plot);
    if (log.summary) CheckFileTarget(*log.summary, "summary file");
    interrupt::Install();
    interrupt::Watch();
    auto sessions = OpenSessions(targets);
    return FinishStandardOutput(RunLog(Pointers(sessions), log));
  }

private:
  LibraryOptions options_;
  LogArguments arguments_;
};

} // namespace

std::unique_ptr<Subcommand> LogSubcommand() { return std::make_unique<Log>(); }

} // namespace ml::host
