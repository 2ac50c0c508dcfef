#include "host/cli/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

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
#include "host/output/report.h"
#include "host/output/row_output.h"
#include "host/output/summary.h"
#include "host/output/text.h"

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

int RunLog(const std::vector<Session*>& sessions, const LogOptions& o) {
  const bool single = sessions.size() == 1;
  const bool rowsToTerminal = (!o.csv || *o.csv == "-") && isatty(STDOUT_FILENO);
  // Not over CSV or JSON rows that go to the same terminal.
  LiveLine live(isatty(STDERR_FILENO) != 0 && !((o.csv || o.json) && rowsToTerminal));
  live.Draw("finding the channels (a silent meter takes a while)");

  Workers workers = StartWorkers(sessions, ChannelChoice{o.channels, o.namesEvery});
  OnAll(workers, &LibraryWorker::Prepare);

  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit on the CSV or the plot ends in its message, not in a
  // core dump.
  std::signal(SIGXFSZ, SIG_IGN);
  std::string header = "time,seconds";
  for (const auto& w : workers) {
    header += CsvColumns(single ? "" : w->session().Name() + " ", w->channels());
  }
  std::unique_ptr<RowOutput> csv;
  bool reader = true;
  if (o.csv && *o.csv != "-") {
    csv = RowOutput::File(*o.csv, o.csvMode, header);
  } else if (o.csv || o.json || !isatty(STDOUT_FILENO)) {
    csv = RowOutput::StandardOutput();
    // JSON Lines have no header.
    if (!o.json) reader = csv->Write(header + "\n");
  }
  Summary summary;

  Plot plot;
  Progress progress;
  const LiveGoal goal{o.interval, o.count, o.duration, o.raw};
  // Drawn from this thread's copy: a worker may be writing its next reading.
  Latest latest;
  const auto start = Clock::now();
  const auto startWall = std::chrono::system_clock::now();
  const auto seconds = [&](Clock::time_point t) {
    return std::chrono::duration<double>(t - start).count();
  };
  const double tick = TickSeconds(o.interval, sessions);
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tick));
  double firstAt = 0;
  const auto draw = [&] {
    progress.elapsed = seconds(Clock::now());
    progress.stopping = progress.stopping || interrupt::Requested();
    live.Draw(LiveText(latest, progress, goal));
  };
  auto next = start;
  while (reader) {
    if (o.count && progress.taken >= *o.count) break;
    // A tick at the duration itself is its end, not a reading.
    if (o.duration && seconds(next) >= *o.duration - 1e-9) break;
    bool stop = false;
    while (!stop && Clock::now() < next) {
      stop = interrupt::WaitUntil(std::min(next, Clock::now() + std::chrono::milliseconds(250)));
      draw();
    }
    if (stop || interrupt::Requested()) break;
    if (progress.taken == 0) draw();
    const auto wall = std::chrono::system_clock::now();
    const double at = seconds(Clock::now());
    OnAll(workers, &LibraryWorker::Read, draw);
    if (progress.taken++ == 0) firstAt = at;
    if (progress.taken > 1)
      progress.kept = (at - firstAt) / static_cast<double>(progress.taken - 1);
    std::vector<Reading> row;
    latest.clear();
    for (const auto& w : workers) {
      latest.emplace_back(w->session().Name(), w->readings());
      row.insert(row.end(), w->readings().begin(), w->readings().end());
      for (const Reading& r : w->readings()) {
        summary.Add(w->session().Name(), r.channel, r.status, r.value,
                    ShowText(r.name.c_str(), o.raw));
      }
      if (!o.plot) continue;
      for (const Reading& r : w->readings()) {
        plot.Add(w->session().Name() + " " + Label(r.channel), at,
                 r.status == Status::kOk ? std::optional<double>(r.value) : std::nullopt,
                 ShowText(r.name.c_str(), false), StatusText(r.status));
      }
    }
    if (csv != nullptr &&
        !csv->Write(o.json ? JsonRow(wall, at, latest, o.raw) : CsvRow(wall, at, row, o.raw))) {
      reader = false;
    }
    draw();
    if (interrupt::Requested()) break;
    next = std::max(next + interval, Clock::now());
  }
  // A duration is the log's length: it ends there, not at its last reading.
  if (reader && o.duration && !interrupt::Requested() && !(o.count && progress.taken >= *o.count)) {
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(*o.duration));
    while (Clock::now() < end &&
           !interrupt::WaitUntil(std::min(end, Clock::now() + std::chrono::milliseconds(250)))) {
      draw();
    }
  }
  live.End();

  const long long taken = progress.taken;
  const double kept = progress.kept;
  if (o.plot) {
    std::string title;
    std::string where;
    for (const Session* s : sessions) {
      title += (title.empty() ? "" : " + ") + s->Title();
      where += (where.empty() ? "" : ", ") + fmt::format("{} on {}", s->Name(), s->device);
    }
    if (single && !workers.front()->channels().empty()) {
      title += " — " + Label(workers.front()->channels().front());
    }
    std::string every = fmt::format("every {} s", o.interval);
    if (Stretched(kept, o.interval)) {
      every = fmt::format("every {:.3g} s kept (--interval {})", kept, o.interval);
    }
    PlotHeader plotHeader{title,
                          fmt::format("{} · {} reading{} from {} · {}", where, taken,
                                      taken == 1 ? "" : "s", IsoTimestamp(startWall), every),
                          startWall};
    WriteFileAtomically(*o.plot, plot.Render(plotHeader));
  }
  const double took = seconds(Clock::now());
  if (isatty(STDERR_FILENO)) {
    std::string where;
    if (csv != nullptr && !csv->isStandardOutput()) where += " to " + *o.csv;
    if (o.plot) where += (where.empty() ? ", plot in " : ", plot in ") + *o.plot;
    if (csv == nullptr) where += "; not kept: --csv FILE keeps them";
    // The pace from the first reading's start to the last's: n readings
    // come n - 1 intervals apart.
    const std::string pace = taken > 1 ? fmt::format(" (one every {:.2f} s)", kept) : "";
    // \r and clear: over a note the Ctrl-C left on the line.
    WriteStandardError(fmt::format("\r\x1b[K{} reading{} in {:.1f} s{}{}\n{}", taken,
                                   taken == 1 ? "" : "s", took, pace, where, summary.Text()));
  }
  if (o.summary) WriteFileAtomically(*o.summary, summary.Json(startWall, took, taken));
  // A tenth and 10 ms of slack: a reading's own time varies a little.
  if (o.interval > 0 && taken >= 2 && kept > o.interval * 1.1 + 0.01) {
    const auto slowest = std::max_element(workers.begin(), workers.end(), [](auto& a, auto& b) {
      return a->slowestSeconds() < b->slowestSeconds();
    });
    ReportError(
        fmt::format("readings could not keep up with --interval {}: rows came every "
                    "{:.3f} s on average; a reading of {} took up to {:.3f} s",
                    o.interval, kept, (*slowest)->session().Name(), (*slowest)->slowestSeconds()));
  }
  ReportNeverAnswered(workers);
  return kExitOk;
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

)";

