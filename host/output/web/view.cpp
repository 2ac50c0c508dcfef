#include "host/output/web/view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/output/chart.h"
#include "host/output/quantity.h"
#include "host/text/text.h"

namespace ml::host::web {
namespace {

std::string Number(std::optional<double> value) { return value ? JsonNumber(*value) : "null"; }

// The quantity a chart and its statistics are kept for: unit and coupling.
std::string Quantity(const Sample& s) {
  const std::string coupling = CouplingText(s.coupling);
  return coupling.empty() ? s.unit : s.unit + " " + coupling;
}

// Returns a descriptor that the caller must close, or -1 with error set. The file has no name left
// in the directory, so its space is freed once the descriptor closes, even after a crash.
int OpenUnnamed(const std::string& directory, std::string& error) {
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, removed at once.
  std::string path = directory + "/meterlink-serve-XXXXXX";
  // mkostemp writes the name it chose into path, which unlink then needs.
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) {
    unlink(path.c_str());
    return fd;
  }
  error = fmt::format("cannot keep the run's CSV in {}: {}", directory, strerror(errno));
  return -1;
}

} // namespace

View::View(const std::string& tempDirectory, Limits limits)
    : limits_(limits),
      broadcaster_(limits.clients, limits.queueBytes),
      tempDirectory_(tempDirectory) {
  csvFd_ = OpenUnnamed(tempDirectory, csvError_);
  if (csvFd_ < 0) throw HostError(kExitOutput, csvError_);
  publisher_ = std::thread([this] { Publish(); });
}

void View::Begin(std::vector<Meter> meters, double interval, const std::string& csvHeader) {
  std::lock_guard lock(mutex_);
  meters_ = std::move(meters);
  interval_ = interval;
  series_.assign(meters_.size(), {});
  statistics_.assign(meters_.size(), {});
  Keep(csvHeader);
  // Set after the header is kept, so that no row can precede it in the file, and before HelloJson,
  // which reads it for "ready". Clients that subscribed earlier were told false and now get a
  // second hello.
  begun_ = true;
  broadcaster_.Publish(EventText("hello", HelloJson()));
}

View::~View() {
  {
    std::lock_guard lock(inboxMutex_);
    // Changed under the lock, or the publisher could miss the wake-up between its check and its
    // wait. The join below lets it finish the rows still in the inbox, and only then is the file
    // it writes to closed.
    stop_ = true;
  }
  inboxWake_.notify_all();
  publisher_.join();
  broadcaster_.Close();
  if (csvFd_ >= 0) close(csvFd_);
}

void View::Add(Row row) {
  if (!begun_.load()) return;
  {
    std::lock_guard lock(inboxMutex_);
    inbox_.push_back(std::move(row));
  }
  // Publish and Drain wait on the same condition, so waking just one could wake the wrong one.
  inboxWake_.notify_all();
}

void View::Drain() {
  std::unique_lock lock(inboxMutex_);
  // An empty inbox is not enough: Publish empties it before it takes the rows in, and publishing_
  // covers that time.
  inboxWake_.wait(lock, [&] { return inbox_.empty() && !publishing_; });
}

void View::Publish() {
  std::unique_lock lock(inboxMutex_);
  for (;;) {
    inboxWake_.wait(lock, [&] { return stop_ || !inbox_.empty(); });
    if (inbox_.empty()) return; // stopping, with every row taken
    std::deque<Row> rows;
    rows.swap(inbox_);
    publishing_ = true;
    lock.unlock();
    for (const Row& row : rows) Take(row);
    lock.lock();
    publishing_ = false;
    inboxWake_.notify_all();
  }
}

