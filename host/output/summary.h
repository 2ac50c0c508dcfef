// The figures of a log per meter, for the terminal at its end and for
// --summary FILE.json: how many readings, their minimum, maximum, mean and
// last value in each unit the meter measured in, and how many were not ok.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/measurement.h"
#include "host/output/output.h"

namespace ml::host {

class Summary {
public:
  // One measurement of a meter, by its name in the run; library: its
  // library's name where that differs (several of one library).
  void Add(const std::string& name, const Measurement& m, const std::string& library = "");

  // A line per meter: "tansy1: 9 of 10 readings ok (1 no reading); in V
  // DC: min 1.2 V, max 1.5 V, mean 1.35 V, last 1.5 V". With several meters
  // and a line as wide as columns (0: any width), a table of them instead.
  std::string Text(std::size_t columns = 0) const;

  // {"start":..., "seconds":..., "rows":..., "meters":[{"library":...,
  // "name":... (where it differs),
  // "readings":..., "not_ok":..., "statuses":{...}, "units":[{"unit":...,
  // "coupling":..., "readings":..., "min":..., ...}]}]}
  std::string Json(std::chrono::system_clock::time_point start, double seconds,
                   long long rows) const;

private:
  std::string Table() const;

  // The ok readings of a meter in one unit. A meter turned to another
  // range or quantity reads in another unit: its figures are apart.
  struct Figures {
    std::string unit;
    Coupling coupling = Coupling::kNone;
    long long count = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
    double last = 0;
  };
  struct MeterFigures {
    std::string library; // the meter's name in the run
    std::string file;    // its library's, where that differs
    long long readings = 0;
    // Per status other than ok, in the order they first came.
    std::vector<std::pair<Status, long long>> notOk;
    std::vector<Figures> units;
  };
  std::vector<MeterFigures> meters_;
};

// The run's figures as an output: at the end, on a terminal, the closing
// line (how many readings in how long, and `where` they went: " to
// run.csv, plot in run.svg") with the summary under it; and with a file,
// the summary as JSON in it.
std::unique_ptr<Output> SummaryOutput(std::string where, std::optional<std::string> file);

} // namespace ml::host
