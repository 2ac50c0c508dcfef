/*
 * Writes log lines to a stdio stream, flushing each one, and closes the stream on destruction
 * unless it is standard output.
 */
#include "host/output.h"

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "host/errors.h"

namespace ml::host {

std::unique_ptr<RowOutput> RowOutput::File(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    throw HostError(kExitOutput,
                    fmt::format("cannot write the CSV file {}: {}", path, strerror(errno)));
  }
  return std::unique_ptr<RowOutput>(new RowOutput(file, path));
}

std::unique_ptr<RowOutput> RowOutput::StandardOutput() {
  return std::unique_ptr<RowOutput>(new RowOutput(stdout, "standard output"));
}

RowOutput::~RowOutput() {
  if (file_ != stdout) std::fclose(file_);
}

bool RowOutput::Write(std::string_view line) {
  // The flush makes a failed write show up with the line that caused it, not at some later one.
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
    // EPIPE is seen here only when SIGPIPE does not end the process first.
    if (errno == EPIPE && file_ == stdout) return false;
    throw HostError(kExitOutput, fmt::format("cannot write {}: {}", where_, strerror(errno)));
  }
  return true;
}

} // namespace ml::host
