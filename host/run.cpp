#include "host/run.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>

#include <fmt/core.h>

#include "host/acquire/worker.h"
#include "host/errors.h"
#include "host/interrupt.h"

namespace ml::host {

RunMeter MeterOf(const Session& s, std::vector<Channel> channels) {
  // The bytes as ShowText would take them from the library: at most 256.
  const char* title = s.library && s.library->ok() ? s.library->functions().Titre() : nullptr;
  return {.name = s.Name(),
          .library = s.LibraryName(),
          .path = s.path,
          .com = s.com,
          .meter = s.meter,
          .title = title != nullptr ? std::string(title, strnlen(title, 256)) : "",
          .device = s.device,
          .channels = std::move(channels)};
}

bool ShowsCards(const RunChoice& choice) { return !choice.channels.empty() || choice.raw; }

double TickSeconds(double interval, const std::vector<Session*>& sessions) {
  if (interval > 0) return interval;
  double tick = 0;
  for (const Session* s : sessions) tick = std::max(tick, s->Facts().frameSeconds);
  return tick;
}

namespace {

using Clock = std::chrono::steady_clock;

// One run: its pacing, its rows, and its end, which comes on every exit once
// the outputs have started: after hours of logging, a library that loses its
// port or a CSV that cannot be written still leaves the plot and the closing
// line.
class Loop {
public:
  Loop(const std::vector<Session*>& sessions, const RunChoice& choice, Outputs& outputs)
      : sessions_(sessions), choice_(choice), outputs_(outputs) {}

  void Run() {
    Update();
    workers_ = StartWorkers(sessions_, ChannelChoice{.wanted = choice_.channels,
                                                     .namesEvery = choice_.namesEvery,
                                                     .cards = ShowsCards(choice_)});
    OnAll(workers_, &LibraryWorker::Prepare);
    StartOutputs();
    std::exception_ptr failure;
    try {
      Rows();
    } catch (...) {
      failure = std::current_exception();
    }
    FinishOutputs(failure);
    if (failure) std::rethrow_exception(failure);
    // The notes on pace and silence are for a run that ran its course; a
    // failure says what ended it, alone.
    KeepUpNote();
    ReportNeverAnswered(workers_);
  }

private:
  bool Stopping() const {
    return interrupt::Requested() || (choice_.stopRequested && choice_.stopRequested());
  }

  double Seconds(Clock::time_point t) const {
    return std::chrono::duration<double>(t - start_).count();
  }

  RunStart Start() const {
    RunStart run{.meters = {},
                 .interval = choice_.interval,
                 .count = choice_.count,
                 .duration = choice_.duration,
                 .tick = TickSeconds(choice_.interval, sessions_),
                 .cards = ShowsCards(choice_),
                 .raw = choice_.raw};
    for (const auto& w : workers_) {
      run.meters.push_back(
          MeterOf(w->session(), run.cards ? w->channels() : std::vector<Channel>{}));
    }
    return run;
  }

  void StartOutputs() {
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit on an output file ends in its message, not in a core
    // dump.
    std::signal(SIGXFSZ, SIG_IGN);
    run_ = Start();
    for (auto& output : outputs_) {
      // Stopped while a FIFO waited for its reader: no rows.
      if (!output->Start(run_)) reading_ = false;
    }
    start_ = Clock::now();
    startWall_ = std::chrono::system_clock::now();
  }

  void Update() {
    if (start_ != Clock::time_point{}) progress_.elapsed = Seconds(Clock::now());
    progress_.stopping = progress_.stopping || Stopping();
    for (auto& output : outputs_) output->Update(progress_);
  }

  // Waits for the tick, updating the outputs; false when asked to stop.
  bool WaitFor(Clock::time_point next) {
    bool stop = false;
    // A host's own stop is looked at more often than the outputs are updated.
    const auto slice =
        choice_.stopRequested ? std::chrono::milliseconds(20) : std::chrono::milliseconds(250);
    while (!stop && Clock::now() < next) {
      stop = interrupt::WaitUntil(std::min(next, Clock::now() + slice)) || Stopping();
      Update();
    }
    return !stop && !Stopping();
  }

  // Rows at each tick until the count, the duration, a stop request or an
  // output whose reader went away.
  void Rows() {
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(run_.tick));
    auto next = start_;
    while (reading_) {
      if (choice_.count && progress_.taken >= *choice_.count) break;
      // A tick at the duration itself is its end, not a reading.
      if (choice_.duration && Seconds(next) >= *choice_.duration - 1e-9) break;
      if (!WaitFor(next)) break;
      if (progress_.taken == 0) Update();
      TakeRow();
      Update();
      if (Stopping()) break;
      next = std::max(next + interval, Clock::now());
    }
    // A duration is the run's length: it ends there, not at its last
    // reading.
    if (reading_ && choice_.duration && !Stopping() &&
        !(choice_.count && progress_.taken >= *choice_.count)) {
      WaitFor(start_ + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(*choice_.duration)));
    }
  }

  // One reading of every library, to every output.
  void TakeRow() {
    Row row{
        .time = std::chrono::system_clock::now(), .seconds = Seconds(Clock::now()), .meters = {}};
    OnAll(workers_, &LibraryWorker::Read, [this] { Update(); });
    if (progress_.taken++ == 0) firstAt_ = row.seconds;
    if (progress_.taken > 1) {
      progress_.kept = (row.seconds - firstAt_) / static_cast<double>(progress_.taken - 1);
    }
    // This thread's copy: a worker may be writing its next reading.
    for (const auto& w : workers_) {
      row.meters.push_back({w->measurement(), run_.cards ? w->readings() : std::vector<Reading>{}});
    }
    for (auto& output : outputs_) {
      if (!output->Take(row)) reading_ = false;
    }
  }

  void FinishOutputs(std::exception_ptr& failure) {
    RunEnd end{.start = startWall_,
               .rows = progress_.taken,
               .seconds = Seconds(Clock::now()),
               .kept = progress_.kept,
               .failed = failure != nullptr};
    for (auto& output : outputs_) {
      try {
        output->Finish(end);
      } catch (const HostError& e) {
        if (failure) {
          ReportError(e.what());
          continue;
        }
        failure = std::current_exception();
        end.failed = true;
      }
    }
  }

  void KeepUpNote() const {
    const double kept = progress_.kept;
    const double interval = choice_.interval;
    // A tenth and 10 ms of slack: a reading's own time varies a little.
    if (interval <= 0 || progress_.taken < 2 || kept <= interval * 1.1 + 0.01) return;
    const auto slowest = std::max_element(workers_.begin(), workers_.end(), [](auto& a, auto& b) {
      return a->slowestSeconds() < b->slowestSeconds();
    });
    ReportError(
        fmt::format("readings could not keep up with --interval {}: rows came every "
                    "{:.3f} s on average; a reading of {} took up to {:.3f} s",
                    interval, kept, (*slowest)->session().Name(), (*slowest)->slowestSeconds()));
  }

  const std::vector<Session*>& sessions_;
  const RunChoice& choice_;
  Outputs& outputs_;
  Workers workers_;
  RunStart run_;
  bool reading_ = true; // false once an output's reader went away
  Progress progress_;
  Clock::time_point start_;
  std::chrono::system_clock::time_point startWall_;
  double firstAt_ = 0;
};

} // namespace

int Run(const std::vector<Session*>& sessions, const RunChoice& choice, Outputs& outputs) {
  Loop(sessions, choice, outputs).Run();
  return kExitOk;
}

} // namespace ml::host
