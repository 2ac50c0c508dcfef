#include "host/errors.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace ml::host {

void WriteStandardError(std::string_view text) {
  (void)!write(STDERR_FILENO, text.data(), text.size());
}

void ReportError(std::string_view message) {
  std::string line = "meterlink: ";
  line += message;
  line += '\n';
  WriteStandardError(line);
}

int FinishStandardOutput(int code) {
  std::fflush(stdout);
  return code;
}

} // namespace ml::host
