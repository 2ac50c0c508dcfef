#include "host/errors.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace ml::host {

void ReportError(std::string_view message) {
  std::string line = "meterlink: ";
  line += message;
  line += '\n';
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

int FinishStandardOutput(int code) {
  std::fflush(stdout);
  return code;
}

} // namespace ml::host
