#include "host/output/plot_output.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "host/output/file_write.h"
#include "host/output/live.h"
#include "host/output/plot.h"
#include "host/output/tally.h"
#include "host/text/text.h"

namespace ml::host {
namespace {

class PlotFile : public Output {
public:
  explicit PlotFile(std::string path) : path_(std::move(path)) {}

  bool Start(const RunStart& run) override {
    run_ = run;
    plot_ = Plot(run.tick);
    return true;
  }

  bool Take(const Row& row) override {
    // The meter's measurement: a volt is a volt whatever the card channels.
    for (std::size_t i = 0; i < row.meters.size() && i < run_.meters.size(); ++i) {
      plot_.Add(run_.meters[i].name, row.seconds, row.meters[i].measurement);
    }
    return true;
  }

  void Finish(const RunEnd& end) override {
    WriteFileAtomically(path_, plot_.Render(Header(end)), "plot file");
  }

private:
  PlotHeader Header(const RunEnd& end) const {
    std::string title;
    std::string where;
    // The meters by name, each with its library; one the command does not
    // know by the title its library gives. Several of one model are counted
    // instead ("Metex M-3850 ×8"): their names are in the legend.
    std::vector<std::pair<std::string, int>> models;
    for (const RunMeter& m : run_.meters) {
      const std::string model =
          m.meter != nullptr ? m.meter->model : ShowText(m.title.c_str(), false);
      Tally(models, model);
    }
    for (const auto& [model, count] : models) {
      std::string named = model;
      if (count > 1) {
        named += fmt::format(" \u00d7{}", count);
      } else {
        for (const RunMeter& m : run_.meters) {
          if (m.meter != nullptr && m.meter->model == model) named += " (" + m.name + ")";
        }
      }
      title += (title.empty() ? "" : " + ") + named;
    }
    // Where each is, while that fits a line.
    constexpr std::size_t kListed = 4;
    for (const RunMeter& m : run_.meters) {
      if (run_.meters.size() > kListed) break;
      where += (where.empty() ? "" : ", ") + fmt::format("{} on {}", m.name, ShowPath(m.device));
    }
    if (run_.meters.size() > kListed) where = fmt::format("{} meters", run_.meters.size());
    std::string every = fmt::format("every {} s", run_.interval);
    if (Stretched(end.kept, run_.interval)) {
      // The pace as the closing line gives it.
      every = fmt::format("one every {:.2f} s (--interval {})", end.kept, run_.interval);
    }
    return {title,
            fmt::format("{} · {} reading{} from {} · {}", where, end.rows, end.rows == 1 ? "" : "s",
                        LocalTimeText(end.start), every),
            end.start};
  }

  std::string path_;
  RunStart run_;
  Plot plot_;
};

} // namespace

std::unique_ptr<Output> PlotOutput(const std::string& path) {
  return std::make_unique<PlotFile>(path);
}

} // namespace ml::host
