#include "host/output/live.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/output/quantity.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

// A library's measurement as the live line shows it; with --raw its first
// channel as the library gave it.
std::string LiveReading(const MeterRow& l, bool raw) {
  if (raw && !l.readings.empty()) {
    const Reading& r = l.readings.front();
    return r.status == Status::kOk ? fmt::format("{} {} {}", Label(r.channel), FormatValue(r),
                                                 ShowText(r.name.c_str(), raw))
                                   : fmt::format("{} {}", Label(r.channel), StatusText(r.status));
  }
  const Measurement& m = l.measurement;
  return m.status == Status::kOk ? MeasurementText(m)
                                 : Trim(MeasurementText(m) + " " + StatusText(m.status));
}

} // namespace

std::string Elapsed(double seconds) {
  const long tenths = static_cast<long>(seconds * 10);
  const long s = tenths / 10;
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{:02}:{:02}.{}", s / 60, s % 60, tenths % 10);
}

std::string LiveText(const RunStart& o, const Row* latest, const Progress& p) {
  std::string text;
  if (latest == nullptr || latest->meters.empty()) {
    text = "waiting for the first reading";
  } else if (latest->meters.size() == 1) {
    const std::vector<Reading>& readings = latest->meters.front().readings;
    text = LiveReading(latest->meters.front(), o.raw);
    if (o.raw && readings.size() > 1) {
      text += fmt::format(" (+{} channel{})", readings.size() - 1, readings.size() > 2 ? "s" : "");
    }
  } else {
    for (std::size_t i = 0; i < latest->meters.size() && i < o.meters.size(); ++i) {
      text += (text.empty() ? "" : "  ·  ") + o.meters[i].name + " " +
              LiveReading(latest->meters[i], o.raw);
    }
  }
  double fraction = -1;
  if (o.count) {
    text += fmt::format("  |  {}/{}", p.taken, *o.count);
    fraction = static_cast<double>(p.taken) / static_cast<double>(*o.count);
  } else {
    text += fmt::format("  |  {} reading{}", p.taken, p.taken == 1 ? "" : "s");
  }
  text += "  |  " + Elapsed(p.elapsed);
  if (o.duration && *o.duration > 0) fraction = std::max(fraction, p.elapsed / *o.duration);
  if (fraction >= 0) {
    fraction = std::min(fraction, 1.0);
    constexpr int kBar = 20;
    const int filled = static_cast<int>(fraction * kBar);
    text += fmt::format("  [{}{}] {:3}%", std::string(filled, '#'), std::string(kBar - filled, '-'),
                        static_cast<int>(fraction * 100));
  }
  // The interval kept, when it is not the one asked for; last, so that a
  // narrow terminal cuts it first.
  if (Stretched(p.kept, o.interval)) {
    text += fmt::format("  |  every {:.3g} s", p.kept);
  }
  text += p.stopping ? "  stopping..." : (o.count || o.duration ? "" : "  Ctrl-C stops");
  return text;
}

bool Stretched(double kept, double interval) {
  return kept > 0 && (interval == 0 || kept > interval * 1.05);
}

void LiveLine::Draw(const std::string& text) {
  if (!on_) return;
  winsize size{};
  const std::size_t columns =
      ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  // Cut by characters, not bytes: the names may hold UTF-8.
  std::string shown = "\r";
  std::size_t count = 0;
  for (char c : text) {
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts && ++count >= columns) break;
    shown += c;
  }
  shown += "\x1b[K";
  if (Put(shown)) {
    drawn_ = true;
    SetLiveLineShown(true);
  }
}

void LiveLine::End() {
  SetLiveLineShown(false);
  if (on_ && drawn_) Put("\n");
  drawn_ = false;
}

bool LiveOutput::Start(const RunStart& run) {
  run_ = run;
  return true;
}

bool LiveOutput::Take(const Row& row) {
  latest_ = row;
  return true;
}

void LiveOutput::Update(const Progress& progress) {
  if (!run_) {
    line_.Draw("finding the channels (a silent meter takes a while)");
    return;
  }
  line_.Draw(LiveText(*run_, latest_ ? &*latest_ : nullptr, progress));
}

void LiveOutput::Finish(const RunEnd& /*end*/) { line_.End(); }

bool LiveLine::Put(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A terminal left non-blocking and full: this picture is skipped.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
      // The terminal went away (EIO after a hang-up, EPIPE, ...): the log
      // goes on without its live line.
      on_ = false;
      SetLiveLineShown(false);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace ml::host
