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
#include "host/output/row_output.h"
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
  const bool csvToTerminal = (!o.csv || *o.csv == "-") && isatty(STDOUT_FILENO);
  // Not over CSV rows that go to the same terminal.
  LiveLine live(isatty(STDERR_FILENO) != 0 && !(o.csv && csvToTerminal));
  live.Draw("finding the channels (a silent meter takes a while)");

  Workers workers = StartWorkers(sessions, ChannelChoice{o.channels, o.namesEvery});
  OnAll(workers, &LibraryWorker::Prepare);

  std::unique_ptr<RowOutput> csv;
  if (o.csv && *o.csv != "-") {
    csv = RowOutput::File(*o.csv);
  } else if (o.csv || (o.csvByDefault && !isatty(STDOUT_FILENO))) {
    csv = RowOutput::StandardOutput();
  }

  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit on the CSV or the plot ends in its message, not in a
  // core dump.
  std::signal(SIGXFSZ, SIG_IGN);
  std::string header = "time,seconds";
  for (const auto& w : workers) {
    header += CsvColumns(single ? "" : w->session().Name() + " ", w->channels());
  }
  bool reader = csv == nullptr || csv->Write(header + "\n");
  if (o.onStart) o.onStart(workers, header + "\n", TickSeconds(o.interval, sessions));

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
    if (o.duration && seconds(next) > *o.duration + 1e-9) break;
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
      if (!o.plot) continue;
      for (const Reading& r : w->readings()) {
        plot.Add(w->session().Name() + " " + Label(r.channel), at,
                 r.status == Status::kOk ? std::optional<double>(r.value) : std::nullopt,
                 ShowText(r.name.c_str(), false), StatusText(r.status));
      }
    }
    const std::string csvRow = CsvRow(wall, at, row, o.raw);
    if (csv != nullptr && !csv->Write(csvRow)) reader = false;
    if (o.onRow) o.onRow(wall, at, workers, csvRow);
    draw();
    if (interrupt::Requested()) break;
    next = std::max(next + interval, Clock::now());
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
    if (csv == nullptr) where += " (not kept: --csv FILE keeps them)";
    const std::string rate =
        taken > 0 && took > 0 ? fmt::format(", {:.2f} a second", taken / took) : "";
    // \r and clear: over a note the Ctrl-C left on the line.
    WriteStandardError(fmt::format("\r\x1b[K{} reading{} in {:.1f} s{}{}\n", taken,
                                   taken == 1 ? "" : "s", took, rate, where));
  }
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
