// The one JSON shape of a meter's reading and of a row, wherever one is
// written: read --json, each line of log --json, the web view's latest
// reading and its stream's row events.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "host/row.h"

namespace ml::host {

// A meter's entry: {"library":..., "name":... (only where the run's name of
// the meter is not the library's), then `extra` (fields of its own, each
// followed by a comma), "value":..., "unit":..., "coupling":..., "status":...,
// and with `channels` "channels":[{"channel":..., "function":..., "index":...,
// "value":..., "name":..., "status":...}, ...]}. The value is the number in
// the SI unit, or for the status unknown unit the library's number with its
// text as the unit; null without one.
std::string MeterJson(const RunMeter& meter, const MeterRow& row, bool channels, bool raw,
                      std::string_view extra = {});

// A meter's entry as read --json prints it: with where the reading came
// from ("path", "title", "port", "device"), its "time", and its channels.
std::string ReadingJson(const RunMeter& meter, const MeterRow& row,
                        std::chrono::system_clock::time_point time, bool raw);

// A row: {"time":..., "seconds":..., "meters":[entry, ...]}, the meters in
// the run's order, with their channels when the run carries them; no line
// break.
std::string RowJson(const RunStart& run, const Row& row);

} // namespace ml::host
