// The command at the wire's speed and with several meters in one run: how
// often it spends the line on names, several libraries in one read and one
// log, and what it says when a meter never answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "sim/m3850_sim.h"
#include "sim/simulator.h"
#include "tests/host/command.h"

namespace ml::test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Lines(text)) rows.push_back(SplitCsv(line));
  return rows;
}

std::size_t Requests(const sim::Simulator& sim) {
  const std::string sent = sim.Received();
  return static_cast<std::size_t>(std::count(sent.begin(), sent.end(), 'D'));
}

// Every Metex exchange is one request, so the simulator's count of them
// less the rows' values is what the names cost.
struct RateCase {
  const char* namesEvery;
  double seconds;
  // The name requests allowed: discovery, then one per period.
  std::size_t (*allowedNames)(std::size_t rows);
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << "every " << c.namesEvery; }

class NameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(NameRate, NamesCostOnlyAsOftenAsAllowed) {
  const RateCase& c = GetParam();
  auto sim = sim::StartSimulator("m3850", "volts");
  ASSERT_TRUE(sim);
  const Result r =
      Meterlink({"log", "tansy1", "--port", sim->DevicePath(), "--interval", "0", "--duration",
                 std::to_string(c.seconds), "--names-every", c.namesEvery});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto rows = CsvRows(r.out);
  ASSERT_GE(rows.size(), 6u) << r.out;
  const std::size_t values = rows.size() - 1;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_THAT(rows[i], ElementsAre(::testing::_, ::testing::_, "1.234", "V", "DC", "ok"));
  }
  // Less the two values before the first row: a first reading, checked
  // against the names found with the name asked between them, one more.
  const std::size_t names = Requests(*sim) - values - 2;
  EXPECT_LE(names, c.allowedNames(values) + 1) << values << " rows";
  EXPECT_GE(names, 1u) << "the names are read at the start";
}

INSTANTIATE_TEST_SUITE_P(All, NameRate,
                         ::testing::Values(
                             // At 8 exchanges a second, 3 s: the start, then at 1 s and 2 s.
                             RateCase{"1", 3.0, [](std::size_t) -> std::size_t { return 4; }},
                             RateCase{"10", 2.0, [](std::size_t) -> std::size_t { return 1; }},
                             // Before every value (the first reading's too), and
                             // once at the start.
                             RateCase{"0", 2.0, [](std::size_t rows) { return rows + 2; }}),
                         [](const auto& p) { return std::string("Every") + p.param.namesEvery; });

TEST(NameRate, TurnOfTheDialShowsWithinThePeriod) {
  auto started = sim::StartSimulator("m3850", "volts");
  ASSERT_TRUE(started);
  auto* sim = dynamic_cast<sim::M3850Simulator*>(started.get());
  ASSERT_NE(sim, nullptr);
  Running log(
      {"log", "tansy1", "--port", sim->DevicePath(), "--interval", "0", "--names-every", "1"});
  ASSERT_THAT(log.ReadLine(), HasSubstr("time,seconds"));
  for (int i = 0; i < 4; ++i) ASSERT_THAT(log.ReadLine(), HasSubstr(",1.234,V,DC,ok"));
  sim->SetReading({"OH", "  1.500", "KOhm"});
  double changed = -1;
  double named = -1;
  for (int i = 0; i < 60 && named < 0; ++i) {
    const auto row = SplitCsv(log.ReadLine());
    ASSERT_EQ(row.size(), 6u);
    if (changed < 0 && row[2] == "1500") changed = std::stod(row[1]);
    if (row[3] == "\u03A9") named = std::stod(row[1]);
  }
  log.Signal(SIGINT);
  EXPECT_EQ(log.Wait().exitCode, 0);
  ASSERT_GE(changed, 0);
  ASSERT_GE(named, 0) << "the new name never came";
  // Within --names-every and one reading (1/8 s), and a little slack.
  EXPECT_LE(named - changed, 1.0 + 0.125 + 0.2);
}

