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
#include "host/output/live.h"
#include "host/output/plot.h"
#include "host/output/row_output.h"
#include "host/output/text.h"
#include "meters/meters.h"

namespace ml::host {
namespace {

using Clock = std::chrono::steady_clock;

} // namespace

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
        // Not over CSV rows that go to the same terminal.
        live_(isatty(STDERR_FILENO) != 0 && !(o.csv && (*o.csv == "-" && isatty(STDOUT_FILENO)))) {}

  int Run() {
    live_.Draw("finding the channels (a silent meter takes a while)");
    try {
      workers_ = StartWorkers(sessions_, ChannelChoice{o_.channels, o_.namesEvery});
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
  double Seconds(Clock::time_point t) const {
    return std::chrono::duration<double>(t - start_).count();
  }

  void OpenOutputs() {
    // Stopped while the CSV's FIFO waited for its reader: no rows for it.
    bool stopped = false;
    if (o_.csv && *o_.csv != "-") {
      csv_ = RowOutput::File(*o_.csv);
      stopped = csv_ == nullptr;
    } else if (o_.csv || (o_.csvByDefault && !isatty(STDOUT_FILENO))) {
      csv_ = RowOutput::StandardOutput();
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit on the CSV or the plot ends in its message, not in a
    // core dump.
    std::signal(SIGXFSZ, SIG_IGN);
    const bool single = sessions_.size() == 1;
    std::vector<CsvLibrary> libraries;
    for (const auto& w : workers_) {
      libraries.push_back({single ? "" : w->session().Name(), w->channels()});
    }
    const std::string header = CsvHeader(libraries);
    reader_ = !stopped && (csv_ == nullptr || csv_->Write(header));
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
      if (o_.duration && Seconds(next) > *o_.duration + 1e-9) break;
      if (!WaitFor(next)) break;
      if (progress_.taken == 0) Draw();
      Row();
      Draw();
      if (interrupt::Requested()) break;
      next = std::max(next + interval, Clock::now());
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
    std::vector<Reading> row;
    latest_.clear();
    for (const auto& w : workers_) {
      latest_.emplace_back(w->session().Name(), w->readings());
      row.insert(row.end(), w->readings().begin(), w->readings().end());
      if (!o_.plot) continue;
      for (const Reading& r : w->readings()) {
        plot_.Add(w->session().Name() + " " + Label(r.channel), at,
                  r.status == Status::kOk ? std::optional<double>(r.value) : std::nullopt,
                  ShowText(r.name.c_str(), false), StatusText(r.status));
      }
    }
    const std::string csvRow = CsvRow(wall, at, row, o_.raw);
    if (csv_ != nullptr && !csv_->Write(csvRow)) reader_ = false;
    if (o_.onRow) o_.onRow(wall, at, workers_, csvRow);
  }

  // The end of every log: the live line ended, the plot of what was read,
  // the closing line and the notes. After a failure, which the caller then
  // reports, a plot that cannot be written is said here.
  void Finish(bool failed) {
    live_.End();
    if (o_.plot) {
      try {
        WriteFileAtomically(*o_.plot, plot_.Render(PlotTitle()));
      } catch (const HostError& e) {
        if (!failed) throw;
        ReportError(e.what());
      }
    }
    ClosingLine();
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

  void ClosingLine() const {
    if (!isatty(STDERR_FILENO)) return;
    const long long taken = progress_.taken;
    const double took = Seconds(Clock::now());
    std::string where;
    if (csv_ != nullptr && !csv_->isStandardOutput()) where += " to " + ShowPath(*o_.csv);
    if (o_.plot) where += (where.empty() ? ", plot in " : ", plot in ") + ShowPath(*o_.plot);
    if (csv_ == nullptr) where += " (not kept: --csv FILE keeps them)";
    const std::string rate =
        taken > 0 && took > 0 ? fmt::format(", {:.2f} a second", taken / took) : "";
    // \r and clear: over a note the Ctrl-C left on the line.
    WriteStandardError(fmt::format("\r\x1b[K{} reading{} in {:.1f} s{}{}\n", taken,
                                   taken == 1 ? "" : "s", took, rate, where));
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
      ->add_option("--interval", interval_,
                   "Seconds between readings, decimals allowed (default 1); 0: as fast as the "
                   "meters answer, and once per frame of its stream for a library that never "
                   "waits (MY77: about 0.12 s)")
      ->type_name("SECONDS");
  namesOption_ = command
                     ->add_option("--names-every", namesEvery_,
                                  "Seconds between readings of a name that costs an exchange with "
                                  "the meter (default 2; 0: before every value); names that cost "
                                  "nothing are read every row")
                     ->type_name("SECONDS");
  countOption_ = command->add_option("--count", count_, "Stop after N readings")->type_name("N");
  durationOption_ =
      command->add_option("--duration", duration_, "Stop after SECONDS (no reading starts later)")
          ->type_name("SECONDS");
  csvOption_ = command
                   ->add_option("--csv", csv_,
                                log ? "Write the readings as CSV to FILE ('-': standard output); "
                                      "without it, CSV goes to standard output when that is not "
                                      "a terminal"
                                    : "Also write the readings as CSV to FILE ('-': standard "
                                      "output)")
                   ->type_name("FILE");
  forLog_ = log;
  if (log) {
    plotOption_ = command
                      ->add_option("--plot", plot_,
                                   "Write a chart of every channel of every library to FILE.svg "
                                   "when the log ends")
                      ->type_name("FILE.svg");
  }
}

LogOptions LogArguments::Parse(const LibraryOptions& library) const {
  LogOptions log;
  log.interval = ParseSeconds(interval_, "--interval", true);
  if (*countOption_) log.count = ParseCount(count_);
  if (*durationOption_) log.duration = ParseSeconds(duration_, "--duration", true);
  if (*namesOption_) log.namesEvery = ParseSeconds(namesEvery_, "--names-every", true);
  if (*csvOption_) log.csv = csv_;
  if (plotOption_ != nullptr && *plotOption_) log.plot = plot_;
  log.channels = library.channels;
  log.raw = library.raw;
  log.csvByDefault = forLog_;
  return log;
}

namespace {

constexpr const char* kLogNotes =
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

)";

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
  if (!o.plot) return;
  const bool csvToFile = o.csv && *o.csv != "-";
  if (csvToFile && SameFile(*o.plot, *o.csv)) {
    throw HostError(kExitUsage,
                    fmt::format("--csv {} and --plot {} name the same file; give each its own",
                                *o.csv, *o.plot));
  }
  struct stat out {};
  const bool csvToStandardOutput = !csvToFile && (o.csv || o.csvByDefault);
  if (csvToStandardOutput && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
      SameNode(*o.plot, out)) {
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
    command->footer(std::string(kLogNotes) + kReadingNotes);
    return command;
  }

  int Run() override {
    const LogOptions log = arguments_.Parse(options_);
    // Ctrl-C must reach this thread's loop, not a simulator's thread.
    const auto targets = TargetsOf(options_, "log");
    CheckOutputsDiffer(log);
    if (log.plot) CheckPlotPath(*log.plot); // before a simulator or library starts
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
