// What a log shows on a terminal of a given width: the live line, each
// meter shortened first, then the progress, never the count, the time and
// the percentage; and the summary at its end, a table when several meters'
// lines would wrap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fmt/core.h>

#include "host/output/live.h"
#include "host/output/summary.h"

namespace ml::host {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// n meters, the last of them with its device gone, at reading 12, halfway through a
// 60-second log.
struct Line {
  RunStart run;
  Row row;
  Progress progress;
  explicit Line(std::size_t n, bool endKnown = true) {
    for (std::size_t i = 0; i < n; ++i) {
      RunMeter meter;
      meter.name = n == 1 ? "tansy1" : fmt::format("tansy1@ttyUSB{}", i);
      run.meters.push_back(meter);
      const bool gone = n > 1 && i == n - 1;
      MeterRow part;
      part.measurement = {1.234, "V", Coupling::kDc, gone ? Status::kNoDevice : Status::kOk};
      row.meters.push_back(part);
    }
    run.interval = 0.25;
    if (endKnown) run.duration = 60;
    progress = {.taken = 12, .elapsed = 30.0, .kept = 0.25};
  }
  std::string Text(std::size_t columns) const { return LiveText(run, &row, progress, columns); }
};

TEST(LiveText, FitsTheTerminalKeepingCountTimeAndProgress) {
  const struct {
    std::size_t meters;
    std::size_t columns;
    std::vector<std::string> shown;
    std::vector<std::string> notShown;
  } cases[] = {
      // Wide: each meter by name, with the full bar.
      {3, 200, {"tansy1@ttyUSB0 1.234 V DC  ·  ", "tansy1@ttyUSB2 no device", "[#"}, {}},
      // Three at 80: the values alone, in order, and a shorter bar.
      {3, 80, {"1.234 V · 1.234 V · no device", "[#", "12 readings"}, {"ttyUSB", " DC"}},
      // Sixteen at 80: how many are ok, and what the others say.
      {16, 80, {"16 meters: 15 ok, 1 no device", "[#"}, {"1.234"}},
      // Sixteen on a wide screen: every value.
      {16, 250, {"1.234 V · ", "· no device  |"}, {"meters:"}},
      // Narrower than anything: the least, cut by the terminal.
      {16, 40, {"16 meters"}, {"[#"}},
      {1, 80, {"1.234 V DC  |  12 readings  |  00:30.0  [##########-"}, {}},
      {1, 40, {"1.234 V 12 readings 00:30.0  50%"}, {}},
  };
  for (const auto& c : cases) {
    const std::string text = Line(c.meters).Text(c.columns);
    const std::string where = fmt::format("{} meters in {} columns: {}", c.meters, c.columns, text);
    if (c.columns >= 50) {
      EXPECT_LT(Width(text), c.columns) << where;
    }
    EXPECT_THAT(text, HasSubstr("12 readings")) << where;
    EXPECT_THAT(text, HasSubstr("00:30.0")) << where;
    EXPECT_THAT(text, HasSubstr("50%")) << where;
    for (const std::string& s : c.shown) EXPECT_THAT(text, HasSubstr(s)) << where;
    for (const std::string& s : c.notShown) EXPECT_THAT(text, Not(HasSubstr(s))) << where;
  }
}

TEST(LiveText, HintsGoBeforeTheMeters) {
  Line line(2, false);
  line.progress.kept = 0.5; // slower than asked
  const std::string wide = line.Text(0);
  EXPECT_THAT(wide, HasSubstr("tansy1@ttyUSB1 no device  |  12 readings  |  00:30.0  |  every "
                              "0.5 s  Ctrl-C stops"));
  // Just too narrow for the hint: the names stay.
  const std::string narrower = line.Text(Width(wide) - 1);
  EXPECT_THAT(narrower, HasSubstr("tansy1@ttyUSB0 1.234 V DC"));
  EXPECT_THAT(narrower, Not(HasSubstr("Ctrl-C")));
  EXPECT_THAT(narrower, HasSubstr("every 0.5 s"));
  line.progress.stopping = true;
  EXPECT_THAT(line.Text(40), HasSubstr("stopping"));
}

TEST(SummaryText, ATableWhenSeveralMetersWouldWrap) {
  Summary summary;
  const Measurement volts{1.5, "V", Coupling::kDc, Status::kOk};
  const Measurement gone{0, "", Coupling::kNone, Status::kNoDevice};
  for (int i = 0; i < 2; ++i) {
    summary.Add("tansy1@ttyUSB0", volts);
    summary.Add("tansy1@ttyUSB1",
                i == 0 ? gone : Measurement{2e-3, "A", Coupling::kAc, Status::kOk});
    summary.Add("left", gone);
  }
  const std::string lines = summary.Text();
  EXPECT_THAT(lines, HasSubstr("tansy1@ttyUSB0: 2 of 2 readings ok; in V DC: min 1.5 V, max "));
  EXPECT_EQ(summary.Text(200), lines) << "it fits";
  EXPECT_EQ(summary.Text(80),
            "meter           ok      in      min    max   mean   last  not ok\n"
            "tansy1@ttyUSB0  2 of 2  V DC  1.5 V  1.5 V  1.5 V  1.5 V\n"
            "tansy1@ttyUSB1  1 of 2  A AC   2 mA   2 mA   2 mA   2 mA  1 no device\n"
            "left            0 of 2                                    2 no device\n");
  Summary one;
  one.Add("tansy1", volts);
  EXPECT_EQ(one.Text(20), one.Text()) << "a single meter's line wraps rather";
}

} // namespace
} // namespace ml::host