constexpr const char* kLogNotes =
    R"(Times take a unit: 500ms, 10s, 2m, 1h, 1d, or combined as 1m30s; a bare number is seconds.
Readings start at 0 and one interval apart. --count N takes N readings and ends after the
last; --duration D starts a reading at every tick before D and ends at D (--duration 20
--interval 0.5: 40 readings in 20 s); with both, whichever comes first.
An existing CSV file is never replaced unasked: --append adds the rows to a file of the same
columns, --overwrite replaces it.
On a terminal a live line on standard error shows the latest value, its unit, the count, the
elapsed time, the interval kept when the readings stretch it and, when the end is known, a
progress bar; at the end a closing line says how many readings came in how long, and a summary
per channel gives the readings, minimum, maximum, mean and last value in its unit, and how many
were not ok (--summary FILE.json writes the same as JSON).
CSV columns: time (ISO 8601, local, milliseconds and UTC offset), seconds since the start, then
per channel its value, name and status ("ok", "not available", "no reading", "invalid", "no
device"); a value without status ok is left empty. With several libraries the columns are per
library and channel ("tansy1 EAD0", "tansy1 EAD0 name", "tansy1 EAD0 status" ...): every library
is read at each tick at the same time, and a row is written when all have answered, so the
slowest sets the pace; standard error says at the end when the readings could not keep up with
--interval. --json writes each row as one JSON object on a line of standard output instead.
Each name is read at the start and then at most every --names-every seconds when it
costs an exchange (every name of the Metex M-3850, channel 0's of the TES2730); a row carries
the latest name read. Ctrl-C ends the log after the reading in progress, with every reading in
the file and the libraries unloaded; a second Ctrl-C ends it at once. A hang-up or SIGTERM ends
it as the first Ctrl-C does.

)";

constexpr const char* kLogExitCodes = R"(

Exit codes: 0 done (a meter that does not answer is not an error), 1 unexpected failure,
2 bad command line (also an existing CSV file without --append or --overwrite, or one whose
columns differ with --append), 3 library missing or not loadable, 4 library refused, 5 no such
device, 6 device in use, 7 device not usable (permission, not a serial device), 8 output (a file
or standard output) not writable, 130 a second Ctrl-C.)";

