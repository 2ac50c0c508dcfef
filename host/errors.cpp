#include "host/errors.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "host/interrupt.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

std::string OutputFailure(int error) {
  std::string message = "cannot write standard output";
  // After a failed write the stream only remembers that it failed.
  if (error != 0) message += std::string(": ") + strerror(error);
  return message;
}

// Flushes standard output: 0 when everything printed was written, else the
// errno of the failure (-1 when the stream no longer knows it).
int FlushStandardOutput() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return 0;
  return error != 0 ? error : -1;
}

// Set by the log's thread, read by any thread that reports.
std::atomic<bool> gLiveLineShown{false};

} // namespace

void SetLiveLineShown(bool shown) { gLiveLineShown = shown; }

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = 0;
    {
      // Standard error may be a full pipe too.
      const interrupt::Interruptible wait;
      n = write(STDERR_FILENO, text.data(), text.size());
    }
    if (n < 0 && errno == EINTR && !interrupt::Requested()) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReportError(std::string_view message) {
  // Carriage return and clear: over the live line, in the same write.
  std::string line = gLiveLineShown ? "\r\x1b[Kmeterlink: " : "meterlink: ";
  // A path or a word of the command line holding a newline or an escape
  // sequence must not split the line or act on the terminal.
  line += ShowPath(message);
  line += '\n';
  WriteStandardError(line);
}

int FinishStandardOutput(int code) {
  const int error = FlushStandardOutput();
  // A reader that went away (`| head`) wanted no more: not a failure.
  if (error == 0 || error == EPIPE) return code;
  ReportError(OutputFailure(error > 0 ? error : 0));
  return kExitOutput;
}

int ReportFailure(const std::exception& failure) {
  const auto* host = dynamic_cast<const HostError*>(&failure);
  const int error = FlushStandardOutput();
  if (host == nullptr && error != 0) {
    // The formatting library throws when a write on standard output fails;
    // its error code is the errno.
    const auto* system = dynamic_cast<const std::system_error*>(&failure);
    const int code = system != nullptr && system->code().category() == std::generic_category()
                         ? system->code().value()
                         : error;
    if (code == EPIPE) return kExitOk;
    ReportError(OutputFailure(code > 0 ? code : 0));
    return kExitOutput;
  }
  ReportError(failure.what());
  if (error != 0 && error != EPIPE) ReportError(OutputFailure(error > 0 ? error : 0));
  return host != nullptr ? host->code() : kExitFailure;
}

} // namespace ml::host