void View::Keep(const std::string& csv) {
  if (!csvError_.empty()) return;
  std::size_t written = 0;
  while (written < csv.size()) {
    const ssize_t n = pwrite(csvFd_, csv.data() + written, csv.size() - written,
                             static_cast<off_t>(csvLength_ + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The readings go on; only the copy that /api/log.csv serves stops,
      // at its last whole row.
      csvError_ = fmt::format(
          "the copy of the run's CSV that /api/log.csv serves stopped at {} bytes, its last "
          "whole row: {} (in {}); --csv FILE keeps every row",
          csvLength_, strerror(n < 0 ? errno : ENOSPC), tempDirectory_);
      // Said once, as the CSV output says a full disk; the readings go on.
      ReportError(csvError_);
      return;
    }
    written += static_cast<std::size_t>(n);
  }
  csvLength_ += written;
}

void View::Take(const Row& row) {
  std::string event;
  {
    std::lock_guard lock(mutex_);
    Keep(row.csv);
    for (std::size_t m = 0; m < row.meters.size() && m < meters_.size(); ++m) {
      const auto& samples = row.meters[m];
      series_[m].resize(std::max(series_[m].size(), samples.size()));
      for (std::size_t c = 0; c < samples.size(); ++c) {
        const Sample& s = samples[c];
        Series& series = series_[m][c];
        ++series.readings;
        if (s.status != Status::kOk) ++series.notOk;
        // Charts and statistics take the values whose status is ok.
        const std::optional<double> value = s.status == Status::kOk ? s.value : std::nullopt;
        Point point{row.seconds, value, Quantity(s)};
        // At most one point a step: the newest replaces the last while that
        // is within a step of the one before it, but a change of status or
        // unit is kept.
        auto& points = series.points;
        if (points.size() >= 2 &&
            row.seconds - points[points.size() - 2].seconds < limits_.historyStep &&
            points.back().value.has_value() == value.has_value() &&
            points.back().unit == point.unit) {
          points.back() = point;
        } else {
          points.push_back(point);
        }
        while (!series.points.empty() &&
               series.points.front().seconds < row.seconds - limits_.historySeconds) {
          series.points.pop_front();
        }
        if (!value || !std::isfinite(*value)) continue;
        auto& stats = statistics_[m];
        const std::string key = s.channel + "\n" + Quantity(s);
        auto it = std::find_if(stats.begin(), stats.end(),
                               [&](const auto& entry) { return entry.first == key; });
        if (it == stats.end()) {
          stats.push_back({key, Statistics{*value, *value, 0, 0}});
          it = stats.end() - 1;
        }
        it->second.min = std::min(it->second.min, *value);
        it->second.max = std::max(it->second.max, *value);
        it->second.sum += *value;
        ++it->second.count;
      }
    }
    latest_ = row;
    event = EventText("row", row.json);
    // Published under the lock, so that a client that subscribes meanwhile
    // gets each row once: in its first event or after it.
    broadcaster_.Publish(event);
  }
}

std::string View::Readings() const {
  std::lock_guard lock(mutex_);
  return latest_ ? latest_->readingsJson : "";
}

std::string View::MetersJson() const {
  std::string out = "[";
  for (std::size_t m = 0; m < meters_.size(); ++m) {
    const Meter& meter = meters_[m];
    out += fmt::format(
        "{}{{\"library\":{},\"name\":{},\"title\":{},\"model\":{},\"port\":{},\"device\":{}}}",
        m ? "," : "", JsonString(meter.library), JsonString(meter.Name()), JsonString(meter.title),
        JsonString(meter.model), JsonString(meter.port), JsonString(meter.device));
  }
  return out + "]";
}

std::string View::HelloJson() const {
  // Before the channels are found, no meters: the page says it waits.
  // The chart rules with the meters, so that the page draws as the plot does.
  std::string out =
      fmt::format("{{\"ready\":{},\"meters\":{},\"interval\":{},\"chart\":{},\"history\":[",
                  begun_ ? "true" : "false", MetersJson(), FormatDouble(interval_), RulesJson());
  for (std::size_t m = 0; m < series_.size(); ++m) {
    out += m ? ",[" : "[";
    for (std::size_t c = 0; c < series_[m].size(); ++c) {
      out += c ? ",[" : "[";
      bool first = true;
      for (const Point& p : series_[m][c].points) {
        out += fmt::format("{}[{},{},{}]", first ? "" : ",", Number(p.seconds), Number(p.value),
                           JsonString(p.unit));
        first = false;
      }
      out += "]";
    }
    out += "]";
  }
  out += "],\"statistics\":[";
  for (std::size_t m = 0; m < statistics_.size(); ++m) {
    out += m ? ",[" : "[";
    bool first = true;
    for (const auto& [key, s] : statistics_[m]) {
      const std::size_t split = key.find('\n');
      out += fmt::format(
          "{}{{\"channel\":{},\"quantity\":{},\"min\":{},\"max\":{},\"sum\":{},"
          "\"count\":{}}}",
          first ? "" : ",", JsonString(key.substr(0, split)), JsonString(key.substr(split + 1)),
          Number(s.min), Number(s.max), Number(s.sum), s.count);
      first = false;
    }
    out += "]";
  }
  out += "],\"latest\":" + (latest_ ? latest_->json : std::string("null"));
  return out + "}";
}

std::shared_ptr<Subscriber> View::Subscribe() {
  std::lock_guard lock(mutex_);
  // A client that lost the stream tries again after a second.
  return broadcaster_.Subscribe("retry: 1000\n" + EventText("hello", HelloJson()));
}

// The input holds pointers into meters_ and latest_, so the lock stays until the text is made.
std::string View::Metrics() const {
  std::lock_guard lock(mutex_);
  std::vector<MetricsInput> input;
  for (std::size_t m = 0; m < meters_.size(); ++m) {
    if (!latest_ || m >= latest_->meters.size()) {
      input.push_back({&meters_[m], nullptr, 0, 0});
      continue;
    }
    for (std::size_t c = 0; c < latest_->meters[m].size(); ++c) {
      // The index is valid because Take sizes series_ to the row before it stores that row in
      // latest_, under one lock.
      const Series& series = series_[m][c];
      input.push_back({&meters_[m], &latest_->meters[m][c], series.readings, series.notOk});
    }
  }
  return PrometheusText(input);
}

std::size_t View::CsvLength() const {
  std::lock_guard lock(mutex_);
  return csvLength_;
}

std::string View::CsvError() const {
  std::lock_guard lock(mutex_);
  return csvError_;
}

} // namespace ml::host::web
