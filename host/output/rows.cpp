#include "host/output/rows.h"

#include <optional>

#include "host/output/csv.h"
#include "host/output/json.h"

namespace ml::host {
namespace {

class Rows : public Output {
public:
  Rows(RowFormat format, std::optional<std::string> path, CsvMode mode)
      : format_(format), path_(std::move(path)), mode_(mode) {}

  bool Start(const RunStart& run) override {
    run_ = run;
    // JSON Lines have no header.
    const std::string header = format_ == RowFormat::kCsv ? CsvHeader(run) : "";
    if (path_) {
      out_ = RowOutput::File(*path_, mode_, header);
      return out_ != nullptr;
    }
    out_ = RowOutput::StandardOutput();
    return header.empty() || out_->Write(header);
  }

  bool Take(const Row& row) override {
    if (out_ == nullptr) return false;
    return out_->Write(format_ == RowFormat::kCsv ? CsvRow(run_, row) : RowJson(run_, row) + "\n");
  }

private:
  RowFormat format_;
  std::optional<std::string> path_;
  CsvMode mode_;
  RunStart run_;
  std::unique_ptr<RowOutput> out_;
};

} // namespace

std::unique_ptr<Output> RowsToFile(const std::string& path, CsvMode mode) {
  return std::make_unique<Rows>(RowFormat::kCsv, path, mode);
}

std::unique_ptr<Output> RowsToStandardOutput(RowFormat format) {
  return std::make_unique<Rows>(format, std::nullopt, CsvMode::kNew);
}

} // namespace ml::host
