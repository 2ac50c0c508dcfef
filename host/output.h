// Where the rows of a log go: a file the log creates, or standard output.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace ml::host {

class RowOutput {
public:
  // Creates (truncates) the file; throws HostError(kExitOutput) when it cannot.
  static std::unique_ptr<RowOutput> File(const std::string& path);
  static std::unique_ptr<RowOutput> StandardOutput();
  ~RowOutput();
  RowOutput(const RowOutput&) = delete;
  RowOutput& operator=(const RowOutput&) = delete;

  // Writes one whole line (the header or a row) and flushes it. False when
  // the reader of standard output has gone (`log ... | head`): the log then
  // ends as if it had reached its count. Throws HostError(kExitOutput) when
  // the line cannot be written.
  bool Write(std::string_view line);

  // "standard output" or the file's path, for messages.
  const std::string& where() const { return where_; }
  bool isStandardOutput() const { return file_ == stdout; }

private:
  RowOutput(std::FILE* file, std::string where) : file_(file), where_(std::move(where)) {}

  std::FILE* file_;
  std::string where_;
};

} // namespace ml::host
