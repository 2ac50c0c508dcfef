#include "host/output/live.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/output/quantity.h"
#include "host/output/tally.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

// A library's measurement as the live line shows it; with --raw its first
// channel as the library gave it. Short: without the DC that most readings
// carry.
std::string LiveReading(const MeterRow& l, bool raw, bool shortForm = false) {
  if (raw && !l.readings.empty()) {
    const Reading& r = l.readings.front();
    return r.status == Status::kOk ? fmt::format("{} {} {}", Label(r.channel), FormatValue(r),
                                                 ShowText(r.name.c_str(), raw))
                                   : fmt::format("{} {}", Label(r.channel), StatusText(r.status));
  }
  Measurement m = l.measurement;
  if (shortForm && m.coupling == Coupling::kDc) m.coupling = Coupling::kNone;
  return m.status == Status::kOk ? MeasurementText(m)
                                 : Trim(MeasurementText(m) + " " + StatusText(m.status));
}

// Characters, not bytes: the names and units may hold UTF-8.
std::size_t Width(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// How the meters' part of the line is told, from the longest form to the
// shortest: each meter named, then closer together without "DC", then the
// values alone in the order of the command line, then only how many are
// ok and what the others say.
enum class MeterForm { kNamed, kTight, kValues, kCounts };

std::string MeterPart(const RunStart& o, const Row& latest, MeterForm form) {
  const std::size_t n = std::min(latest.meters.size(), o.meters.size());
  if (n == 1) {
    const std::vector<Reading>& readings = latest.meters.front().readings;
    std::string text = LiveReading(latest.meters.front(), o.raw, form != MeterForm::kNamed);
    if (o.raw && readings.size() > 1) {
      text += fmt::format(" (+{} channel{})", readings.size() - 1, readings.size() > 2 ? "s" : "");
    }
    return text;
  }
  if (form == MeterForm::kCounts) {
    long long ok = 0;
    std::vector<std::pair<Status, long long>> others;
    for (std::size_t i = 0; i < n; ++i) {
      const Status status = latest.meters[i].measurement.status;
      if (status == Status::kOk) {
        ++ok;
        continue;
      }
      Tally(others, status);
    }
    std::string text = fmt::format("{} meters: {} ok", n, ok);
    for (const auto& [status, count] : others) {
      text += fmt::format(", {} {}", count, StatusText(status));
    }
    return text;
  }
  std::string text;
  const char* separator = form == MeterForm::kNamed ? "  ·  " : " · ";
  for (std::size_t i = 0; i < n; ++i) {
    text += (i == 0 ? "" : separator);
    if (form != MeterForm::kValues) text += o.meters[i].name + " ";
    text += LiveReading(latest.meters[i], o.raw, form != MeterForm::kNamed);
  }
  return text;
}

// How much of the progress is told: in full with the hints, then without
// the hint to press Ctrl-C, then with a shorter bar and without the pace
// kept, then the count, time and percentage alone.
enum class ProgressForm { kFull, kNoHint, kShort, kLeast };

std::string ProgressPart(const RunStart& o, const Progress& p, ProgressForm form) {
  const bool least = form == ProgressForm::kLeast;
  const char* bar = least ? " " : "  |  ";
  std::string text;
  double fraction = -1;
  if (o.count) {
    text += fmt::format("{}{}/{}", bar, p.taken, *o.count);
    fraction = static_cast<double>(p.taken) / static_cast<double>(*o.count);
  } else {
    text += fmt::format("{}{} reading{}", bar, p.taken, p.taken == 1 ? "" : "s");
  }
  text += bar + Elapsed(p.elapsed);
  if (o.duration && *o.duration > 0) fraction = std::max(fraction, p.elapsed / *o.duration);
  if (fraction >= 0) {
    fraction = std::min(fraction, 1.0);
    const int length = form == ProgressForm::kShort ? 10 : least ? 0 : 20;
    const int filled = static_cast<int>(fraction * length);
    if (length > 0) {
      text += fmt::format("  [{}{}]", std::string(filled, '#'), std::string(length - filled, '-'));
    }
    text += fmt::format(" {:3}%", static_cast<int>(fraction * 100));
  }
  // The interval kept, when it is not the one asked for.
  if (Stretched(p.kept, o.interval) &&
      (form == ProgressForm::kFull || form == ProgressForm::kNoHint)) {
    text += fmt::format("  |  every {:.3g} s", p.kept);
  }
  if (p.stopping) {
    text += least ? " stopping" : "  stopping...";
  } else if (form == ProgressForm::kFull && !o.count && !o.duration) {
    text += "  Ctrl-C stops";
  }
  return text;
}

} // namespace

std::string Elapsed(double seconds) {
  const long tenths = static_cast<long>(seconds * 10);
  const long s = tenths / 10;
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("{:02}:{:02}.{}", s / 60, s % 60, tenths % 10);
}

std::string LiveText(const RunStart& o, const Row* latest, const Progress& p, std::size_t columns) {
  const bool none = latest == nullptr || latest->meters.empty() || o.meters.empty();
  // Each meter shortened before the progress is; the count, the time and
  // the progress stay to the last.
  constexpr std::pair<MeterForm, ProgressForm> kForms[] = {
      {MeterForm::kNamed, ProgressForm::kFull},   {MeterForm::kNamed, ProgressForm::kNoHint},
      {MeterForm::kTight, ProgressForm::kNoHint}, {MeterForm::kValues, ProgressForm::kNoHint},
      {MeterForm::kValues, ProgressForm::kShort}, {MeterForm::kCounts, ProgressForm::kShort},
      {MeterForm::kCounts, ProgressForm::kLeast}};
  std::string text;
  for (const auto& [meters, progress] : kForms) {
    text = (none ? std::string("waiting for the first reading") : MeterPart(o, *latest, meters)) +
           ProgressPart(o, p, progress);
    // A terminal's last column is left free: writing there wraps on some.
    if (columns == 0 || Width(text) < columns) break;
  }
  return text;
}

bool Stretched(double kept, double interval) {
  return kept > 0 && (interval == 0 || kept > interval * 1.05);
}

std::size_t LiveLine::Columns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void LiveLine::Draw(const std::string& text) {
  if (!on_) return;
  const std::size_t columns = Columns();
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
  line_.Draw(LiveText(*run_, latest_ ? &*latest_ : nullptr, progress, LiveLine::Columns()));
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
