// The plot of a log: several series in panels by quantity, read back with an
// XML parser; its axes (the cases the live page draws alike), breaks and
// notes; its decimation of long logs; values and texts that must not break
// the file; the file written whole or not at all; the checks of its name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/output/file_write.h"
#include "host/output/plot.h"
#include "tests/host/command.h"

namespace ml::host {
namespace {

using test::ReadFile;
using test::TempDir;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks plots and the writing of their file from the outside. Most plot tests feed readings to a
// Plot through Reading, render it, and let Facts pass the SVG to an external script whose
// key=value lines they match; looks such as stroke width and colour are matched by regex in the
// SVG text itself. The axis helpers are called directly. The file tests work in a temporary
// directory, comparing its entries and contents afterwards, so a leftover file or a changed old
// one shows.
const PlotHeader kHeader{"Title", "every 1 s", {}};
// NaN compares unequal to everything, itself included, so a reading without a value has to be
// recognised with std::isnan.
constexpr double kNa = std::numeric_limits<double>::quiet_NaN();

// A value in the unit, or none with a status.
void Reading(Plot& plot, const std::string& series, double at, double value,
             const std::string& unit, const std::string& status = "ok",
             Coupling coupling = Coupling::kNone) {
  // The status counts only for a NaN value; with a number it is replaced by "ok". A loop can
  // therefore pass "no reading" for all its readings, though only one of them lacks a value.
  // Infinities are not caught here and go on as values.
  plot.Add(series, at, std::isnan(value) ? std::nullopt : std::optional<double>(value), unit,
           std::isnan(value) ? status : "ok", coupling);
}

// What the XML parser finds in the rendered plot, one fact a line.
std::string Facts(const std::string& svg) {
  // The unnamed stream on the next line is destroyed at the end of its statement, which flushes
  // and closes the file before the script opens it.
  const std::string file = TempDir() + "/plot.svg";
  std::ofstream(file) << svg;
  const test::Result r = test::RunProgram(ML_PYTHON, {ML_INSPECT, "svg", file});
  // An ASSERT needs a void function, so a failed script is recorded here with its error output,
  // and the caller still goes on with whatever was printed.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// Strips the prefix and keeps the order of the facts, which tests rely on when they check the
// order of panels or lines.
std::vector<std::string> Matching(const std::string& facts, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : test::Lines(facts)) {
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

// "series|unit|points" of each line, without the span of its y.
std::vector<std::string> Lines(const std::string& facts) {
  std::vector<std::string> lines;
  for (std::string line : Matching(facts, "line=")) {
    // Cuts from the right, so "tansy1|V DC|4|20.5|80.5" becomes "tansy1|V DC|4". A line with fewer
    // than two bars would make erase throw, as rfind then returns npos.
    for (int cut = 0; cut < 2; ++cut) line.erase(line.rfind('|'));
    lines.push_back(line);
  }
  return lines;
}

TEST(Plot, APanelPerQuantityAcrossMetersWithALinePerRun) {
  Plot plot;
  for (int i = 0; i < 12; ++i) {
    const double t = i * 0.5;
    // The dial turned from V to Ω and back; an unanswered reading between.
    const bool ohms = i >= 4 && i < 8;
    // The volts of tansy1 fall at steps 0 to 3, 8, 9 and 11, its ohms at 4 to 7, and step 10, at
    // 5.000 s, has no value. Hence volt lines of 4 and 2 points, a lone marker, and one ohm line
    // of 4.
    Reading(plot, "tansy1", t,
            i == 10 ? kNa
            : ohms  ? i * 1000.0
                    : i * 1.0,
            ohms ? "Ω" : "V", "no reading", ohms ? Coupling::kNone : Coupling::kDc);
    Reading(plot, "vireo2", t, 20.0 + i, "°C");
    // Another meter's volts share the panel of the first one's.
    Reading(plot, "sorel1", t, 2.0, "V", "ok", Coupling::kDc);
  }
  const std::string svg = plot.Render(kHeader);
  const std::string facts = Facts(svg);
  // The lone reading after the gap is a marker without a line.
  EXPECT_THAT(Lines(facts), ::testing::ElementsAre("tansy1|V DC|4", "tansy1|V DC|2",
                                                   "sorel1|V DC|12", "vireo2|°C|12", "tansy1|Ω|4"))
      << facts;
  // Panels come in the order their quantities first had a value: ohms arrive only at step 4, after
  // volts and degrees.
  EXPECT_THAT(Matching(facts, "panel="),
              ::testing::ElementsAre("Voltage DC, V", "Temperature, °C", "Resistance, kΩ"));
  // Three series of 12 steps make 36 entries, one of them without a value: 35 readings. The five
  // polylines are the five lines listed above.
  EXPECT_THAT(facts, HasSubstr("readings=35\nmissing=1\npolylines=5\n"));
  // Each panel's legend names its series' meter and quantity.
  EXPECT_THAT(facts, AllOf(HasSubstr("text=tansy1 · V DC\n"), HasSubstr("text=tansy1 · Ω\n"),
                           HasSubstr("text=sorel1 · V DC\n"), HasSubstr("text=vireo2 · °C\n"),
                           HasSubstr("text=a reading without a value: no reading\n")));
  // The kilohms panel's ticks, and a reading's value, in kilohms.
  EXPECT_THAT(facts, HasSubstr("text=7\n"));
  // Step 5 gave 5000 Ω, so the marker's title uses the prefix of its panel's axis, not the unit as
  // it was added.
  EXPECT_THAT(svg, HasSubstr(" · 5 kΩ</title>"));
  EXPECT_THAT(
      Matching(facts, "hollow="),
      ::testing::ElementsAre(AllOf(HasSubstr("tansy1 · "), HasSubstr("5.000 s · no reading"))));
  EXPECT_THAT(facts, HasSubstr("nonfinite=0\n"));
}

TEST(Plot, ReadingsWithoutAValueBeforeTheFirstOneMakeNoPanel) {
  Plot plot;
  // This entry has neither unit nor coupling to place it by. It must not open a panel without a
  // title, yet it still counts as missing.
  Reading(plot, "sorel1", 0, kNa, "", "not available");
  Reading(plot, "sorel1", 1, 0.0121, "A", "ok", Coupling::kDc);
  Reading(plot, "sorel1", 2, 0.0122, "A", "ok", Coupling::kDc);
  const std::string facts = Facts(plot.Render(kHeader));
  // The greatest value, 0.0122 A, is 12.2 mA, which gives the title its prefix.
  EXPECT_THAT(Matching(facts, "panel="), ::testing::ElementsAre("Current DC, mA")) << facts;
  EXPECT_THAT(facts, HasSubstr("missing=1\n"));
}

TEST(Plot, DcAndAcAreTwoPanels) {
  Plot plot;
  Reading(plot, "sorel1", 0, 1, "V", "ok", Coupling::kDc);
  Reading(plot, "sorel1", 1, 2, "V", "ok", Coupling::kDc);
  Reading(plot, "sorel1", 2, 3, "V", "ok", Coupling::kAc);
  Reading(plot, "sorel1", 3, 4, "V", "ok", Coupling::kDc);
  Reading(plot, "sorel1", 4, 5, "V", "ok", Coupling::kDc);
  const std::string facts = Facts(plot.Render(kHeader));
  // The AC reading at 2 s splits the DC readings into 0 to 1 s and 3 to 4 s. Being alone, it gets
  // a panel and a marker but no polyline.
  EXPECT_THAT(Lines(facts), ::testing::ElementsAre("sorel1|V DC|2", "sorel1|V DC|2")) << facts;
  EXPECT_THAT(Matching(facts, "panel="), ::testing::ElementsAre("Voltage DC, V", "Voltage AC, V"));
  EXPECT_THAT(facts, AllOf(HasSubstr("text=sorel1 · V DC\n"), HasSubstr("text=sorel1 · V AC\n")));
  // Each axis fits its own readings: 1 to 5 V DC from zero, and 3 V AC
  // alone to a few of its last digits.
  EXPECT_THAT(facts, AllOf(HasSubstr("text=0\n"), HasSubstr("text=5\n"), HasSubstr("text=2.95\n"),
                           HasSubstr("text=3.05\n")));
}

TEST(Plot, AxesTakeTheSiPrefixOfTheirValues) {
  // The scale multiplies a value in the plain unit into the prefixed one: 0.0125 A times 1e3 is
  // 12.5 mA. Beyond the ends of the prefix range the last one stays, so 5e12 Hz is 5000 GHz and
  // 1e-15 F is 0.001 pF. Degrees and percent take no prefix whatever their size, nor do zero and
  // NaN.
  const struct {
    double magnitude;
    const char* unit;
    const char* prefix;
    double scale;
  } cases[] = {
      {0.0125, "A", "m", 1e3}, {47000, "Ω", "k", 1e-3}, {4.7e-9, "F", "n", 1e9},
      {230, "V", "", 1},       {1, "V", "", 1},         {999, "Hz", "", 1},
      {1000, "Hz", "k", 1e-3}, {2.2e6, "Ω", "M", 1e-6}, {4.75e-5, "A", "µ", 1e6},
      {1e-15, "F", "p", 1e12}, {5e12, "Hz", "G", 1e-9}, {23.5e3, "°C", "", 1},
      {0.5, "%", "", 1},       {0, "V", "", 1},         {NAN, "V", "", 1},
  };
  for (const auto& c : cases) {
    const SiPrefix si = PrefixFor(c.magnitude, c.unit);
    // The prefix is a C string, so its characters have to be compared; EXPECT_EQ would compare two
    // pointers.
    EXPECT_STREQ(si.prefix, c.prefix) << c.magnitude << " " << c.unit;
    EXPECT_EQ(si.scale, c.scale) << c.magnitude << " " << c.unit;
  }
  Plot plot;
  // The values run from 12.1 to 12.9 mA, so round ticks such as 12.2 and 12.8 lie inside the
  // range.
  for (int i = 0; i < 5; ++i) Reading(plot, "tansy1", i, 0.0121 + i * 0.0002, "A");
  const std::string facts = Facts(plot.Render(kHeader));
  EXPECT_THAT(Matching(facts, "panel="), ::testing::ElementsAre("Current, mA"));
  EXPECT_THAT(facts, AllOf(HasSubstr("text=12.2\n"), HasSubstr("text=12.8\n"))) << facts;
}

TEST(Plot, ALongLogShowsTheTimeOfDay) {
  // The labels depend on the zone of the process. The C library is told to read TZ again with
  // tzset after each change.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto start = std::chrono::system_clock::from_time_t(1700000000); // 22:13:20
  // The hour runs from 22:13:20 to 23:13:20. Ticks sit on round ten minutes of the clock, not on
  // round offsets from the start, and both ends of the range lie between ticks.
  const auto ticks = ClockTicks(start, 0, 3600, 8);
  std::vector<std::string> labels;
  for (const auto& [at, text] : ticks) labels.push_back(text);
  EXPECT_THAT(labels, ::testing::ElementsAre("22:20", "22:30", "22:40", "22:50", "23:00", "23:10"));
  // The first number of a tick is its offset from the start in seconds: from 22:13:20 to 22:20:00
  // is 6 min 40 s, or 400 s.
  EXPECT_DOUBLE_EQ(ticks.front().first, 400);
  // Midnight shows the day it begins.
  const auto night = ClockTicks(start, 0, 4 * 3600, 8);
  EXPECT_TRUE(std::any_of(night.begin(), night.end(),
                          [](const auto& t) { return t.second == "11-15 00:00"; }));
  // Short steps show seconds; in another zone, its own clock.
  EXPECT_EQ(ClockTicks(start, 0, 50, 6).back().second, "22:14:10");
  // A later stretch of the run: its own round times.
  EXPECT_EQ(ClockTicks(start, 100, 130, 6).front().second, "22:15:00");
  // The sign in a POSIX TZ string is reversed: this zone is 5 h 30 min ahead of UTC. The start is
  // then 03:43:20, and the first round ten minutes 03:50.
  setenv("TZ", "XYZ-05:30", 1);
  tzset();
  EXPECT_EQ(ClockTicks(start, 0, 3600, 8).front().second, "03:50");
  // Back to UTC before the renders below, which expect the zone's name and its times in their
  // text.
  setenv("TZ", "UTC", 1);
  tzset();

  Plot plot;
  // Twenty minutes of readings, from 22:13:20 to 22:33:20, so 22:20 falls within the axis.
  for (int i = 0; i <= 20; ++i) Reading(plot, "tansy1", i * 60.0, 1.0, "V");
  const std::string facts = Facts(plot.Render({"Title", "sub", start}));
  EXPECT_THAT(facts, AllOf(HasSubstr("text=local time (UTC)\n"), HasSubstr("text=22:20\n")));
  // A short log: round seconds of the clock, its axis the run's length.
  Plot brief;
  // These twenty seconds end at 22:13:40, which is itself a round tick. A label 22:13:45 would
  // mean that the axis ran on past the last reading.
  for (int i = 0; i <= 20; ++i) Reading(brief, "tansy1", i * 1.0, 1.0, "V");
  EXPECT_THAT(Facts(brief.Render({"Title", "sub", start})),
              AllOf(HasSubstr("text=22:13:25\n"), HasSubstr("text=22:13:40\n"),
                    Not(HasSubstr("text=22:13:45\n"))));
}

TEST(Plot, ColumnsOfOneUnitNeverJoinAcrossAnother) {
  Plot plot;
  // Past the readings drawn one by one; the dial turned twice.
  for (int i = 0; i < 6000; ++i) {
    // The quantity changes at readings 2000 and 4000, that is at 250 s and 500 s of a 750 s log.
    // Each stretch must stay a line of its own once readings are merged into columns.
    Reading(plot, "tansy1 EAD0", i * 0.125, i % 7, i >= 2000 && i < 4000 ? "Ω" : "V");
  }
  const std::string facts = Facts(plot.Render(kHeader));
  const auto lines = Matching(facts, "line=");
  // An ASSERT, because the next lines index the vector. The two volt lines come first, as their
  // panel was opened first.
  ASSERT_EQ(lines.size(), 3u) << facts;
  EXPECT_THAT(lines[0], ::testing::StartsWith("tansy1 EAD0|V|"));
  EXPECT_THAT(lines[1], ::testing::StartsWith("tansy1 EAD0|V|"));
  EXPECT_THAT(lines[2], ::testing::StartsWith("tansy1 EAD0|Ω|"));
  EXPECT_THAT(facts, HasSubstr("text=6000 readings: each column"));
}

TEST(Plot, AMeterWhoseReadingsNeverHadAValueGetsANoteNotAPanel) {
  {
    // A plot without a single reading still has to render as a document the parser accepts, with a
    // text in place of panels.
    const std::string facts = Facts(Plot().Render(kHeader));
    EXPECT_THAT(facts, AllOf(HasSubstr("text=no readings\n"), HasSubstr("polylines=0\n"),
                             HasSubstr("nonfinite=0\n")));
  }
  Plot plot;
  for (int i = 0; i < 3; ++i) Reading(plot, "vireo1 EAD0", i, kNa, "", "no reading");
  {
    const std::string facts = Facts(plot.Render(kHeader));
    EXPECT_THAT(
        facts,
        AllOf(HasSubstr("text=no reading had a value\n"),
              HasSubstr("text=vireo1 EAD0: none of its 3 readings had a value (no reading)\n"),
              HasSubstr("nonfinite=0\n")));
    EXPECT_THAT(Matching(facts, "panel="), ::testing::IsEmpty());
  }
  // Beside a meter that answers: its panel, and the note.
  for (int i = 0; i < 3; ++i) Reading(plot, "tansy1", i, 1.5, "V", "ok", Coupling::kDc);
  // The same plot is rendered again after more readings. With one value present, the general text
  // gives way to a panel, while the note about the silent meter stays.
  const std::string facts = Facts(plot.Render(kHeader));
  EXPECT_THAT(Matching(facts, "panel="), ::testing::ElementsAre("Voltage DC, V"));
  EXPECT_THAT(
      facts, AllOf(HasSubstr("text=vireo1 EAD0: none of its 3 readings had a value (no reading)\n"),
                   Not(HasSubstr("text=no reading had a value\n"))));
}

TEST(Plot, ALineBreaksWhereTheMeterShowedAnotherQuantityOrFellSilent) {
  // The interval between readings is 0.5 s, and from it comes the longest gap a line may bridge.
  Plot plot(0.5);
  const auto volts = [&](double t) { Reading(plot, "tansy1", t, 1.234, "V", "ok", Coupling::kDc); };
  // The dial at ohms for a second between volts; then 2 s without a row,
  // over the 1.5 s that three intervals make; then 1 s, which joins.
  for (double t : {0.0, 0.5, 1.0}) volts(t);
  for (double t : {1.5, 2.0}) Reading(plot, "tansy1", t, 47000, "Ω");
  for (double t : {2.5, 3.0}) volts(t);
  for (double t : {5.0, 5.5, 6.5, 7.0}) volts(t);
  const std::string facts = Facts(plot.Render(kHeader));
  // The pause from 1.0 to 2.5 s is no longer than the 1.5 s limit, so it is the ohms between that
  // part the first two volt lines. The 2 s from 3.0 to 5.0 start the third, and the step from 5.5
  // to 6.5 stays inside it, giving 4 points.
  EXPECT_THAT(Lines(facts), ::testing::ElementsAre("tansy1|V DC|3", "tansy1|V DC|2",
                                                   "tansy1|V DC|4", "tansy1|Ω|2"))
      << facts;
}

TEST(Plot, ASeriesUnderAnotherStaysVisible) {
  Plot plot;
  for (int i = 0; i < 4; ++i) {
    Reading(plot, "tansy1", i, 1.234, "V", "ok", Coupling::kDc);
    Reading(plot, "sorel1", i, 1.234, "V", "ok", Coupling::kDc);
  }
  const std::string svg = plot.Render(kHeader);
  // The second line dashed and thinner over the first, in its own colour,
  // its markers smaller.
  const std::regex line(
      "<polyline class=\"line\" data-series=\"(\\w+)\"[^>]*stroke-width=\"([0-9.]+)\""
      "( stroke-dasharray=\"[0-9 ]+\")?");
  std::vector<std::string> seen;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), line); it != std::sregex_iterator();
       ++it) {
    seen.push_back((*it)[1].str() + " " + (*it)[2].str() + ((*it)[3].matched ? " dashed" : ""));
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("tansy1 2.5", "sorel1 1.75 dashed"));
  EXPECT_THAT(svg, AllOf(HasSubstr("<g fill=\"#1f6fb4\""), HasSubstr("<g fill=\"#d9720b\""),
                         HasSubstr("r=\"3\"><title>tansy1"), HasSubstr("r=\"2\"><title>sorel1")));
}

// Sixteen meters of one quantity in one panel: every one named in the
// legend within the picture, each in a colour and dash of its own, and the
// chart below the legend however many lines it takes.
TEST(Plot, ALegendOfManySeriesWrapsWithinThePictureAndTellsThemApart) {
  Plot plot;
  std::vector<std::string> names;
  for (int m = 0; m < 16; ++m) names.push_back("tansy1@ttyUSB" + std::to_string(m));
  for (int i = 0; i < 4; ++i) {
    // All sixteen series have equal values, so their lines coincide and only the looks can tell
    // them apart.
    for (const std::string& name : names) Reading(plot, name, i, 1.234, "V", "ok", Coupling::kDc);
  }
  const std::string svg = plot.Render(kHeader);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, std::regex("<svg [^>]*width=\"([0-9.]+)\"")));
  const double width = std::stod(m[1]);

  // A 12 px sans-serif character is narrower than this on average.
  constexpr double kWidest = 7.2;
  // Groups used below: 1 the colour, 3 the dash pattern, 4 and 5 the position of the text, 6 the
  // series name without its quantity.
  const std::regex key(
      "<line class=\"key\"[^>]*stroke=\"(#[0-9a-f]+)\" stroke-width=\"[0-9.]+\""
      "( stroke-dasharray=\"([0-9 ]+)\")?/><text[^>]*x=\"([0-9.]+)\" "
      "y=\"([0-9.]+)\">([^<]*) · V DC</text>");
  std::vector<std::string> named;
  std::set<std::string> looks;
  // SVG y grows downwards, so the greatest y belongs to the last line of the legend.
  double lowest = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), key); it != std::sregex_iterator();
       ++it) {
    // For "tansy1@ttyUSB0 · V DC" this is 22 bytes, or 21 characters; times 7.2 that is 151.2 px,
    // which must fit between x and the right edge.
    const std::string text = (*it)[6].str() + " · V DC";
    const double x = std::stod((*it)[4]);
    // "·" is two bytes, one character.
    EXPECT_LE(x + (text.size() - 1) * kWidest, width) << text;
    named.push_back((*it)[6]);
    // An unmatched dash group reads as an empty string, so a solid line is a look of its own. The
    // set drops duplicates, and its size falls short if two series look alike.
    looks.insert((*it)[1].str() + "|" + (*it)[3].str());
    lowest = std::max(lowest, std::stod((*it)[5]));
  }
  // Compares the order too: the legend lists the series as they were first added.
  EXPECT_EQ(named, names);
  EXPECT_EQ(looks.size(), names.size()) << "a colour and dash repeated";
  // The chart starts below the legend's last line.
  const std::regex grid("<line class=\"grid\" [^>]*y1=\"([0-9.]+)\"");
  // The smallest y of a grid line is the top of the chart, and it has to lie below the lowest
  // legend text found above.
  double chartTop = width;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), grid); it != std::sregex_iterator();
       ++it) {
    chartTop = std::min(chartTop, std::stod((*it)[1]));
  }
  EXPECT_GT(chartTop, lowest);
}

