#include "host/output/summary.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/output/file_write.h"
#include "host/output/quantity.h"
#include "host/output/tally.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

// A figure as the terminal shows it, with its unit and the SI prefix that
// read shows (47.5 µA, not 4.75e-05 A): six digits are more than any
// meter's display, and a mean of three readings needs no more.
std::string Figure(double value, const std::string& unit) {
  // Going through text and back drops the digits past the sixth before the prefix is chosen:
  // 0.99999996 goes in as 1.
  return WithPrefix(std::stod(fmt::format("{:.6g}", value)), unit);
}

// The width of the terminal on standard error; 80 when it does not say.
std::size_t TerminalColumns() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

} // namespace

void Summary::Add(const std::string& name, const Measurement& m, const std::string& library) {
  auto meter = std::find_if(meters_.begin(), meters_.end(),
                            [&](const MeterFigures& f) { return f.library == name; });
  if (meter == meters_.end()) {
    meters_.push_back({name, library == name ? "" : library, 0, {}, {}});
    meter = meters_.end() - 1;
  }
  ++meter->readings;
  if (m.status != Status::kOk) {
    Tally(meter->notOk, m.status);
    return;
  }
  auto f = std::find_if(meter->units.begin(), meter->units.end(), [&](const Figures& figures) {
    return figures.unit == m.unit && figures.coupling == m.coupling;
  });
  if (f == meter->units.end()) {
    meter->units.push_back({m.unit, m.coupling, 0, m.value, m.value, 0, m.value});
    f = meter->units.end() - 1;
  }
  ++f->count;
  f->min = std::min(f->min, m.value);
  f->max = std::max(f->max, m.value);
  // A running mean does not overflow where a sum of large readings would.
  f->mean += (m.value - f->mean) / static_cast<double>(f->count);
  f->last = m.value;
}

