// What the web view knows of a run: the meters, their latest row, the
// counts, a window of recent values for the charts, the statistics since
// the start, and every CSV row of the run in a file of its own, so that
// memory stays bounded over a day. The reading thread gives it each row;
// the server's threads read it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/measurement.h"
#include "host/output/web/broadcast.h"

namespace ml::host::web {

struct Meter {
  std::string library; // "tansy1"
  std::string title;   // the meter as its library names it
  std::string device;
  std::string model; // "Metex M-3850"; empty for a library the command does not know
  std::string port;  // the library's COM port, "COM1"; empty when not known
  std::string name;  // the meter's name in the run, where it differs from the library's
  const std::string& Name() const { return name.empty() ? library : name; }
};

// One value of a meter in a row: its measurement (channel empty), or one of
// the card channels asked for.
struct Sample {
  std::string channel;         // "EAD0"; empty for the measurement
  std::optional<double> value; // in the unit below; set when there is one
  std::string unit;            // "V", "Ω", ...: the SI unit; for a channel, its name
  Coupling coupling = Coupling::kNone;
  Status status = Status::kNotAvailable;
  std::string name; // the library's text of a channel
};

struct Row {
  std::string time; // ISO 8601
  double seconds = 0;
  std::vector<std::vector<Sample>> meters; // in the order of the meters
  std::string readingsJson;                // /api/readings: as `read --json` prints it
  std::string csv;                         // the CSV line, ending in a newline
  std::string json;                        // the stream's row event: a line of log --json
};

// Per meter, channel and unit: since the start.
struct Statistics {
  double min = 0;
  double max = 0;
  double sum = 0;
  long long count = 0;
};

struct Limits {
  std::size_t clients = 64;         // stream clients at once
  std::size_t queueBytes = 1 << 20; // events waiting for one client
  double historySeconds = 3600;     // the longest span a chart shows
  double historyStep = 0.5;         // at most one point a channel this often
};

class View {
public:
  // The CSV of the run is kept in an unnamed file in tempDirectory. Throws
  // HostError when that file cannot be made.
  explicit View(const std::string& tempDirectory, Limits limits = {});
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Once the channels are found: the meters, the seconds between rows, and
  // the CSV's first line with its newline. Every client gets them at once.
  void Begin(std::vector<Meter> meters, double interval, const std::string& csvHeader);
  // A row, from the reading thread: it is only handed over, to a thread of
  // the view's own, so that the reading never waits for a client. Rows
  // before Begin are not kept.
  void Add(Row row);
  // Waits until every row added so far is taken in.
  void Drain();

  // The latest row as JSON; empty before the first.
  std::string Readings() const;
  std::string Metrics() const;
  // A stream client, its first event the meters, the recent values and the
  // statistics; null when there are too many.
  std::shared_ptr<Subscriber> Subscribe();
  // The CSV file's descriptor and the length of its whole rows now; the
  // descriptor stays open as long as the view. When the copy could not be
  // kept to the end, it stops at its last whole row and CsvError says why.
  int csvFd() const { return csvFd_; }
  std::size_t CsvLength() const;
  std::string CsvError() const;
  // Ends every stream.
  void Close() { broadcaster_.Close(); }
  const Broadcaster& broadcaster() const { return broadcaster_; }

private:
  struct Point {
    double seconds;
    std::optional<double> value;
    std::string unit;
  };
  struct Series {
    std::deque<Point> points;
    long long readings = 0;
    long long notOk = 0;
  };
  // The publishing thread: takes the rows in as they come.
  void Publish();
  void Take(const Row& row);
  std::string MetersJson() const;
  std::string HelloJson() const;
  void Keep(const std::string& csv);

  std::vector<Meter> meters_;
  double interval_ = 0;
  std::atomic<bool> begun_{false};
  Limits limits_;
  Broadcaster broadcaster_;
  std::string tempDirectory_;
  mutable std::mutex mutex_;
  std::optional<Row> latest_;
  std::vector<std::vector<Series>> series_;                    // per meter, per channel
  std::vector<std::vector<std::pair<std::string, Statistics>>> // per meter and channel: unit, stats
      statistics_;
  int csvFd_ = -1;
  std::size_t csvLength_ = 0;
  std::string csvError_;

  // The rows handed over and not yet taken in.
  std::mutex inboxMutex_;
  std::condition_variable inboxWake_;
  std::deque<Row> inbox_;
  bool publishing_ = false;
  bool stop_ = false;
  std::thread publisher_; // last: it starts once the rest is made
};

// The Prometheus text exposition of the meters' latest samples and counts.
struct MetricsInput {
  const Meter* meter;
  const Sample* sample; // null before the first row
  long long readings;
  long long notOk;
};
std::string PrometheusText(const std::vector<MetricsInput>& series);

// A label value as the exposition format writes it: \\, \" and \n escaped.
std::string LabelValue(const std::string& text);

} // namespace ml::host::web
