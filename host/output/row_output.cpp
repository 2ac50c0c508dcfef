#include "host/output/row_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

std::string Refusal(const std::string& path) {
  return fmt::format(
      "the CSV file {} exists; --append adds the rows to it (when its columns "
      "are this log's), --overwrite replaces it",
      path);
}

// The first line of the file, without its line break, read at most 1 MiB
// far; with `whole` false when it has no line break there, and `crlf` true
// when it ends in CR LF.
std::string FirstLine(int fd, bool& whole, bool& crlf) {
  std::string line;
  char buffer[4096];
  off_t at = 0;
  whole = false;
  while (line.size() < (1u << 20)) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view part(buffer, static_cast<std::size_t>(n));
    const std::size_t end = part.find('\n');
    line += part.substr(0, end);
    if (end != std::string_view::npos) {
      whole = true;
      break;
    }
    at += n;
  }
  crlf = whole && line.ends_with('\r');
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// The offset just past the file's last line break; -1 when it has none, or
// when it cannot be read.
off_t EndOfLastLine(int fd, off_t size) {
  char buffer[4096];
  for (off_t end = size; end > 0;) {
    const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
    const ssize_t n = pread(fd, buffer, static_cast<std::size_t>(end - start), start);
    if (n < 0 && errno == EINTR) continue;
    if (n != end - start) return -1;
    for (ssize_t i = n; i > 0; --i) {
      if (buffer[i - 1] == '\n') return start + i;
    }
    end = start;
  }
  return -1;
}

} // namespace

void CheckCsvPath(const std::string& path, CsvMode mode) {
  struct stat status {};
  // Only a regular file with rows has something to lose; a device or a
  // pipe is written as it is.
  if (mode == CsvMode::kNew && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size > 0) {
    throw HostError(kExitUsage, Refusal(path));
  }
}

std::unique_ptr<RowOutput> RowOutput::File(const std::string& path, CsvMode mode,
                                           const std::string& header) {
  // No O_TRUNC for kNew: a file that has come to hold rows since the check
  // must not be emptied. An appended file is read for its header.
  // A FIFO or a device is only written, as it always was.
  struct stat before {};
  const bool readable =
      mode == CsvMode::kAppend && (stat(path.c_str(), &before) != 0 || S_ISREG(before.st_mode));
  const int flags = (readable ? O_RDWR | O_APPEND : O_WRONLY) | O_CREAT | O_CLOEXEC | O_NOCTTY |
                    (mode == CsvMode::kOverwrite ? O_TRUNC : 0);
  int fd = -1;
  int error = 0;
  {
    // A FIFO's open waits for its reader.
    const interrupt::Interruptible wait;
    do {
      fd = open(path.c_str(), flags, 0666);
      error = errno;
    } while (fd < 0 && error == EINTR && !interrupt::Requested());
  }
  if (fd < 0 && error == EINTR) return nullptr;
  if (fd < 0) {
    throw HostError(kExitOutput,
                    fmt::format("cannot write the CSV file {}: {}", path, strerror(error)));
  }
  std::unique_ptr<RowOutput> out(new RowOutput(fd, true, path));
  struct stat status {};
  const off_t size = out->regular_ && fstat(fd, &status) == 0 ? status.st_size : 0;
  if (mode == CsvMode::kNew && size > 0) throw HostError(kExitUsage, Refusal(path));
  // A stop request while a FIFO's reader reads nothing: no rows for it.
  if (mode != CsvMode::kAppend || size == 0) return out->Write(header) ? std::move(out) : nullptr;
  bool whole = false;
  const std::string existing = FirstLine(fd, whole, out->crlf_);
  const std::string_view columns = std::string_view(header).substr(0, header.find('\n'));
  if (existing != columns) {
    throw HostError(kExitUsage,
                    fmt::format("--append: the columns of {} are not this log's; its header is "
                                "'{}', this log's '{}'; give another file, or --overwrite",
                                path, existing.substr(0, 200), columns));
  }
  // A file that ends in a cut row (a log stopped by a power cut, say) is cut
  // back to its last whole row, so that no short row stays among the rows;
  // a header without its line break gets it.
  const off_t whole_end = EndOfLastLine(fd, size);
  if (whole_end < 0) return out->Write("\n") ? std::move(out) : nullptr;
  if (whole_end < size) {
    if (ftruncate(fd, whole_end) != 0) {
      throw HostError(kExitOutput,
                      fmt::format("cannot write the CSV file {}: {}", path, strerror(errno)));
    }
    ReportError(
        fmt::format("--append: {} ended in a cut row ({} bytes after its last whole "
                    "row); that part is taken off and the rows follow its last whole row",
                    path, size - whole_end));
  }
  return out;
}

std::unique_ptr<RowOutput> RowOutput::StandardOutput() {
  return std::unique_ptr<RowOutput>(new RowOutput(STDOUT_FILENO, false, "standard output"));
}

RowOutput::~RowOutput() {
  if (ownsFd_) close(fd_);
}

bool RowOutput::Write(std::string_view text) {
  // The file's own line ends, so that an appended file keeps one kind.
  std::string crlfLine;
  if (crlf_ && text.ends_with('\n') && !text.ends_with("\r\n")) {
    crlfLine = std::string(text.substr(0, text.size() - 1)) + "\r\n";
  }
  const std::string_view line = crlfLine.empty() ? text : crlfLine;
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
