/*
 * Turns a run's start and rows into the forms the web view keeps: samples for charts and metrics,
 * and ready-made CSV and JSON text. Start must come before Take, because it stores the run that
 * the rows are formatted with and the View drops rows added before Begin.
 */
#include "host/output/web/view_output.h"

#include <fmt/core.h>

#include "host/output/csv.h"
#include "host/output/json.h"
#include "host/output/quantity.h"
#include "host/output/web/view.h"
#include "host/text/text.h"

namespace ml::host::web {
namespace {

// The meter's measurement: in its SI unit, or for an unknown unit the
// library's number and text.
Sample SampleOf(const Measurement& m) {
  Sample s;
  s.status = m.status;
  // With an unknown unit the number is kept for display, but the View counts it as not ok and
  // leaves it out of charts and statistics.
  if (m.status == Status::kOk || m.status == Status::kUnknownUnit) s.value = m.value;
  s.unit = m.unit;
  s.coupling = m.coupling;
  return s;
}

// A card channel asked for: the library's value, its name as its unit.
Sample SampleOf(const Reading& r, bool raw) {
  Sample s;
  s.channel = Label(r.channel);
  s.status = r.status;
  s.name = ShowText(r.name.c_str(), raw);
  if (r.status == Status::kOk) s.value = r.value;
  // The View keys statistics by channel and unit, so a channel whose name changes starts new ones.
  s.unit = s.name;
  return s;
}

class ViewFeed : public Output {
public:
  explicit ViewFeed(View& view) : view_(view) {}

  bool Start(const RunStart& run) override {
    run_ = run;
    std::vector<Meter> meters;
    for (const RunMeter& m : run.meters) {
      // The name stays empty when it equals the library's, and Meter::Name() then falls back to
      // the library.
      meters.push_back({m.library, ShowText(m.title.c_str(), run.raw), m.device,
                        m.meter != nullptr ? m.meter->model : "",
                        m.meter != nullptr && m.com > 0 ? fmt::format("COM{}", m.com) : "",
                        m.name != m.library ? m.name : ""});
    }
    view_.Begin(std::move(meters), run.tick, CsvHeader(run));
    return true;
  }

  bool Take(const host::Row& row) override {
    Row out;
    out.time = IsoTimestamp(row.time);
    out.seconds = row.seconds;
    out.csv = CsvRow(run_, row);
    out.json = RowJson(run_, row);
    for (std::size_t i = 0; i < row.meters.size() && i < run_.meters.size(); ++i) {
      const MeterRow& m = row.meters[i];
      // The measurement comes first and the channels follow; the View counts its series by this
      // position.
      std::vector<Sample> samples = {SampleOf(m.measurement)};
      for (const Reading& r : m.readings) samples.push_back(SampleOf(r, run_.raw));
      out.meters.push_back(std::move(samples));
      out.readingsJson += (i == 0 ? "" : ",") + ReadingJson(run_.meters[i], m, row.time, run_.raw);
    }
    // One meter gives a bare object, two give "[a,b]" and none gives "[]".
    if (row.meters.size() != 1) out.readingsJson = "[" + out.readingsJson + "]";
    view_.Add(std::move(out));
    return true;
  }

private:
  View& view_;
  RunStart run_;
};

} // namespace

// The output keeps a reference, so the View must outlive it.
std::unique_ptr<Output> ViewOutput(View& view) { return std::make_unique<ViewFeed>(view); }

} // namespace ml::host::web
