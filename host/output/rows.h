// The rows of a run as lines: CSV after its header, or JSON Lines, to a file
// or to standard output.
#pragma once

#include <memory>
#include <string>

#include "host/output/output.h"
#include "host/output/row_output.h"

namespace ml::host {

enum class RowFormat { kCsv, kJsonLines };

// CSV to the file, created or appended to as the mode says (RowOutput::File).
std::unique_ptr<Output> RowsToFile(const std::string& path, CsvMode mode);
std::unique_ptr<Output> RowsToStandardOutput(RowFormat format);

} // namespace ml::host
