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
  } else if (o.csv || !isatty(STDOUT_FILENO)) {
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
    if (csv != nullptr && !csv->Write(CsvRow(wall, at, row, o.raw))) reader = false;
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

} // namespace ml::host