namespace {

// "3 no device, 1 changing": the statuses other than ok, with how many.
std::string StatusCounts(const std::vector<std::pair<Status, long long>>& notOk, long long* total) {
  std::string statuses;
  for (const auto& [status, count] : notOk) {
    *total += count;
    statuses += fmt::format("{}{} {}", statuses.empty() ? "" : ", ", count, StatusText(status));
  }
  return statuses;
}

std::string UnitText(const std::string& unit, Coupling coupling) {
  const std::string c = CouplingText(coupling);
  return unit.empty() ? "no unit" : unit + (c.empty() ? "" : " " + c);
}

std::size_t Width(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

} // namespace

std::string Summary::Text(std::size_t columns) const {
  std::string out;
  std::size_t widest = 0;
  for (const MeterFigures& meter : meters_) {
    long long notOk = 0;
    const std::string statuses = StatusCounts(meter.notOk, &notOk);
    // How many were ok comes first: "no reading ok" would read as the status.
    std::string line = fmt::format(
        "{}: {} of {} reading{} ok{}", meter.library, meter.readings - notOk, meter.readings,
        meter.readings == 1 ? "" : "s", statuses.empty() ? "" : " (" + statuses + ")");
    for (const Figures& f : meter.units) {
      const std::string in = f.unit.empty() ? "with no unit" : "in " + UnitText(f.unit, f.coupling);
      // The count of a unit says something only beside another unit's.
      const std::string count = meter.units.size() == 1 ? "" : fmt::format("{} ", f.count);
      line +=
          fmt::format("; {}{}: min {}, max {}, mean {}, last {}", count, in, Figure(f.min, f.unit),
                      Figure(f.max, f.unit), Figure(f.mean, f.unit), Figure(f.last, f.unit));
    }
    widest = std::max(widest, Width(line));
    out += line + "\n";
  }
  // Several meters whose lines the terminal would wrap: a table.
  if (columns > 0 && meters_.size() > 1 && widest >= columns) return Table();
  return out;
}

std::string Summary::Table() const {
  std::vector<std::vector<std::string>> rows = {
      {"meter", "ok", "in", "min", "max", "mean", "last", "not ok"}};
  for (const MeterFigures& meter : meters_) {
    long long notOk = 0;
    const std::string statuses = StatusCounts(meter.notOk, &notOk);
    std::vector<std::string> first = {
        meter.library, fmt::format("{} of {}", meter.readings - notOk, meter.readings)};
    if (meter.units.empty()) {
      first.insert(first.end(), {"", "", "", "", "", statuses});
      rows.push_back(first);
      continue;
    }
    for (std::size_t i = 0; i < meter.units.size(); ++i) {
      const Figures& f = meter.units[i];
      std::vector<std::string> row = i == 0 ? first : std::vector<std::string>{"", ""};
      // The count of a unit says something only beside another unit's.
      const std::string count = meter.units.size() == 1 ? "" : fmt::format(" ({})", f.count);
      row.insert(row.end(), {UnitText(f.unit, f.coupling) + count, Figure(f.min, f.unit),
                             Figure(f.max, f.unit), Figure(f.mean, f.unit), Figure(f.last, f.unit),
                             i == 0 ? statuses : ""});
      rows.push_back(row);
    }
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Figures right-aligned so that their points line up more often.
      const bool figure = c >= 3 && c <= 6;
      const std::string pad(widths[c] - Width(row[c]), ' ');
      line += (c == 0 ? "" : "  ") + (figure ? pad + row[c] : row[c] + pad);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string Summary::Json(std::chrono::system_clock::time_point start, double seconds,
                          long long rows) const {
  std::string out = fmt::format("{{\"start\":{},\"seconds\":{:.3f},\"rows\":{},\"meters\":[",
                                JsonString(IsoTimestamp(start)), seconds, rows);
  for (std::size_t i = 0; i < meters_.size(); ++i) {
    const MeterFigures& meter = meters_[i];
    long long notOk = 0;
    std::string statuses;
    for (const auto& [status, count] : meter.notOk) {
      notOk += count;
      statuses += fmt::format("{}{}:{}", statuses.empty() ? "" : ",",
                              JsonString(StatusText(status)), count);
    }
    out += fmt::format(
        "{}{{\"library\":{},{}\"readings\":{},\"not_ok\":{},\"statuses\":{{{}}},"
        "\"units\":[",
        i == 0 ? "" : ",", JsonString(meter.file.empty() ? meter.library : meter.file),
        meter.file.empty() ? "" : "\"name\":" + JsonString(meter.library) + ",", meter.readings,
        notOk, statuses);
    for (std::size_t j = 0; j < meter.units.size(); ++j) {
      const Figures& f = meter.units[j];
      const std::string coupling = CouplingText(f.coupling);
      out += fmt::format(
          "{}{{\"unit\":{},\"coupling\":{},\"readings\":{},\"min\":{},\"max\":{},"
          "\"mean\":{},\"last\":{}}}",
          j == 0 ? "" : ",", JsonString(f.unit), coupling.empty() ? "null" : JsonString(coupling),
          f.count, JsonNumber(f.min), JsonNumber(f.max), JsonNumber(f.mean), JsonNumber(f.last));
    }
    out += "]}";
  }
  return out + "]}\n";
}

namespace {

class Figures : public Output {
public:
  Figures(std::string where, std::optional<std::string> file)
      : where_(std::move(where)), file_(std::move(file)) {}

  bool Start(const RunStart& run) override {
    run_ = run;
    return true;
  }

  bool Take(const Row& row) override {
    for (std::size_t i = 0; i < row.meters.size() && i < run_.meters.size(); ++i) {
      summary_.Add(run_.meters[i].name, row.meters[i].measurement, run_.meters[i].library);
    }
    return true;
  }

  void Finish(const RunEnd& end) override {
    ClosingLine(end);
    if (file_) {
      WriteFileAtomically(*file_, summary_.Json(end.start, end.seconds, end.rows), "summary file");
    }
  }

private:
  void ClosingLine(const RunEnd& end) const {
    if (!isatty(STDERR_FILENO)) return;
    const long long taken = end.rows;
    // The pace from the first reading's start to the last's: n readings
    // come n - 1 intervals apart.
    const std::string pace = taken > 1 ? fmt::format(" (one every {:.2f} s)", end.kept) : "";
    // \r and clear: over a note the Ctrl-C left on the line.
    WriteStandardError(fmt::format("\r\x1b[K{} reading{} in {:.1f} s{}{}\n{}", taken,
                                   taken == 1 ? "" : "s", end.seconds, pace, where_,
                                   summary_.Text(TerminalColumns())));
  }

  std::string where_;
  std::optional<std::string> file_;
  RunStart run_;
  Summary summary_;
};

} // namespace

std::unique_ptr<Output> SummaryOutput(std::string where, std::optional<std::string> file) {
  return std::make_unique<Figures>(std::move(where), std::move(file));
}

} // namespace ml::host
