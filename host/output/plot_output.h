// The plot as an output of a run: every meter's measurement gathered as the
// rows come, and the chart written to its file at the run's end.
#pragma once

#include <memory>
#include <string>

#include "host/output/output.h"

namespace ml::host {

std::unique_ptr<Output> PlotOutput(const std::string& path);

} // namespace ml::host
