/*
 * Turns a run's options into its list of outputs, whose order is the order of the calls. The live
 * display and the summary are there in each run; the others depend on the options.
 */
#include "host/output/output.h"

#include <unistd.h>

#include "host/output/live.h"
#include "host/output/mqtt/mqtt_output.h"
#include "host/output/plot_output.h"
#include "host/output/rows.h"
#include "host/output/summary.h"
#include "host/output/web/view_output.h"
#include "host/text/text.h"

namespace ml::host {

Outputs ChooseOutputs(const OutputChoice& o) {
  const bool csvToFile = o.csv && *o.csv != "-";
  const bool toStandardOutput = (o.csv && !csvToFile) || o.json;
  // Without --csv and --json, rows still go to standard output when it is piped or redirected, if
  // the default allows it.
  const bool rows = csvToFile || toStandardOutput || (o.csvByDefault && !isatty(STDOUT_FILENO));
  Outputs outputs;
  // Not over CSV or JSON rows that go to the same terminal.
  outputs.push_back(std::make_unique<LiveOutput>(isatty(STDERR_FILENO) != 0 &&
                                                 !(toStandardOutput && isatty(STDOUT_FILENO))));
  if (o.plot) outputs.push_back(PlotOutput(*o.plot));
  std::string where;
  if (csvToFile) where += " to " + ShowPath(*o.csv);
  if (o.plot) where += ", plot in " + ShowPath(*o.plot);
  // A broker alone reads " to URL"; after a file it reads " to a.csv, to URL".
  if (o.mqtt) where += (where.empty() ? " to " : ", to ") + o.mqtt->url.Shown();
  if (!rows && !o.mqtt) where += "; not kept: --csv FILE keeps them";
  outputs.push_back(SummaryOutput(where, o.summary));
  if (csvToFile) {
    outputs.push_back(RowsToFile(*o.csv, o.csvMode));
  } else if (rows) {
    // CSV here covers both an explicit "-" and the default.
    outputs.push_back(RowsToStandardOutput(o.json ? RowFormat::kJsonLines : RowFormat::kCsv));
  }
  if (o.view != nullptr) outputs.push_back(web::ViewOutput(*o.view));
  if (o.mqtt) outputs.push_back(std::make_unique<mqtt::MqttOutput>(*o.mqtt));
  return outputs;
}

} // namespace ml::host
