#include "host/log.h"

#include <sys/ioctl.h>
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

std::FILE* OpenOutput(const std::string& path, const char* what) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    throw HostError(kExitOutput,
                    fmt::format("cannot write the {} file {}: {}", what, path, strerror(errno)));
  }
  return file;
}

// False when the reader of standard output has gone (`log ... | head`):
// the log then ends as if it had reached its count.
bool Write(std::FILE* out, const std::string& text, const std::string& where) {
  if (std::fputs(text.c_str(), out) < 0 || std::fflush(out) != 0) {
    if (errno == EPIPE && out == stdout) return false;
    throw HostError(kExitOutput, fmt::format("cannot write {}: {}", where, strerror(errno)));
  }
  return true;
}

std::string Elapsed(double seconds) {
  const long tenths = static_cast<long>(seconds * 10);
  const long s = tenths / 10;
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{:02}:{:02}.{}", s / 60, s % 60, tenths % 10);
}

// The live line on a terminal: redrawn in place, cut to the terminal width.
class LiveLine {
public:
  explicit LiveLine(bool on) : on_(on) {}

  void Draw(const std::string& text) {
    if (!on_) return;
    winsize size{};
    const std::size_t columns =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    // Cut by characters, not bytes: the names may hold UTF-8.
    std::string shown;
    std::size_t count = 0;
    for (char c : text) {
      const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      if (starts && ++count >= columns) break;
      shown += c;
    }
    fmt::print(stderr, "\r{}\x1b[K", shown);
    std::fflush(stderr);
    drawn_ = true;
  }

  void End() {
    if (on_ && drawn_) fmt::print(stderr, "\n");
  }

private:
  bool on_;
  bool drawn_ = false;
};

std::string LiveText(const std::vector<Reading>& latest, long long taken, double elapsed,
                     const LogOptions& o, bool stopping) {
  std::string text;
  if (latest.empty()) {
    text = "waiting for the first reading";
  } else {
    const Reading& r = latest.front();
    text = r.status == Status::kOk ? fmt::format("{} {} {}", Label(r.channel), FormatValue(r),
                                                 ShowText(r.name.c_str(), o.raw))
                                   : fmt::format("{} {}", Label(r.channel), StatusText(r.status));
    if (latest.size() > 1) {
      text += fmt::format(" (+{} channel{})", latest.size() - 1, latest.size() > 2 ? "s" : "");
    }
  }
  double fraction = -1;
  if (o.count) {
    text += fmt::format("  |  {}/{}", taken, *o.count);
    fraction = static_cast<double>(taken) / static_cast<double>(*o.count);
  } else {
    text += fmt::format("  |  {} reading{}", taken, taken == 1 ? "" : "s");
  }
  text += "  |  " + Elapsed(elapsed);
  if (o.duration && *o.duration > 0) fraction = std::max(fraction, elapsed / *o.duration);
  if (fraction >= 0) {
    fraction = std::min(fraction, 1.0);
    constexpr int kBar = 20;
    const int filled = static_cast<int>(fraction * kBar);
    text += fmt::format("  [{}{}] {:3}%", std::string(filled, '#'), std::string(kBar - filled, '-'),
                        static_cast<int>(fraction * 100));
  }
  text += stopping ? "  stopping..." : (o.count || o.duration ? "" : "  Ctrl-C stops");
  return text;
}

} // namespace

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
  std::vector<Channel> channels = ChooseChannels(o.channels, offered);
  if (channels.empty()) {
    for (const Named& n : offered) channels.push_back(n.channel);
  }

  std::FILE* csv = nullptr;
  std::string csvWhere = "standard output";
  if (o.csv && *o.csv != "-") {
    csv = OpenOutput(*o.csv, "CSV");
    csvWhere = *o.csv;
  } else if (o.csv || !isatty(STDOUT_FILENO)) {
    csv = stdout;
  }
  std::FILE* svg = o.plot ? OpenOutput(*o.plot, "plot") : nullptr;
  struct Closer {
    std::FILE*& file;
    ~Closer() {
      if (file != nullptr && file != stdout) std::fclose(file);
    }
  } closeCsv{csv}, closeSvg{svg};

  std::signal(SIGPIPE, SIG_IGN);
  bool reader = csv == nullptr || Write(csv, CsvHeader(channels), csvWhere);

  std::vector<PlotPoint> points;
  std::vector<Reading> latest;
  long long taken = 0;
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
    if (o.duration && seconds(next) > *o.duration + 1e-9) break;
    bool stop = false;
    while (!stop && Clock::now() < next) {
      stop = interrupt::WaitUntil(std::min(next, Clock::now() + std::chrono::milliseconds(250)));
      live.Draw(LiveText(latest, taken, seconds(Clock::now()), o, stop));
    }
    if (stop || interrupt::Requested()) break;
    if (taken == 0) live.Draw(LiveText(latest, taken, seconds(Clock::now()), o, false));
    const auto wall = std::chrono::system_clock::now();
    const double at = seconds(Clock::now());
    latest = TakeReading(f, channels, rules);
    ++taken;
    if (csv != nullptr && !Write(csv, CsvRow(wall, at, latest, o.raw), csvWhere)) reader = false;
    if (svg != nullptr && !latest.empty()) {
      const Reading& r = latest.front();
      points.push_back({at, r.status == Status::kOk ? std::optional<double>(r.value) : std::nullopt,
                        StatusText(r.status), ShowText(r.name.c_str(), false), IsoTimestamp(wall)});
    }
    live.Draw(LiveText(latest, taken, seconds(Clock::now()), o, interrupt::Requested()));
    if (interrupt::Requested()) break;
    next = std::max(next + interval, Clock::now());
  }
  live.End();

  if (svg != nullptr) {
    const std::string label = channels.empty() ? "" : Label(channels.front());
    PlotSpec spec{fmt::format("{} — {}", session.Title(), label),
                  fmt::format("{} on {} · {} reading{} from {} · every {} s",
                              std::filesystem::path(session.path).stem().string(), session.device,
                              taken, taken == 1 ? "" : "s", IsoTimestamp(startWall), o.interval),
                  std::move(points)};
    Write(svg, RenderSvg(spec), *o.plot);
  }
  if (isatty(STDERR_FILENO)) {
    std::string where;
    if (csv != nullptr && csv != stdout) where += " to " + *o.csv;
    if (svg != nullptr) where += (where.empty() ? ", plot in " : ", plot in ") + *o.plot;
    if (csv == nullptr) where += " (not kept: --csv FILE keeps them)";
    // \r and clear: over a note the Ctrl-C left on the line.
    fmt::print(stderr, "\r\x1b[K{} reading{} in {:.1f} s{}\n", taken, taken == 1 ? "" : "s",
               seconds(Clock::now()), where);
  }
  return kExitOk;
}

} // namespace ml::host