TEST(NameRate, FreeNamesFollowEveryRow) {
  // The MY77's names take in only what has arrived: read with every value.
  const Result r = Meterlink(
      {"log", "sorel1", "--simulate=mode-change", "--interval", "0.1", "--duration", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto rows = CsvRows(r.out);
  ASSERT_GE(rows.size(), 30u);
  // A name read only every 2 s would be stale for many rows after each
  // turn; read with the value it is off at most across a frame's change.
  int kilohms = 0;
  int stale = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (row[2] == "1500") ++kilohms;
    if ((row[2] == "1500") != (row[3] == "\u03A9")) ++stale;
  }
  EXPECT_GE(kilohms, 5) << r.out;
  EXPECT_LE(stale, 3) << r.out;
}

TEST(Pacing, IntervalZeroOnAStreamIsOncePerFrame) {
  const Result r = Meterlink({"log", "sorel1", "--simulate", "--interval", "0", "--duration", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::size_t rows = CsvRows(r.out).size() - 1;
  // A frame every 0.12 s: about 25 rows, never thousands.
  EXPECT_LE(rows, 30u);
  EXPECT_GE(rows, 15u);
}

// --- several libraries ---------------------------------------------------

TEST(Several, LogReadsEveryLibraryInEveryRow) {
  // All three of COM1, each with a simulator of its own: the TES2730,
  // which opens its port anew at every reading, must keep finding its own.
  const Result r = Meterlink(
      {"log", "tansy1", "sorel1", "vireo1", "--simulate", "--interval", "0.2", "--count", "4"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto rows = CsvRows(r.out);
  ASSERT_EQ(rows.size(), 5u) << r.out;
  EXPECT_THAT(rows[0],
              ElementsAre("time", "seconds", "tansy1 value", "tansy1 unit", "tansy1 coupling",
                          "tansy1 status", "sorel1 value", "sorel1 unit", "sorel1 coupling",
                          "sorel1 status", "vireo1 value", "vireo1 unit", "vireo1 coupling",
                          "vireo1 status"));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Three meters' texts ("volts", "V", "mV ="), one unit; the TES2730's
    // millivolts in volts.
    EXPECT_THAT(
        std::vector<std::string>(rows[i].begin() + 2, rows[i].end()),
        ElementsAre("1.234", "V", "DC", "ok", "12.34", "V", "DC", "ok", "1.234", "V", "DC", "ok"));
    // The ticks are kept: the slowest, the Metex, takes an eighth of one.
    if (i > 1) {
      EXPECT_NEAR(std::stod(rows[i][1]) - std::stod(rows[i - 1][1]), 0.2, 0.05) << i;
    }
  }
}

TEST(Several, TwoMetexMetersGoAtTheRateOfOne) {
  const Result r = Meterlink({"log", "tansy1", "tansy2", "--simulate", "--channel", "EAD0",
                              "--interval", "0", "--duration", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto rows = CsvRows(r.out);
  // 8 exchanges a second on each line, read at the same time.
  EXPECT_GE(rows.size() - 1, 11u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_THAT(std::vector<std::string>(rows[i].begin() + 2, rows[i].end()),
                ElementsAre("1.234", "V", "DC", "ok", "1.234", "volts", "ok", "1.234", "V", "DC",
                            "ok", "1.234", "volts", "ok"));
  }
}

TEST(Several, ReadPrintsALineOrABlockEachAndAJsonArray) {
  const Result lines = Meterlink({"read", "tansy2", "sorel2", "vireo2", "--simulate"});
  ASSERT_EQ(lines.exitCode, 0) << lines.err;
  EXPECT_EQ(lines.out,
            "tansy2  1.234 V DC  ok\n"
            "sorel2  12.34 V DC  ok\n"
            "vireo2  1.234 V DC  ok\n");

  const Result table = Meterlink({"read", "tansy2", "vireo2", "--simulate", "--channel", "EAD0"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("Metex M-3850 en com2: on /dev/pts/"));
  EXPECT_THAT(table.out, HasSubstr("EAD0     1.234  volts\n\nTES2730 en Com2: on /dev/pts/"));
  EXPECT_THAT(table.out, HasSubstr("EAD0      1234  mV =\n"));

  const Result json = Meterlink({"read", "tansy2", "sorel2", "vireo2", "--simulate", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const std::string file = TempDir() + "/several.json";
  { std::ofstream(file) << json.out; }
  const Result facts = RunProgram(ML_PYTHON, {ML_INSPECT, "json", file});
  ASSERT_EQ(facts.exitCode, 0) << facts.err;
  EXPECT_THAT(facts.out, HasSubstr("objects=3\n"));
  const std::regex order("library=tansy2\n[^]*library=sorel2\n[^]*library=vireo2\n");
  EXPECT_TRUE(std::regex_search(facts.out, order)) << facts.out;
  EXPECT_THAT(facts.out, HasSubstr("EAD0|1.234|volts|ok\n"));
  EXPECT_THAT(facts.out, HasSubstr("library=sorel2\n"));
  EXPECT_THAT(facts.out, HasSubstr("measurement=12.34|V|DC|ok\n"));
  // The Metex's volts and the TES2730's millivolts alike.
  const std::string volts = "measurement=1.234|V|DC|ok\n";
  EXPECT_EQ(facts.out.find(volts, facts.out.find(volts) + 1) != std::string::npos, true)
      << facts.out;
}

TEST(Several, EachLibraryOnTheDeviceItNames) {
  auto metex = sim::StartSimulator("m3850", "kilohms");
  auto tes = sim::StartSimulator("tes2730", "volts");
  const Result r =
      Meterlink({"read", "tansy1=" + metex->DevicePath(), "vireo1=" + tes->DevicePath(), "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"device\":\"" + metex->DevicePath() + "\""));
  EXPECT_THAT(r.out, HasSubstr("\"value\":1500,\"name\":\"ohms\""));
  EXPECT_THAT(r.out, HasSubstr("\"device\":\"" + tes->DevicePath() + "\""));
}

TEST(Several, PlotHasASeriesPerLibraryAndChannelBrokenAtAUnitChange) {
  auto metex = sim::StartSimulator("m3850", "volts");
  const std::string svg = TempDir() + "/several.svg";
  const Result r =
      Meterlink({"log", "tansy1=" + metex->DevicePath(), "sorel1", "--simulate=mode-change",
                 "--interval", "0.1", "--duration", "4", "--plot", svg});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Result facts = RunProgram(ML_PYTHON, {ML_INSPECT, "svg", svg});
  ASSERT_EQ(facts.exitCode, 0) << facts.err;
  EXPECT_THAT(facts.out, HasSubstr("line=tansy1|V DC|"));
  // The MY77 turned from volts to ohms and AC volts: a line for each, never
  // one across; its DC volts share the Metex's.
  EXPECT_THAT(facts.out, HasSubstr("line=sorel1|V DC|"));
  EXPECT_THAT(facts.out, HasSubstr("line=sorel1|V AC|"));
  EXPECT_THAT(facts.out, HasSubstr("line=sorel1|\u03a9|"));
  // The Metex's eighth of a second a reading stretched the tenth asked for.
  EXPECT_THAT(facts.out, ::testing::ContainsRegex("one every 0\\.1[0-9] s \\(--interval 0\\.1\\)"));
}

TEST(Several, PlotOfAHundredThousandReadingsStaysSmall) {
  const std::string dir = TempDir();
  const Result r =
      Meterlink({"log", "sorel1", "--simulate=ramp", "--interval", "0.00001", "--count", "100000",
                 "--csv", dir + "/fast.csv", "--plot", dir + "/fast.svg"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(ReadFile(dir + "/fast.csv")).size(), 100001u) << "the CSV keeps every reading";
  const std::size_t size = ReadFile(dir + "/fast.svg").size();
  EXPECT_LT(size, 300u * 1024) << size;
  const Result facts = RunProgram(ML_PYTHON, {ML_INSPECT, "svg", dir + "/fast.svg"});
  EXPECT_EQ(facts.exitCode, 0) << facts.err;
}

// --- a meter that never answered ------------------------------------------

TEST(Silence, SaidOnceAtTheEndWithTheExitStillZero) {
  SilentDevice device;
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"read", "tansy1", "--port", device.path()}},
      {{"log", "sorel1", "--port", device.path(), "--interval", "0.1", "--count", "2"}},
      {{"log", "vireo2", "--port", device.path(), "--interval", "0.1", "--count", "1"}},
  };
  for (const auto& c : cases) {
    const Result r = Meterlink(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_THAT(
        r.err, AllOf(HasSubstr(c.args[1] + " on " + device.path() + " never answered"),
                     HasSubstr("the meter is on"), HasSubstr("serial output"), HasSubstr("cable")));
  }
}

TEST(Silence, AMeterWithoutAValueStillAnswered) {
  // An overload has no value, yet the MY77 sent it.
  const Result r = Meterlink({"read", "sorel1", "--simulate=overload"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Silence, SilentMetexReadTakesOneTimeOutPerExchange) {
  // The name and the value: two exchanges of at most a second each.
  const auto start = std::chrono::steady_clock::now();
  const Result r = Meterlink({"read", "tansy1", "--simulate=silent"});
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(took, 4.0);
}

TEST(KeepUp, SlowerReadingsStretchTheRowsAndSaySo) {
  const Result r = Meterlink({"log", "tansy1", "--simulate", "--interval", "0.05", "--count", "6"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("readings could not keep up with --interval 0.05"));
  EXPECT_THAT(r.err, HasSubstr("tansy1"));
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  const Result kept =
      Meterlink({"log", "sorel1", "--simulate", "--interval", "0.05", "--count", "6"});
  EXPECT_THAT(kept.err, Not(HasSubstr("keep up")));
  // serve runs the same loop: the same note in the same words.
  const Result served = Meterlink({"serve", "tansy1", "--simulate", "--interval", "0.05", "--count",
                                   "6", "--listen", "127.0.0.1:0"});
  ASSERT_EQ(served.exitCode, 0) << served.err;
  EXPECT_THAT(served.err, HasSubstr("readings could not keep up with --interval 0.05"));
  EXPECT_EQ(Lines(served.err).size(), 1u) << served.err;
}

} // namespace
} // namespace ml::test
