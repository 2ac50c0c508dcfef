/*
 * Runs a measuring log from the choice of channels to the closing summary. RunLog asks what the
 * library offers, lets ChooseChannels narrow it, then loops: wait for the planned moment, check
 * the device, read, and hand the result to the CSV output, the plot and the live line. These share
 * one vector of latest readings, replaced on each round. The plot and the summary come after the
 * loop, so a log stopped by Ctrl-C reaches them too.
 */
#include "host/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fmt/core.h>

#include "host/csv.h"
#include "host/errors.h"
#include "host/interrupt.h"
#include "host/live.h"
#include "host/output.h"
#include "host/plot.h"
#include "host/text.h"

namespace ml::host {
namespace {

using Clock = std::chrono::steady_clock;

std::string OfferedList(const std::vector<Named>& offered) {
  std::string list;
  for (const Named& n : offered) list += (list.empty() ? "" : ", ") + Label(n.channel);
  return list;
}

// Cuts to tenths instead of rounding: 75.38 s gives 753 tenths and "01:15.3". From one hour on the
// tenths are dropped, so 3725 s gives "1:02:05".
std::string Elapsed(double seconds) {
  const long tenths = static_cast<long>(seconds * 10);
  const long s = tenths / 10;
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{:02}:{:02}.{}", s / 60, s % 60, tenths % 10);
}

std::string LiveText(const std::vector<Reading>& latest, long long taken, double elapsed,
                     const LogOptions& o, bool stopping) {
  std::string text;
  if (latest.empty()) {
    text = "waiting for the first reading";
  } else {
    // Only the first channel is spelt out; the others are just counted, to keep the line short.
    const Reading& r = latest.front();
    text = r.status == Status::kOk ? fmt::format("{} {} {}", Label(r.channel), FormatValue(r),
                                                 ShowText(r.name.c_str(), o.raw))
                                   : fmt::format("{} {}", Label(r.channel), StatusText(r.status));
    if (latest.size() > 1) {
      text += fmt::format(" (+{} channel{})", latest.size() - 1, latest.size() > 2 ? "s" : "");
    }
  }
  // Negative means that no end is known, and then no bar is drawn.
  double fraction = -1;
  if (o.count) {
    text += fmt::format("  |  {}/{}", taken, *o.count);
    fraction = static_cast<double>(taken) / static_cast<double>(*o.count);
  } else {
    text += fmt::format("  |  {} reading{}", taken, taken == 1 ? "" : "s");
  }
  text += "  |  " + Elapsed(elapsed);
  // With both limits set, the one nearer its end drives the bar: 5 of 20 readings is 0.25, 4 s of
  // 10 s is 0.4, so 8 marks and 40% are shown. A duration of 0 is left out, as it would divide by
  // zero.
  if (o.duration && *o.duration > 0) fraction = std::max(fraction, elapsed / *o.duration);
  if (fraction >= 0) {
    // The elapsed time can pass the duration while the last reading is taken; without the cap,
    // kBar - filled would go negative and become a huge string length.
    fraction = std::min(fraction, 1.0);
    constexpr int kBar = 20;
    const int filled = static_cast<int>(fraction * kBar);
    text += fmt::format("  [{}{}] {:3}%", std::string(filled, '#'), std::string(kBar - filled, '-'),
                        static_cast<int>(fraction * 100));
  }
  text += stopping ? "  stopping..." : (o.count || o.duration ? "" : "  Ctrl-C stops");
  return text;
}

// What a reading of a device that is gone shows: no value, no name.
std::vector<Reading> NoDeviceReading(const std::vector<Channel>& channels) {
  // One entry per channel, so that the CSV row keeps a place for each column of the header.
  std::vector<Reading> readings;
  for (const Channel& c : channels) readings.push_back({c, 0.0, Status::kNoDevice, ""});
  return readings;
}

} // namespace

// Keeps the order in which the channels were asked for. An empty request gives an empty result,
// which RunLog replaces by everything offered.
std::vector<Channel> ChooseChannels(const std::vector<std::string>& wanted,
                                    const std::vector<Named>& offered) {
  std::vector<Channel> chosen;
  for (const std::string& text : wanted) {
    const auto channel = ParseChannel(text);
    if (!channel) {
      throw HostError(kExitUsage,
                      fmt::format("--channel: '{}' is not a channel; write EAD0, EA1 ... "
                                  "('meterlink info LIB' lists them)",
                                  text));
    }
    const bool there = std::any_of(offered.begin(), offered.end(),
                                   [&](const Named& n) { return n.channel == *channel; });
    if (!there) {
      throw HostError(kExitUsage,
                      fmt::format("--channel: the library offers no {} now; it offers {}",
                                  Label(*channel), OfferedList(offered)));
    }
    if (std::find(chosen.begin(), chosen.end(), *channel) != chosen.end()) {
      throw HostError(kExitUsage, fmt::format("--channel: {} is given twice", Label(*channel)));
    }
    chosen.push_back(*channel);
  }
  return chosen;
}

int RunLog(Session& session, const LogOptions& o) {
  const Functions& f = session.library->functions();
  const ValueRules rules{session.info && session.info->positiveNoReading};

  const bool csvToTerminal = (!o.csv || *o.csv == "-") && isatty(STDOUT_FILENO);
  // Not over CSV rows that go to the same terminal.
  LiveLine live(isatty(STDERR_FILENO) != 0 && !(o.csv && csvToTerminal));
  live.Draw("finding the channels (a silent meter takes a while)");
  const std::vector<Named> offered = FindChannels(f);
  session.RequireHeldAfterReading(); // a TES2730 reads as it names its channels
  // This throws before an output file is opened, so a mistyped channel does not touch the file.
  std::vector<Channel> channels = ChooseChannels(o.channels, offered);
  if (channels.empty()) {
    for (const Named& n : offered) channels.push_back(n.channel);
  }

  // Stays null when no --csv was given and standard output is a terminal; the rows are then not
  // kept, and later code tests for that.
  std::unique_ptr<RowOutput> csv;
  if (o.csv && *o.csv != "-") {
    csv = RowOutput::File(*o.csv);
  } else if (o.csv || !isatty(STDOUT_FILENO)) {
    csv = RowOutput::StandardOutput();
  }
  if (o.plot) CheckPlotPath(*o.plot);

  // With SIGPIPE ignored, a reader that closes the pipe causes a failed write instead of killing
  // the process, so the plot can still be written.
  std::signal(SIGPIPE, SIG_IGN);
  bool reader = csv == nullptr || csv->Write(CsvHeader(channels));

  Plot plot;
  std::vector<Reading> latest;
  long long taken = 0;
  // The steady clock drives the schedule and the elapsed times, so setting the system clock does
  // not disturb them; the wall clock serves only for time stamps.
  const auto start = Clock::now();
  const auto startWall = std::chrono::system_clock::now();
  const auto seconds = [&](Clock::time_point t) {
    return std::chrono::duration<double>(t - start).count();
  };
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.interval));
  auto next = start;
  while (reader) {
    if (o.count && taken >= *o.count) break;
    // Tests the planned moment, with a margin for rounding. If readings keep pace, an interval of
    // 0.5 and a duration of 1 give three: at 0, 0.5 and 1.0.
    if (o.duration && seconds(next) > *o.duration + 1e-9) break;
    bool stop = false;
    while (!stop && Clock::now() < next) {
      // Waits at most 250 ms at a time so that the elapsed time on the live line keeps moving.
      stop = interrupt::WaitUntil(std::min(next, Clock::now() + std::chrono::milliseconds(250)));
      live.Draw(LiveText(latest, taken, seconds(Clock::now()), o, stop));
    }
    if (stop || interrupt::Requested()) break;
    // The first reading is due at once, so the waiting loop above has drawn nothing yet.
    if (taken == 0) live.Draw(LiveText(latest, taken, seconds(Clock::now()), o, false));
    const auto wall = std::chrono::system_clock::now();
    const double at = seconds(Clock::now());
    // The device watch: a device that is gone is not read, and a reading
    // during which it went is not one (a silent Metex M-3850 reads 0).
    const bool read = session.DeviceReady();
    // The functions are fetched anew instead of through f, because the library may have been
    // loaded again after the device came back.
    if (read) latest = TakeReading(session.library->functions(), channels, rules);
    if (read && session.DeviceThere()) {
      session.RequireHeldAfterReading();
    } else {
      latest = NoDeviceReading(channels);
    }
    // Rows without a device count too, so --count is reached even while the meter is unplugged.
    ++taken;
    // A failed write does not leave the loop here: this reading still goes to the plot, and the
    // loop condition ends the log.
    if (csv != nullptr && !csv->Write(CsvRow(wall, at, latest, o.raw))) reader = false;
    if (o.plot) {
      for (const Reading& r : latest) {
        plot.Add(Label(r.channel), at,
                 r.status == Status::kOk ? std::optional<double>(r.value) : std::nullopt,
                 ShowText(r.name.c_str(), false), StatusText(r.status));
      }
    }
    live.Draw(LiveText(latest, taken, seconds(Clock::now()), o, interrupt::Requested()));
    if (interrupt::Requested()) break;
    // A late reading moves the schedule instead of causing a burst to catch up: with an interval
    // of 1 s, a reading planned for 0 that ends at 2.4 s puts the next at 2.4 and the one after at
    // 3.4.
    next = std::max(next + interval, Clock::now());
  }
  live.End();

  if (o.plot) {
    const std::string label = channels.empty() ? "" : Label(channels.front());
    PlotHeader header{
        fmt::format("{} — {}", session.Title(), label),
        fmt::format("{} on {} · {} reading{} from {} · every {} s",
                    std::filesystem::path(session.path).stem().string(), session.device, taken,
                    taken == 1 ? "" : "s", IsoTimestamp(startWall), o.interval),
        startWall};
    WriteFileAtomically(*o.plot, plot.Render(header));
  }
  if (isatty(STDERR_FILENO)) {
    std::string where;
    if (csv != nullptr && !csv->isStandardOutput()) where += " to " + *o.csv;
    if (o.plot) where += (where.empty() ? ", plot in " : ", plot in ") + *o.plot;
    if (csv == nullptr) where += " (not kept: --csv FILE keeps them)";
    // \r and clear: over a note the Ctrl-C left on the line.
    WriteStandardError(fmt::format("\r\x1b[K{} reading{} in {:.1f} s{}\n", taken,
                                   taken == 1 ? "" : "s", seconds(Clock::now()), where));
  }
  // A closed reader, a Ctrl-C and a reached limit all count as success here.
  return kExitOk;
}

} // namespace ml::host