// The cases the live page's test checks too.
TEST(Chart, ValueAxesFitTheReadingsWithOnePrefixAndRoundTicks) {
  std::ifstream cases(ML_AXIS_CASES);
  ASSERT_TRUE(cases) << ML_AXIS_CASES;
  int checked = 0;
  for (std::string line; std::getline(cases, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    // A case reads: least, greatest, unit, bar, low, high, bar, prefix, bar, then the tick labels
    // up to the end of the line. The three bars are read into one variable and dropped.
    double least = 0, greatest = 0, low = 0, high = 0;
    std::string unit, bar, prefix;
    in >> least >> greatest >> unit >> bar >> low >> high >> bar >> prefix >> bar;
    std::vector<std::string> labels;
    for (std::string label; in >> label;) labels.push_back(label);
    const ValueAxis axis = FitValues(least, greatest, unit);
    SCOPED_TRACE(line);
    // The tolerance is relative. The tiny constant keeps it above zero when the expected bound is
    // 0.
    EXPECT_NEAR(axis.low, low, std::fabs(low) * 1e-12 + 1e-300);
    EXPECT_NEAR(axis.high, high, std::fabs(high) * 1e-12 + 1e-300);
    EXPECT_LE(axis.low, least);
    EXPECT_GE(axis.high, greatest);
    // The file writes "-" for no prefix, since reading by whitespace cannot yield an empty field.
    EXPECT_EQ(axis.prefix.prefix, prefix == "-" ? "" : prefix);
    std::vector<std::string> shown;
    for (double t : axis.ticks) shown.push_back(axis.Label(t));
    EXPECT_EQ(shown, labels);
    ++checked;
  }
  // Without this a file of nothing but comments and blank lines would pass, as the loop would
  // check no case.
  EXPECT_GT(checked, 10);
}

TEST(Chart, TheTimeAxisSpansTheRunUntilItIsOlderThanTheSpan) {
  const auto start = std::chrono::system_clock::from_time_t(1700000000);
  // The run is 30 s old and the span 300 s, so the axis ends at 30 s and leaves no empty stretch
  // ahead. At 1000 s the window slides instead and shows 700 to 1000 s.
  const TimeAxis young = FitTime(start, 30, 300);
  EXPECT_EQ(young.from, 0);
  EXPECT_EQ(young.to, 30);
  const TimeAxis old = FitTime(start, 1000, 300);
  EXPECT_EQ(old.from, 700);
  EXPECT_EQ(old.to, 1000);
  EXPECT_FALSE(old.ticks.empty());
  for (const auto& [at, text] : old.ticks) EXPECT_TRUE(at >= 700 && at <= 1000) << text;
  // A line bridges three intervals, 3 × 0.5 = 1.5 s. With an interval of 0 the limit is 1 s, as a
  // limit of zero would break the line after each reading.
  EXPECT_EQ(BreakAfter(0.5), 1.5);
  EXPECT_EQ(BreakAfter(0), 1);
  EXPECT_EQ(QuantityTitle({"V", Coupling::kAc}, "m"), "Voltage AC, mV");
  EXPECT_EQ(QuantityTitle({"°C", Coupling::kNone}, ""), "Temperature, °C");
  // A unit without a known quantity is its own title.
  EXPECT_EQ(QuantityTitle({"unit5", Coupling::kNone}, ""), "unit5");
}

struct LongLog {
  const char* what;
  int readings;
  double interval;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name rather than the
// bytes of the struct.
void PrintTo(const LongLog& c, std::ostream* out) { *out << c.what; }

class PlotDecimation : public ::testing::TestWithParam<LongLog> {};

TEST_P(PlotDecimation, KeepsTheFileSmallAndTheExtremesAndTheGaps) {
  const LongLog& c = GetParam();
  Plot plot;
  // A small wave with one spike each way, and long silent stretches.
  const int up = 20000 * (c.readings / 60000) + 5000;
  // Integer division keeps both spikes 5000 readings into a block of 20000, clear of the silent
  // readings 10000 to 12999. For 100000 readings the spikes are at 25000 and 65000; for 691200
  // they are at 225000 and 465000.
  const int down = 20000 * (c.readings / 30000) + 5000;
  std::uint64_t missing = 0;
  std::size_t rejoins = 0;
  for (int i = 0; i < c.readings; ++i) {
    const double t = i * c.interval;
    const bool silent = i % 20000 >= 10000 && i % 20000 < 13000;
    const double value = silent ? kNa : i == up ? 1000 : i == down ? -1000 : std::sin(i * 0.01);
    missing += silent;
    // Counts only the silences that end within the log: five for the fast case. The day case has
    // 34, and a last silence that starts at reading 690000 and lasts to the end, so it adds to the
    // missing readings but starts no new line.
    rejoins += i % 20000 == 13000;
    Reading(plot, "sorel1 EAD0", t, value, "V", "not available");
    // A second series without gaps, in another unit and so in its own panel, doubles the number of
    // readings in the note.
    Reading(plot, "tansy2 EAD0", t, 5 + std::cos(i * 0.01), "mA");
  }
  const std::string svg = plot.Render(kHeader);
  // The size must not grow with the log: the same bound holds for 200,000 readings and for
  // 1,382,400.
  EXPECT_LT(svg.size(), 300'000u);
  const std::string facts = Facts(svg);
  // No reading is drawn as a marker of its own here, hence readings=0.
  EXPECT_THAT(facts, AllOf(HasSubstr("nonfinite=0\n"), HasSubstr("readings=0\n")));
  EXPECT_THAT(facts,
              HasSubstr("text=" + std::to_string(c.readings * 2) + " readings: each column"));
  // The spikes reach the panel's top and bottom: the 170 px panel, less the
  // margin of a twentieth of the range on either side.
  const std::vector<std::string> lines = Matching(facts, "line=sorel1 EAD0|V|");
  double top = 1e9;
  double bottom = -1e9;
  for (const std::string& line : lines) {
    const auto last = line.rfind('|');
    // The last two fields of a line are the least and the greatest y of its points. As y grows
    // downwards, the least is the top.
    top = std::min(top, std::stod(line.substr(line.rfind('|', last - 1) + 1)));
    bottom = std::max(bottom, std::stod(line.substr(last + 1)));
  }
  // The range of 2000 gets a tenth more for its margins, so the spikes lie 170 × 2000 / 2200,
  // about 154.5 px, apart. If merging into columns lost either spike, the distance would be about
  // half of that.
  EXPECT_GT(bottom - top, 150) << facts;
  // A stretch longer than a column breaks the line; its hollow markers
  // count every reading without a value.
  EXPECT_EQ(lines.size(), rejoins + 1) << facts;
  std::uint64_t counted = 0;
  for (const std::string& h : Matching(facts, "hollow=")) {
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(h, m, std::regex(" (\\d+) readings? without a value: not available$")))
        << h;
    // One hollow marker can stand for many readings, so the numbers are added up rather than the
    // markers counted.
    counted += std::stoull(m[1]);
  }
  EXPECT_EQ(counted, missing);
}

// The day case is eight readings a second for 86400 s. The case's name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, PlotDecimation,
                         ::testing::Values(LongLog{"fast", 100'000, 0.01},
                                           LongLog{"day", 8 * 86'400, 0.125}),
                         [](const auto& p) { return std::string(p.param.what); });

TEST(Plot, EveryReadingIsAMarkerUpToTheLimit) {
  Plot plot;
  for (std::size_t i = 0; i < Plot::kEveryReadingUpTo; ++i) Reading(plot, "a EAD0", i, 1, "V");
  EXPECT_THAT(Facts(plot.Render(kHeader)),
              HasSubstr("readings=" + std::to_string(Plot::kEveryReadingUpTo) + "\n"));
  // The limit itself is still drawn reading by reading. One more turns the whole plot to columns,
  // not just the reading past the limit.
  Reading(plot, "a EAD0", 1e4, 1, "V");
  EXPECT_THAT(Facts(plot.Render(kHeader)), HasSubstr("readings=0\n"));
}

TEST(Plot, UnitsAndSeriesPastTheLimitAreSaidNotDrawn) {
  Plot plot;
  // Two units more than fit. Each of them brings a reading with a value and one without, which
  // makes 4 readings not drawn.
  for (std::size_t u = 0; u < Plot::kMaxUnits + 2; ++u) {
    Reading(plot, "tansy1 EAD0", u, 1, "unit" + std::to_string(u));
    Reading(plot, "tansy1 EAD0", u + 0.5, kNa, "", "no reading"); // stays in the unit it had
  }
  // With tansy1 already there, these 64 names make 65 series. The last is refused, and its one
  // reading brings the total to 5.
  for (std::size_t s = 1; s < Plot::kMaxSeries + 1; ++s) {
    Reading(plot, "series " + std::to_string(s), 0, 1, "unit0");
  }
  const std::string facts = Facts(plot.Render(kHeader));
  EXPECT_THAT(facts, HasSubstr("text=5 readings not drawn: a plot shows at most 12 quantities "
                               "and 64 series\n"));
  // Units count from 0, so unit11 is the twelfth and last to get a panel.
  EXPECT_THAT(facts, AllOf(HasSubstr("text=unit11\n"), Not(HasSubstr("text=unit12\n"))));
}

struct Extreme {
  const char* what;
  std::vector<double> values;
};
void PrintTo(const Extreme& c, std::ostream* out) { *out << c.what; }

class PlotExtremes : public ::testing::TestWithParam<Extreme> {};

TEST_P(PlotExtremes, KeepEveryCoordinateFinite) {
  Plot plot;
  double t = 0;
  for (double v : GetParam().values) Reading(plot, "a EAD0", t++, v, "V");
  // Times no clock would give do not break it either.
  plot.Add("a EAD0", kNa, 1.0, "V", "ok");
  // An infinite time, then a negative one with an infinite value. Neither may reach a coordinate
  // or a label.
  plot.Add("a EAD0", HUGE_VAL, 1.0, "V", "ok");
  plot.Add("a EAD0", -5, std::numeric_limits<double>::infinity(), "V", "invalid");
  const std::string facts = Facts(plot.Render(kHeader));
  EXPECT_THAT(facts, HasSubstr("nonfinite=0\n"));
  // Searches all the facts, so a tick label or a title printed from a NaN or an infinity is caught
  // as well as a bad coordinate.
  EXPECT_THAT(facts, Not(HasSubstr("nan"))) << facts;
  EXPECT_THAT(facts, Not(HasSubstr("inf"))) << facts;
}

// The values strain the arithmetic of an axis: the span from -DBL_MAX to DBL_MAX overflows to
// infinity, the smallest denormal leaves no room to divide a range into steps, and two
// neighbouring doubles near 1e308 have no number between them for a tick.
INSTANTIATE_TEST_SUITE_P(
    All, PlotExtremes,
    ::testing::Values(Extreme{"largest", {DBL_MAX, DBL_MAX}}, Extreme{"span", {-DBL_MAX, DBL_MAX}},
                      Extreme{"lowest", {-DBL_MAX}}, Extreme{"both", {DBL_MAX, 0, -DBL_MAX}},
                      Extreme{"tiny", {0, std::numeric_limits<double>::denorm_min()}},
                      Extreme{"tiniest", {std::numeric_limits<double>::denorm_min()}},
                      Extreme{"close", {1e308, std::nextafter(1e308, DBL_MAX)}}),
    [](const auto& p) { return std::string(p.param.what); });

TEST(Plot, TicksStayFiniteOverAnyRange) {
  for (const auto& [low, high] : std::vector<std::pair<double, double>>{
           {-DBL_MAX, DBL_MAX}, {0, DBL_MAX}, {0, 5e-324}, {1e308, DBL_MAX}}) {
    for (int target : {1, 4, 8}) {
      const std::vector<double> ticks = NiceTicks(low, high, target);
      // An empty list would pass the loop below without a check.
      ASSERT_FALSE(ticks.empty());
      for (double t : ticks) {
        EXPECT_TRUE(std::isfinite(t)) << low << " " << high << " " << target;
        EXPECT_GE(t, low);
        EXPECT_LE(t, high);
      }
    }
  }
}

TEST(Plot, TextsFromTheLineStayValidXml) {
  Plot plot;
  // Windows-1252 bytes that are not UTF-8, controls XML forbids, U+FFFE and
  // markup characters.
  const std::string bad = "V\xE8\xFF<&>\"'\x01\x1b[2J\xEF\xBF\xBE";
  Reading(plot, "tansy1 EAD0", 0, 1, bad);
  // The status ends in a lead byte without its continuation. The title below holds an overlong
  // encoding and the series name a byte that UTF-8 never uses.
  Reading(plot, "tansy1 EAD0", 1, kNa, bad, "no\x02 reading\xC3");
  Reading(plot, "lib\xFE EAD0", 1, 2, "V");
  const std::string facts = Facts(plot.Render({"title \xC0\x80", "sub\x0c", {}}));
  // The parser gives the markup characters back as they were, which shows that they were escaped
  // and not dropped.
  EXPECT_THAT(facts, AllOf(HasSubstr("title=title "), HasSubstr("nonfinite=0\n"),
                           HasSubstr("text=V"), HasSubstr("<&>\"'")));
}

// The file of a plot as a test sees it.
struct Written {
  std::string dir;
  std::string file;
};
// Each call makes a directory holding just run.svg, so whatever else a test finds there was left
// by the code it ran.
Written Fresh(const std::string& old = "old plot\n") {
  const std::string dir = TempDir();
  std::ofstream(dir + "/run.svg") << old;
  return {dir, dir + "/run.svg"};
}

// A directory is listed in no fixed order, so tests that expect more than one name compare without
// order.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename());
  }
  return names;
}

TEST(WriteFileAtomically, ReplacesTheFileWholeWithTheModeOfANewFile) {
  const Written w = Fresh();
  chmod(w.file.c_str(), 0600);
  // The old file has mode 0600, while a new one gets 0666 less the umask 027, that is 0640. The
  // expected mode thus proves that neither the old file's mode nor that of a private temporary was
  // kept. The umask belongs to the whole process and is put back right after the call.
  const mode_t before = umask(027);
  WriteFileAtomically(w.file, "new plot\n", "plot file");
  umask(before);
  EXPECT_EQ(ReadFile(w.file), "new plot\n");
  struct stat st {};
  ASSERT_EQ(stat(w.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_THAT(Entries(w.dir), ::testing::ElementsAre("run.svg")) << "no temporary left";
}

TEST(WriteFileAtomically, KeepsTheOldFileWhenTheWriteFails) {
  const Written w = Fresh();
  // A file size limit in a child: the write fails part way.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal kills the process at the size limit. Ignored, it lets the write fail
    // with EFBIG, whose text the message must carry.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    // Lowering the hard limit cannot be undone by an ordinary process, which is why this runs in a
    // child: the tests after it must still be able to write.
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      WriteFileAtomically(w.file, std::string(100'000, 'x'), "plot file");
    } catch (const HostError& e) {
      const std::string want = "cannot write the plot file " + w.file + ": File too large";
      // _exit leaves out the exit handlers and buffered output copied from the parent. Code 0
      // means the expected error, 2 another code or message, and 1 that the write raised no error.
      _exit(e.code() == kExitOutput && e.what() == want ? 0 : 2);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFEXITED comes first, since a child killed by a signal has no exit status to read.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(w.file), "old plot\n");
  EXPECT_THAT(Entries(w.dir), ::testing::ElementsAre("run.svg")) << "no temporary left";
}

TEST(WriteFileAtomically, SaysWhyItCannotWrite) {
  const Written w = Fresh();
  std::filesystem::create_directory(w.dir + "/taken.svg");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {w.dir + "/gone/run.svg", "the directory " + w.dir + "/gone does not exist"},
      {w.dir + "/taken.svg", "it is a directory"},
      {w.dir + "/run.svg/x.svg", "Not a directory"},
  };
  for (const auto& c : cases) {
    try {
      WriteFileAtomically(c.path, "x", "plot file");
      // Reached only if nothing was thrown, so a path accepted by mistake fails the test.
      ADD_FAILURE() << c.path;
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), kExitOutput);
      EXPECT_EQ(e.what(), "cannot write the plot file " + c.path + ": " + c.reason);
    }
  }
  EXPECT_EQ(ReadFile(w.file), "old plot\n");
  EXPECT_THAT(Entries(w.dir), ::testing::UnorderedElementsAre("run.svg", "taken.svg"));
}

TEST(WriteFileAtomically, WritesThroughALinkAndRefusesWhatIsNoRegularFile) {
  const Written w = Fresh();
  namespace fs = std::filesystem;
  // A link to a file, a link to a link to a file not there yet, a relative
  // link: each file is written, each link stays a link.
  fs::create_directory(w.dir + "/plots");
  fs::create_symlink(w.file, w.dir + "/link.svg");
  // A relative target counts from the directory of the link, not from the working directory. So
  // twice.svg leads over dangling.svg to plots/later.svg, which does not exist yet.
  fs::create_symlink("plots/later.svg", w.dir + "/dangling.svg");
  fs::create_symlink(w.dir + "/dangling.svg", w.dir + "/twice.svg");
  WriteFileAtomically(w.dir + "/link.svg", "through\n", "plot file");
  EXPECT_TRUE(fs::is_symlink(w.dir + "/link.svg"));
  EXPECT_EQ(ReadFile(w.file), "through\n");
  WriteFileAtomically(w.dir + "/twice.svg", "later\n", "plot file");
  EXPECT_TRUE(fs::is_symlink(w.dir + "/twice.svg"));
  EXPECT_TRUE(fs::is_symlink(w.dir + "/dangling.svg"));
  EXPECT_EQ(ReadFile(w.dir + "/plots/later.svg"), "later\n");
  // The target's directory is checked as well, since a temporary file could have been left there
  // and not beside the link.
  EXPECT_THAT(Entries(w.dir + "/plots"), ::testing::ElementsAre("later.svg"));

  // A FIFO, a device, a link to a device: refused before the log (usage) and
  // at its end (output), and left as they are.
  ASSERT_EQ(mkfifo((w.dir + "/fifo.svg").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", w.dir + "/null.svg");
  for (const std::string& path :
       {w.dir + "/fifo.svg", std::string("/dev/null"), w.dir + "/null.svg"}) {
    // Both checks must give this same text; only the exit code differs, by whether the path is
    // refused before the log or at its end.
    const std::string message = "the summary file " + path +
                                " is not a regular file (a device, a FIFO or a socket), which "
                                "it would replace; give a file name";
    try {
      CheckFileTarget(path, "summary file");
      ADD_FAILURE() << path;
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), kExitUsage);
      EXPECT_EQ(e.what(), message);
    }
    try {
      WriteFileAtomically(path, "x", "summary file");
      ADD_FAILURE() << path;
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), kExitOutput);
      EXPECT_EQ(e.what(), message);
    }
  }
  // Had the file been replaced by a rename, the FIFO would now be a regular file and null.svg no
  // longer a link.
  EXPECT_EQ(fs::status(w.dir + "/fifo.svg").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  EXPECT_TRUE(fs::is_symlink(w.dir + "/null.svg"));
}

TEST(CheckPlotPath, RefusesWhatIsNoSvgFileOrCannotBeWritten) {
  const Written w = Fresh();
  std::filesystem::create_directory(w.dir + "/taken.svg");
  // The suffix needs its dot and has to come last, but its case is free: "svg" and "x.svg.png" are
  // refused, new.SVG is accepted. A wrong name is a usage error, while a good name that cannot be
  // written is an output error.
  const struct {
    std::string path;
    std::optional<ExitCode> code; // unset: accepted
    std::string message;
  } cases[] = {
      {"-", kExitUsage, "--plot takes a file name ending in .svg, not '-'"},
      {"x.png", kExitUsage, "--plot takes a file name ending in .svg, not 'x.png'"},
      {"x.svg.png", kExitUsage, "--plot takes a file name ending in .svg, not 'x.svg.png'"},
      {"svg", kExitUsage, "--plot takes a file name ending in .svg, not 'svg'"},
      {"", kExitUsage, "--plot takes a file name ending in .svg, not ''"},
      {w.dir + "/", kExitUsage, "--plot takes a file name ending in .svg, not '" + w.dir + "/'"},
      {w.dir + "/run.svg", std::nullopt, ""},
      {w.dir + "/new.SVG", std::nullopt, ""},
      {w.dir + "/gone/run.svg", kExitOutput,
       "cannot write the plot file " + w.dir + "/gone/run.svg: the directory " + w.dir +
           "/gone does not exist"},
      {w.dir + "/taken.svg", kExitOutput,
       "cannot write the plot file " + w.dir + "/taken.svg: it is a directory"},
  };
  for (const auto& c : cases) {
    try {
      CheckPlotPath(c.path);
      // Reached when the path was accepted, which is right only for a case without a code. An
      // unset optional equals no code, so an unexpected error fails in the handler below.
      EXPECT_FALSE(c.code) << c.path;
    } catch (const HostError& e) {
      EXPECT_EQ(e.code(), c.code) << c.path;
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_EQ(ReadFile(w.file), "old plot\n") << "a check writes nothing";
  EXPECT_THAT(Entries(w.dir), ::testing::UnorderedElementsAre("run.svg", "taken.svg"));
}

} // namespace
} // namespace ml::host