class Log : public Subcommand {
public:
  CLI::App* Add(CLI::App& app) override {
    auto* command = app.add_subcommand(
        "log", "Take readings at an interval, for a count, a duration or until Ctrl-C");
    AddLibraryOptions(command, options_, true);
    command
        ->add_option("-i,--interval", interval_,
                     "Time between readings (default 1s); 0: as fast as the meters answer, and "
                     "once per frame of its stream for a library that never waits (MY77: about "
                     "0.12 s)")
        ->type_name("TIME");
    namesOption_ =
        command
            ->add_option("--names-every", namesEvery_,
                         "Time between readings of a name that costs an exchange with the "
                         "meter (default 2s; 0: before every value); names that cost nothing are "
                         "read every row")
            ->type_name("TIME");
    countOption_ = command->add_option("-n,--count", count_, "Stop after N readings")->type_name("N");
    durationOption_ =
        command
            ->add_option("-d,--duration", duration_,
                         "Stop at TIME: a reading starts at every tick before it")
            ->type_name("TIME");
    csvOption_ =
        command
            ->add_option(
                "-o,--csv", csv_,
                "Write the readings as CSV to FILE ('-': standard output); without it, CSV goes to "
                "standard output when that is not a terminal")
            ->type_name("FILE");
    appendOption_ = command->add_flag(
        "--append", append_,
        "Add the rows to the end of an existing --csv FILE whose header is this log's");
    overwriteOption_ =
        command->add_flag("--overwrite", overwrite_, "Replace an existing --csv FILE");
    appendOption_->excludes(overwriteOption_);
    overwriteOption_->excludes(appendOption_);
    jsonOption_ = command->add_flag(
        "--json", json_,
        "Write each row to standard output as one JSON object on a line (JSON Lines), not CSV");
    plotOption_ =
        command
            ->add_option("-g,--plot", plot_,
                         "Write a chart of every channel of every library to FILE.svg when the log "
                         "ends")
            ->type_name("FILE.svg");
    summaryOption_ = command
                         ->add_option("--summary", summary_,
                                      "Write the summary of each channel to FILE.json when the "
                                      "log ends")
                         ->type_name("FILE.json");
    jsonOption_->excludes(csvOption_);
    csvOption_->excludes(jsonOption_);
    command->footer(std::string(kLogExamples) + kLogNotes + kReadingNotes + "\n\n" + kPortNotes +
                    kLogExitCodes);
    return command;
  }

  int Run() override {
    LogOptions log;
    log.interval = ParseSeconds(interval_, "--interval", true);
    if (*countOption_) log.count = ParseCount(count_);
    if (*durationOption_) log.duration = ParseSeconds(duration_, "--duration", false);
    if (*namesOption_) log.namesEvery = ParseSeconds(namesEvery_, "--names-every", true);
    if (*csvOption_) log.csv = csv_;
    if (*plotOption_) log.plot = plot_;
    if (*summaryOption_) log.summary = summary_;
    log.json = json_;
    if ((append_ || overwrite_) && (!log.csv || *log.csv == "-")) {
      throw HostError(kExitUsage, fmt::format("{} is for the file of --csv FILE",
                                              append_ ? "--append" : "--overwrite"));
    }
    log.csvMode = append_ ? CsvMode::kAppend : overwrite_ ? CsvMode::kOverwrite : CsvMode::kNew;
    log.channels = options_.channels;
    log.raw = options_.raw;
    // Ctrl-C must reach this thread's loop, not a simulator's thread.
    const auto targets = TargetsOf(options_, "log");
    // Before a simulator or library starts.
    if (log.csv && *log.csv != "-") CheckCsvPath(*log.csv, log.csvMode);
    if (log.plot) CheckPlotPath(*log.plot);
    interrupt::Install();
    interrupt::Watch();
    auto sessions = OpenSessions(targets);
    return FinishStandardOutput(RunLog(Pointers(sessions), log));
  }

private:
  LibraryOptions options_;
  std::string interval_ = "1";
  std::string count_;
  std::string duration_;
  std::string csv_;
  std::string plot_;
  std::string summary_;
  std::string namesEvery_ = "2";
  bool append_ = false;
  bool overwrite_ = false;
  bool json_ = false;
  CLI::Option* namesOption_ = nullptr;
  CLI::Option* countOption_ = nullptr;
  CLI::Option* durationOption_ = nullptr;
  CLI::Option* csvOption_ = nullptr;
  CLI::Option* appendOption_ = nullptr;
  CLI::Option* overwriteOption_ = nullptr;
  CLI::Option* jsonOption_ = nullptr;
  CLI::Option* plotOption_ = nullptr;
  CLI::Option* summaryOption_ = nullptr;
};

} // namespace

std::unique_ptr<Subcommand> LogSubcommand() { return std::make_unique<Log>(); }

} // namespace ml::host
