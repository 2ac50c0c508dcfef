// The figures of a log per channel, for the terminal at its end and for
// --summary FILE.json: how many readings, their minimum, maximum, mean and
// last value in each unit the channel read in, and how many were not ok.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/measurement.h"

namespace ml::host {

class Summary {
public:
  // One reading of a library's channel; `unit` as the outputs show it.
  void Add(const std::string& library, const Channel& channel, Status status, double value,
           const std::string& unit);

  // A line per channel: "tansy1 EAD0: 10 readings in V: min 1.2, max 1.5,
  // mean 1.35, last 1.5; 1 not ok (no reading)".
  std::string Text() const;

  // {"start":..., "seconds":..., "rows":..., "channels":[{"library":...,
  // "channel":..., "readings":..., "not_ok":..., "statuses":{...},
  // "units":[{"unit":..., "readings":..., "min":..., ...}]}]}
  std::string Json(std::chrono::system_clock::time_point start, double seconds,
                   long long rows) const;

private:
  // The ok readings of a channel in one unit. A meter turned to another
  // range or quantity reads in another unit: its figures are apart.
  struct Figures {
    std::string unit;
    long long count = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
    double last = 0;
  };
  struct ChannelFigures {
    std::string library;
    Channel channel;
    long long readings = 0;
    // Per status other than ok, in the order they first came.
    std::vector<std::pair<Status, long long>> notOk;
    std::vector<Figures> units;
  };
  std::vector<ChannelFigures> channels_;
};

} // namespace ml::host
