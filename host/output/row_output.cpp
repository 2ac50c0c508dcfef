#include "host/output/row_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "host/errors.h"
#include "host/interrupt.h"

namespace ml::host {

RowOutput::RowOutput(int fd, bool ownsFd, std::string where)
    : fd_(fd), ownsFd_(ownsFd), where_(std::move(where)) {
  struct stat status {};
  regular_ = fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
  // Asked now: a terminal that has hung up no longer says it is one.
  terminal_ = isatty(fd_) != 0;
}

std::unique_ptr<RowOutput> RowOutput::File(const std::string& path) {
  int fd = -1;
  int error = 0;
  {
    // A FIFO's open waits for its reader.
    const interrupt::Interruptible wait;
    do {
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
      error = errno;
    } while (fd < 0 && error == EINTR && !interrupt::Requested());
  }
  if (fd < 0 && error == EINTR) return nullptr;
  if (fd < 0) {
    throw HostError(kExitOutput,
                    fmt::format("cannot write the CSV file {}: {}", path, strerror(error)));
  }
  return std::unique_ptr<RowOutput>(new RowOutput(fd, true, path));
}

std::unique_ptr<RowOutput> RowOutput::StandardOutput() {
  return std::unique_ptr<RowOutput>(new RowOutput(STDOUT_FILENO, false, "standard output"));
}

RowOutput::~RowOutput() {
  if (ownsFd_) close(fd_);
}

bool RowOutput::Write(std::string_view line) {
  struct stat status {};
  if (regular_ && fstat(fd_, &status) == 0 && status.st_nlink == 0) {
    throw HostError(
        kExitOutput,
        fmt::format("{} was removed during the log; the rows written to it are lost",
                    ownsFd_ ? "the CSV file " + where_ : "the file on standard output"));
  }
  std::size_t written = 0;
  // A pipe or a FIFO whose reader reads no more is full: the write waits.
  const interrupt::Interruptible wait;
  while (written < line.size()) {
    const ssize_t n = write(fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) {
      if (!interrupt::Requested()) continue;
      // Stopped while it waited: the row is not written, nor a part of it.
      if (regular_ && written > 0) CutBack(written);
      return false;
    }
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    const int error = n < 0 ? errno : ENOSPC;
    // A reader that went away, or a terminal that was closed, wants no
    // more rows: the log ends as at its count.
    if (!ownsFd_ && (error == EPIPE || (error == EIO && terminal_))) return false;
    const bool whole = regular_ && (written == 0 || CutBack(written));
    throw HostError(kExitOutput, fmt::format("cannot write {}: {}{}", where_, strerror(error),
                                             whole ? "; it ends with the last whole row" : ""));
  }
  return true;
}

bool RowOutput::CutBack(std::size_t written) {
  // The offset is where this row's part ended, also in append mode.
  const off_t end = lseek(fd_, 0, SEEK_CUR);
  const off_t start = end - static_cast<off_t>(written);
  return end >= 0 && start >= 0 && ftruncate(fd_, start) == 0 &&
         lseek(fd_, start, SEEK_SET) == start;
}

} // namespace ml::host
