// A dial turned every 2 s (the simulators' dial scenario): every row marked
// ok carries the unit of its own reading, and the plot draws a panel per
// quantity whose lines never bridge the turns. The unit a row should carry is
// found from its value alone, since each position of the dial shows a value
// no other one does, so the check does not rest on how the command names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/host/command.h"

namespace ml::test {
namespace {

// What a position of the dial shows, in SI units.
struct Position {
  double value;
  const char* unit;
  const char* coupling;
};

struct DialCase {
  const char* library;
  std::vector<Position> positions;
};

void PrintTo(const DialCase& c, std::ostream* out) { *out << c.library; }

class Dial : public ::testing::TestWithParam<DialCase> {};

TEST_P(Dial, EveryRowMarkedOkCarriesTheUnitOfItsOwnReading) {
  const DialCase& c = GetParam();
  // Seven turns: each position, and back to the first twice.
  const std::string svg = TempDir() + "/dial.svg";
  const Result r = Meterlink({"log", c.library, "--simulate=dial", "--interval", "0.1",
                              "--duration", "14", "--names-every", "2", "--plot", svg},
                             {}, std::chrono::seconds(60));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u) << r.out;
  ASSERT_EQ(lines[0], "time,seconds,value,unit,coupling,status");
  std::map<std::size_t, int> seen; // rows per position
  int ok = 0;
  int other = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> row = SplitCsv(lines[i]);
    ASSERT_EQ(row.size(), 6u) << lines[i];
    if (row[5] != "ok") {
      ++other;
      continue;
    }
    ++ok;
    const double value = std::stod(row[2]);
    std::size_t at = c.positions.size();
    for (std::size_t p = 0; p < c.positions.size(); ++p) {
      if (std::fabs(value - c.positions[p].value) <= 1e-9 * std::fabs(c.positions[p].value)) at = p;
    }
    ASSERT_LT(at, c.positions.size()) << "a value the dial never showed: " << lines[i];
    const Position& p = c.positions[at];
    EXPECT_EQ(row[3], p.unit) << lines[i];
    EXPECT_EQ(row[4], p.coupling) << lines[i];
    ++seen[at];
  }
  EXPECT_EQ(seen.size(), c.positions.size()) << "every position read: " << r.out;
  // A row of a turn may be said to be changing; hardly any are.
  EXPECT_LE(other, 7) << r.out;
  EXPECT_GE(ok, 50) << r.out;

  // The plot: five panels, and no line longer than a turn of 2 s (of the
  // 790 pixels that the 14 s take), the first quantity's line broken twice.
  const Result plot = RunProgram(ML_PYTHON, {ML_INSPECT, "svg", svg});
  ASSERT_EQ(plot.exitCode, 0) << plot.err;
  int panels = 0;
  int firstLines = 0;
  for (const std::string& line : Lines(plot.out)) {
    panels += line.starts_with("panel=");
    if (!line.starts_with("xspan=")) continue;
    EXPECT_LT(std::stod(line.substr(line.rfind('|') + 1)), 790 * 2.6 / 14) << line;
    firstLines += line.find("|V DC|") != std::string::npos;
  }
  EXPECT_EQ(panels, 5) << plot.out;
  EXPECT_GE(firstLines, 2) << plot.out;
}

INSTANTIATE_TEST_SUITE_P(All, Dial,
                         ::testing::Values(DialCase{"tansy1",
                                                    {{1.234, "V", "DC"},
                                                     {230.4, "V", "AC"},
                                                     {47000, "\u03a9", ""},
                                                     {0.0125, "A", "DC"},
                                                     {4.7e-9, "F", ""}}},
                                           DialCase{"sorel1",
                                                    {{1.234, "V", "DC"},
                                                     {230.4, "V", "AC"},
                                                     {47000, "\u03a9", ""},
                                                     {0.0125, "A", "DC"},
                                                     {4.7e-9, "F", ""}}},
                                           DialCase{"vireo1",
                                                    {{1.234, "V", "DC"},
                                                     {230, "V", "AC"},
                                                     {47000, "\u03a9", ""},
                                                     {0.125, "A", "DC"},
                                                     {23.5, "\u00b0C", ""}}}),
                         [](const auto& p) { return std::string(p.param.library); });

} // namespace
} // namespace ml::test
