// What a run hands its outputs: the meters once at the start, then one row
// at each tick, then how the run ended. Acquisition makes these; every output
// takes them and nothing else.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/measurement.h"
#include "meters/meters.h"

namespace ml::host {

// One meter of a run, as the outputs name and describe it.
struct RunMeter {
  std::string name;    // unique in the run; the library's name unless several share it
  std::string library; // "tansy1"
  std::string path;    // the library file
  int com = 0;         // the library's COM port; 0 when not known
  // The meter's facts; null for a library the command does not know by name.
  const meters::Meter* meter = nullptr;
  std::string title;  // the library's TITRE as it returned it: Windows-1252 bytes
  std::string device; // the device behind the library's port
  // The card channels the rows carry; empty unless they are asked for.
  std::vector<Channel> channels;
};

struct RunStart {
  std::vector<RunMeter> meters;
  // What the run is asked for: the seconds between readings (0: as fast as
  // the meters answer), and where it ends when that is known.
  double interval = 1.0;
  std::optional<long long> count;
  std::optional<double> duration;
  double tick = 0;    // seconds between rows as paced: the interval, or a stream's frame
  bool cards = false; // the rows carry the card channels (--channel, --raw)
  bool raw = false;   // library texts as they are, escaped, not converted
};

// One meter's part of a row.
struct MeterRow {
  Measurement measurement;
  std::vector<Reading> readings; // the card channels; empty unless they are asked for
};

struct Row {
  std::chrono::system_clock::time_point time;
  double seconds = 0;           // since the run's start
  std::vector<MeterRow> meters; // in the order of RunStart::meters
};

// Where a run is between its rows, for the outputs that show it as it goes.
struct Progress {
  long long taken = 0;
  double elapsed = 0;
  double kept = 0; // seconds between rows so far; 0 before the second
  bool stopping = false;
};

struct RunEnd {
  // The wall time at the start of the readings: outputs may have waited
  // before it (a FIFO for its reader), so it is known only now.
  std::chrono::system_clock::time_point start;
  long long rows = 0;
  double seconds = 0; // from the start to the end
  double kept = 0;    // seconds between rows on average; 0 for fewer than two
  // Ended by a failure, which is reported after the outputs have finished.
  bool failed = false;
};

} // namespace ml::host
