// The seam every output of a run plugs into, and the one place where a
// run's outputs are chosen from its options. A new output is a class of its
// own room and one line in ChooseOutputs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/output/mqtt/settings.h"
#include "host/output/row_output.h"
#include "host/row.h"

namespace ml::host {

namespace web {
class View;
}

// One output of a run. The loop calls each output in the order chosen; a
// HostError thrown by one ends the run, and every output still finishes.
class Output {
public:
  virtual ~Output() = default;

  // Once the channels are found, before the first row. False when this
  // output wants no rows after all (a stop request while a FIFO waited for
  // its reader): the run then ends before its first row.
  virtual bool Start(const RunStart& /*run*/) { return true; }
  // Each row, on the loop's thread. False when the reader of this output has
  // gone (a closed pipe or terminal): the run ends as if at its count.
  virtual bool Take(const Row& row) = 0;
  // As the run goes, for an output that shows it: while the channels are
  // found (before Start), while it waits for the tick or the meters'
  // answers, and after each row. Never throws.
  virtual void Update(const Progress& /*progress*/) {}
  // On every exit once every output has started, in their order: the run's
  // end. A HostError thrown here ends the run with it unless the run failed
  // already; then its message is said on standard error, and the outputs
  // after it finish all the same.
  virtual void Finish(const RunEnd& /*end*/) {}
};

using Outputs = std::vector<std::unique_ptr<Output>>;

// What a run's options ask of its outputs.
struct OutputChoice {
  std::optional<std::string> csv; // file, or "-" for standard output
  CsvMode csvMode = CsvMode::kNew;
  bool json = false;                  // rows as JSON Lines on standard output
  std::optional<std::string> plot;    // SVG file
  std::optional<std::string> summary; // JSON file of the summary
  // Without --csv, CSV to standard output when that is not a terminal.
  bool csvByDefault = true;
  // serve: the web view the rows go to as well.
  web::View* view = nullptr;
  // --mqtt: the broker the rows are published to.
  std::optional<mqtt::MqttSettings> mqtt;
};

// The outputs of a run, in the order the loop calls them.
Outputs ChooseOutputs(const OutputChoice& choice);

} // namespace ml::host
