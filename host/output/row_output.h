// Where the rows of a log go: a file the log creates, or standard output.
// Every line that reaches the output is a whole row: a row that cannot be
// written whole is cut back off a regular file before the error is raised.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ml::host {

// What a log does to a CSV file that exists.
enum class CsvMode {
  kNew,       // refuse it unless it is empty
  kAppend,    // add rows to it when its header is the log's
  kOverwrite, // replace it
};

// Before the log starts: throws HostError(kExitUsage) for a file with rows
// that kNew would replace.
void CheckCsvPath(const std::string& path, CsvMode mode);

class RowOutput {
public:
  // Creates the file, truncating it unless the mode is kAppend, and writes
  // the header line (its line break included) unless an appended file has
  // it already (a file that ends in a cut row is first cut back to its last
  // whole row, and that is said; rows appended to a file with CR LF line
  // ends get them too); throws HostError(kExitUsage) when an appended file's header
  // differs (or, for kNew, when the file has come to hold rows since it was
  // checked), and HostError(kExitOutput) when it cannot be written. Null
  // when a stop request ended the wait for a FIFO's reader.
  static std::unique_ptr<RowOutput> File(const std::string& path, CsvMode mode,
                                         const std::string& header);
  static std::unique_ptr<RowOutput> StandardOutput();
  ~RowOutput();
  RowOutput(const RowOutput&) = delete;
  RowOutput& operator=(const RowOutput&) = delete;

  // Writes one whole line (the header or a row). False when the reader of
  // standard output has gone (`log ... | head`, or the terminal was closed),
  // or when a stop request ended a write that waited on a reader who reads
  // no more (a full pipe): the log then ends as if it had reached its count. Throws
  // HostError(kExitOutput) when the line cannot be written (the file then ends with the last whole
  // row), or when the file has been removed since it was created.
  bool Write(std::string_view line);

  // "standard output" or the file's path, for messages.
  const std::string& where() const { return where_; }
  bool isStandardOutput() const { return !ownsFd_; }

private:
  RowOutput(int fd, bool ownsFd, std::string where);
  // Takes the part of a row that was written off the end of a regular file,
  // so that it ends with the last whole row; false when that failed.
  bool CutBack(std::size_t written);

  int fd_;
  bool ownsFd_;
  std::string where_;
  bool regular_ = false; // a regular file: it can be cut back, and removed
  bool terminal_ = false;
  bool crlf_ = false; // an appended file whose lines end in CR LF
};

} // namespace ml::host
