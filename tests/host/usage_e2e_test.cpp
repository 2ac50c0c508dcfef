// The command as a bench user meets it: the help of each subcommand, times
// with units, a CSV file that is never replaced unasked, the closing line
// and the summary, JSON Lines, and the simulators telling what they are.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/command.h"

namespace ml::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the inspecting script on a file the command wrote and returns the facts it prints, so the
// file is read by a parser other than the command's own. A failed run is recorded with EXPECT, as
// ASSERT cannot be used in a function that returns a value; the caller then goes on with whatever
// was printed.
std::string Inspect(const std::string& what, const std::string& path) {
  const Result r = RunProgram(ML_PYTHON, {ML_INSPECT, what, path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The rows of a CSV file without its header.
std::vector<std::vector<std::string>> Rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = Lines(ReadFile(path));
  // Starting at 1 skips the header, and an empty file simply gives no rows.
  for (std::size_t i = 1; i < lines.size(); ++i) rows.push_back(SplitCsv(lines[i]));
  return rows;
}

// --- the help of each subcommand --------------------------------------------

struct HelpCase {
  const char* subcommand;
  std::vector<const char*> words; // its own examples and concerns
};

// Its name in the test's name, rather than a dump of its bytes.
void PrintTo(const HelpCase& c, std::ostream* out) { *out << c.subcommand; }

// Each HelpCase becomes a test of its own, so one subcommand's wrong help does not hide the
// others' results.
class SubcommandHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(SubcommandHelp, HasItsOwnExamplesAndExitCodesNotTheOverviews) {
  const HelpCase& c = GetParam();
  const Result r = Meterlink({c.subcommand, "--help"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The space after the name makes the first example a use of this very subcommand, not of one
  // whose name merely begins the same way.
  EXPECT_THAT(r.out, HasSubstr("Examples:\n  meterlink " + std::string(c.subcommand) + " "));
  EXPECT_THAT(r.out, HasSubstr("\nExit codes: 0 done"));
  for (const char* word : c.words) EXPECT_THAT(r.out, HasSubstr(word));
  // The overview's own lines: the examples of every subcommand.
  EXPECT_THAT(r.out, Not(HasSubstr("a simulated meter for another program")));
  EXPECT_THAT(r.out, Not(HasSubstr("the options of one subcommand")));
  // Both ways of asking must print identical text. The help subcommand itself is left out of this
  // comparison.
  if (std::string(c.subcommand) != "help") {
    EXPECT_EQ(Meterlink({"help", c.subcommand}).out, r.out);
  }
}

// The lambda names each test after its subcommand. GoogleTest wants such names unique and made of
// letters, digits and underscores, which a new entry must respect.
INSTANTIATE_TEST_SUITE_P(
    All, SubcommandHelp,
    ::testing::Values(
        HelpCase{"info", {"4 library refused", "METERLINK_COMn"}},
        HelpCase{
            "read",
            {"-p,--port", "-C,--channel", "--json", "\"no reading\" (777", "\"unknown unit\""}},
        HelpCase{"log",
                 {"-i,--interval", "-n,--count", "-d,--duration", "-o,--csv", "-g,--plot",
                  "--append", "--overwrite", "--json", "--summary", "500ms, 10s, 2m, 1h, 1d",
                  "40 readings in 20 s", "130 a second Ctrl-C", "meterlink log sorel1 --simulate"}},
        HelpCase{"sim", {"m3850    Metex M-3850, read by tansy1 (COM1) and tansy2 (COM2)"}},
        HelpCase{"ports", {"METERLINK_COM1=/dev/ttyUSB0 meterlink ports"}},
        HelpCase{"help", {"2 no such subcommand"}}),
    [](const auto& p) { return std::string(p.param.subcommand); });

// --- an existing CSV file ---------------------------------------------------

TEST(CsvFile, IsNeverReplacedUnasked) {
  // The file goes through four stages that build on each other: created with 3 lines, refused
  // unchanged, appended to 5 lines, then replaced with 3 again. The order of the steps therefore
  // matters.
  const std::string csv = TempDir() + "/run.csv";
  const std::vector<std::string> log = {"log", "sorel1", "--simulate", "-i", "0",
                                        "-n",  "2",      "-o",         csv};
  ASSERT_EQ(Meterlink(log).exitCode, 0);
  // The whole text is kept, not just its line count, so that a refused run which rewrote the same
  // number of rows would still be noticed.
  const std::string first = ReadFile(csv);
  ASSERT_EQ(Lines(first).size(), 3u) << first;

  const Result again = Meterlink(log);
  EXPECT_EQ(again.exitCode, 2);
  EXPECT_EQ(again.err, "meterlink: the CSV file " + csv +
                           " exists; --append adds the rows to it (when its columns are this "
                           "log's), --overwrite replaces it\n");
  EXPECT_EQ(ReadFile(csv), first);

  // Works on a copy, because the plain command without either option is needed again for the
  // overwrite further down.
  std::vector<std::string> append = log;
  append.push_back("--append");
  ASSERT_EQ(Meterlink(append).exitCode, 0);
  const std::vector<std::string> lines = Lines(ReadFile(csv));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(ReadFile(csv), StartsWith(first));
  // Appending two rows to a header and two rows gives 5 lines, and the header text must occur once
  // among them.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lines.front()), 1) << "one header";

  // Another library's columns do not go under these.
  const Result other = Meterlink(
      {"log", "vireo1", "--simulate", "-C", "EAD0,EA0", "-n", "1", "-o", csv, "--append"});
  EXPECT_EQ(other.exitCode, 2);
  EXPECT_THAT(other.err, HasSubstr("--append: the columns of " + csv + " are not this log's"));
  // The refusal has to come before anything is written: the file still has the 5 lines of the
  // earlier append.
  EXPECT_EQ(Lines(ReadFile(csv)).size(), 5u);

  std::vector<std::string> overwrite = log;
  overwrite.push_back("--overwrite");
  ASSERT_EQ(Meterlink(overwrite).exitCode, 0);
  EXPECT_EQ(Lines(ReadFile(csv)).size(), 3u);
}

// --- times, the closing line and the summary --------------------------------

TEST(Times, TakeUnitsAndADurationEndsAtItself) {
  // Interval, duration and name refresh are given as 250ms, 1s and 1m, beside a plain 0.2 that
  // counts as seconds.
  const std::string dir = TempDir();
  // The MY77 never waits, so the ticks are the interval's.
  ASSERT_EQ(
      Meterlink({"log", "sorel1", "--simulate", "-i", "250ms", "-d", "1s", "-o", dir + "/d.csv"})
          .exitCode,
      0);
  const auto rows = Rows(dir + "/d.csv");
  ASSERT_EQ(rows.size(), 4u) << "readings at 0, 0.25, 0.5 and 0.75 s; 1 s is the end";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The tolerance of 0.1 s is less than half the 0.25 s interval, so a reading that slipped by a
    // whole tick fails while ordinary scheduling delay passes.
    EXPECT_NEAR(std::stod(rows[i].at(1)), 0.25 * static_cast<double>(i), 0.1) << i;
  }
  ASSERT_EQ(Meterlink({"log", "sorel1", "--simulate", "--interval", "0.2", "--count", "3",
                       "--names-every", "1m", "-o", dir + "/c.csv"})
                .exitCode,
            0);
  const auto counted = Rows(dir + "/c.csv");
  ASSERT_EQ(counted.size(), 3u);
  // The first reading is at 0, so the third comes after two intervals: 2 x 0.2 = 0.4 s.
  EXPECT_NEAR(std::stod(counted.back().at(1)), 0.4, 0.1);
}

TEST(ClosingLine, SaysHowManyInHowLongAndTheSummaryAfterIt) {
  // Run on a terminal because the closing line replaces the live line there. The expected \r and
  // ESC[K return to the start of the line and clear it, and each newline appears as \r\n.
  OnTerminal counted({"log", "sorel1", "--simulate", "-i", "0.5", "-n", "3"});
  ASSERT_EQ(counted.Wait(), 0) << counted.screen();
  // Three readings are two intervals apart.
  EXPECT_THAT(counted.screen(),
              ContainsRegex("\r\x1b\\[K3 readings in 1\\.[0-9] s \\(one every 0\\.5[0-9] s\\); not "
                            "kept: --csv FILE keeps them\r\n"
                            "sorel1: 3 of 3 readings ok; in V DC: min 12\\.34 V, max 12\\.34 V, "
                            "mean 12\\.34 V, last 12\\.34 V\r\n$"));

  // Readings fall at 0, 0.5, 1 and 1.5 s, yet the time given is the full 2.0 s. Dividing 2.0 by
  // the three gaps would give 0.67 s, which the pattern does not accept as the interval.
  OnTerminal timed({"log", "sorel1", "--simulate", "-i", "0.5", "-d", "2"});
  ASSERT_EQ(timed.Wait(), 0) << timed.screen();
  EXPECT_THAT(timed.screen(), ContainsRegex("4 readings in 2\\.0 s \\(one every 0\\.5[0-9] s\\)"));
}

TEST(Summary, FiguresAgreeWithTheRowsAndCountWhatWasNotOk) {
  const std::string dir = TempDir();
  // The silent meter is a separate process because --simulate=ramp is meant for tansy1 alone. It
  // has to stay up while the log below uses its device.
  Running silent({"sim", "tes2730", "silent"});
  // The simulator's first line of output is the path of its device, which the log needs as an
  // argument.
  const std::string device = silent.ReadLine();
  ASSERT_THAT(device, StartsWith("/dev/pts/"));
  // A ramp whose values the rows give, beside a meter that never answers.
  const Result r =
      Meterlink({"log", "tansy1", "vireo1=" + device, "--simulate=ramp", "-C", "EAD0", "-i", "0",
                 "-n", "6", "-o", dir + "/s.csv", "--summary", dir + "/s.json"});
  // One meter that never answers does not make the run fail; its missing readings show in the
  // summary instead.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The tansy1 value column, as written and as numbers.
  std::vector<std::string> texts;
  // The numbers serve to find the extremes and the mean, while the texts give the digits the
  // summary must repeat. Both are filled together, so an index into one fits the other.
  std::vector<double> values;
  for (const auto& row : Rows(dir + "/s.csv")) {
    texts.push_back(row.at(2));
    values.push_back(std::stod(row.at(2)));
  }
  // Stops here if rows are missing, since the extremes below are dereferenced and an empty vector
  // has none.
  ASSERT_EQ(values.size(), 6u);
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  // With a constant signal, minimum, maximum, mean and last would be the same and a summary that
  // mixed them up would still pass.
  ASSERT_LT(*low, *high) << "a ramp";
  double mean = 0;
  for (double v : values) mean += v / static_cast<double>(values.size());
  char meanText[32];
  // Six significant digits hide the small differences that come from adding the values in another
  // way.
  std::snprintf(meanText, sizeof meanText, "%.6g", mean);
  const std::string facts = Inspect("summary", dir + "/s.json");
  EXPECT_THAT(facts, HasSubstr("rows=6\n"));
  // Six readings, none of them not ok, and so an empty list of reasons at the end.
  EXPECT_THAT(facts, HasSubstr("meter=tansy1|6|0|\n"));
  // unit=tansy1|UNIT|COUPLING|readings|min|max|mean|last
  std::smatch unit;
  // Unit and coupling are skipped and the rest of the line captured. The match refers into facts,
  // so that string must live as long as it is used.
  ASSERT_TRUE(std::regex_search(facts, unit, std::regex("unit=tansy1\\|[^|]+\\|[^|]+\\|(.*)\n")))
      << facts;
  // The distance of each iterator from the start of the numbers picks the matching text, so the
  // figures are compared as written in the CSV.
  EXPECT_EQ(unit[1].str(), "6|" + texts[low - values.begin()] + "|" + texts[high - values.begin()] +
                               "|" + meanText + "|" + texts.back());
  // All six readings are counted as not ok, with their reason. As no value ever came, there must
  // be no unit line for this meter either.
  EXPECT_THAT(facts, HasSubstr("meter=vireo1|6|6|no reading:6\n"));
  EXPECT_THAT(facts, Not(HasSubstr("unit=vireo1")));
}

// --- JSON Lines ---------------------------------------------------------------

TEST(JsonLines, ARowALineOfJson) {
  const std::string file = TempDir() + "/rows.jsonl";
  const Result r =
      Meterlink({"log", "sorel1", "--simulate", "-i", "0", "-n", "3", "--json", "-C", "EAD0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // script opens the file.
  std::ofstream(file) << r.out;
  const std::string facts = Inspect("jsonl", file);
  // Three rows with three lines of facts each make nine, so a header or a lost row would change
  // the count.
  EXPECT_EQ(std::count(facts.begin(), facts.end(), '\n'), 9) << facts;
  EXPECT_THAT(facts, HasSubstr("meter=sorel1|12.34|V|DC|ok\n"));
  EXPECT_THAT(facts, HasSubstr("sorel1|EAD0|12.34|V|ok\n"));
  EXPECT_THAT(facts, Not(HasSubstr("time,seconds")));
  // The channels only when they are asked for.
  const Result plain = Meterlink({"log", "sorel1", "--simulate", "-i", "0", "-n", "1", "--json"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_THAT(plain.out, Not(HasSubstr("\"channels\"")));
  // Both formats would go to standard output, so the command refuses with the usage error 2. No
  // count or duration is given, which means the test relies on that refusal coming before any
  // logging.
  const Result both = Meterlink({"log", "sorel1", "--simulate", "--json", "--csv", "-"});
  EXPECT_EQ(both.exitCode, 2);
}

// --- messages while the live line is shown ---------------------------------

TEST(LiveLine, AMessageStartsALineOfItsOwn) {
  auto sim = std::make_unique<Running>(std::vector<std::string>{"sim", "my77"});
  const std::string device = sim->ReadLine();
  ASSERT_THAT(device, StartsWith("/dev/pts/"));
  OnTerminal log({"log", "sorel1", "-p", device, "-i", "0.1"});
  // The simulator may be stopped only once the live line is on the screen; otherwise the message
  // would have nothing to interrupt.
  ASSERT_TRUE(log.WaitFor("readings  |")) << log.screen();
  // The meter's line goes away under the live line.
  sim->Signal(SIGTERM);
  // Waits until the simulator has really ended, and its device with it, before looking for the
  // message.
  sim->Wait();
  ASSERT_TRUE(log.WaitFor(" is gone")) << log.screen();
  // The log was given no count or duration, so it is ended as a user would end it, with Ctrl-C's
  // signal.
  kill(log.pid(), SIGINT);
  log.Wait();
  // The live line is cleared before the message is written; without the \r and ESC[K the message
  // would be stuck to the end of the readings.
  EXPECT_THAT(log.screen(), HasSubstr("\r\x1b[Kmeterlink: sorel1 on " + device + " is gone"));
}

// --- a device not open to the user -------------------------------------------

TEST(Permission, NamesOwnerGroupModeAndWhatToChange) {
  // Root is not held back by mode bits, so removing them would not produce the refusal this test
  // needs.
  if (geteuid() == 0) GTEST_SKIP() << "root may open any device";
  Running sim({"sim", "m3850"});
  const std::string device = sim.ReadLine();
  ASSERT_THAT(device, StartsWith("/dev/pts/"));
  // Permissions are checked when a file is opened, so mode 0 stops the command that comes next
  // without disturbing the simulator already running.
  ASSERT_EQ(chmod(device.c_str(), 0), 0);
  const Result r = Meterlink({"read", "tansy1", "-p", device});
  // A refused device has its own exit code, 7, distinct from the 2 of a wrong command line.
  EXPECT_EQ(r.exitCode, 7);
  // The anchors make this the whole of the error output. The test's user owns the device, which is
  // why the advice is u+rw and not membership of a group.
  EXPECT_THAT(r.err, ContainsRegex("^meterlink: no permission to open " + device +
                                   " \\(owner [^,]+, group [^,]+, mode 0000\\): it is yours, but "
                                   "not to read and write; chmod u\\+rw " +
                                   device + "\n$"));
}

// --- the simulators ---------------------------------------------------------

TEST(Sim, ListsEachScenarioWithWhatItShows) {
  const Result r = Meterlink({"sim", "--list"});
  ASSERT_EQ(r.exitCode, 0);
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_GE(lines.size(), 40u);
  for (const std::string& line : lines) {
    // The whole line must match, so a scenario without a description fails, as does a name with
    // capitals or underscores.
    EXPECT_TRUE(std::regex_match(line, std::regex("(m3850|my77|tes2730) +[a-z0-9-]+ +\\S.*")))
        << "'" << line << "': meter, scenario and what it shows";
  }
  EXPECT_THAT(r.out, HasSubstr("m3850    kilohms      1.5 kilohms\n"));
  // The list for one meter must be as long as its share of the full list. The space after "my77"
  // keeps the count to that exact name.
  EXPECT_EQ(Lines(Meterlink({"sim", "my77", "--list"}).out).size(),
            static_cast<std::size_t>(std::count_if(
                lines.begin(), lines.end(), [](auto& l) { return l.starts_with("my77 "); })));
}

// The same function has the same name on every meter that has it; the names
// some had before still work and are not listed twice.
TEST(Sim, OneNameForOneFunctionOnEveryMeter) {
  std::set<std::string> listed; // "meter scenario"
  // Just the first two words of each line are kept; the description after them may differ from
  // meter to meter.
  for (const std::string& line : Lines(Meterlink({"sim", "--list"}).out)) {
    std::istringstream words(line);
    std::string meter, name;
    words >> meter >> name;
    listed.insert(meter + " " + name);
  }
  for (const char* meter : {"m3850", "my77", "tes2730"}) {
    for (const char* name : {"volts", "millivolts", "ac-volts", "kilohms", "ramp", "mode-change",
                             "dial", "silent", "cut-short"}) {
      EXPECT_TRUE(listed.count(std::string(meter) + " " + name)) << meter << " " << name;
    }
  }
  // These scenarios are checked for the meters named here and nothing is said about the others,
  // because not every function or fault exists on each meter.
  for (const char* both :
       {"m3850 extra", "tes2730 extra", "m3850 crlf", "my77 crlf", "m3850 overload",
        "my77 overload", "m3850 stray-nul", "my77 stray-nul", "m3850 late", "tes2730 late"}) {
    EXPECT_TRUE(listed.count(both)) << both;
  }
  // Old names are looked up in the list, where they must be absent. That such a name still works
  // is tried with one of them, dc-volts, which must start the scenario called volts.
  for (const char* old : {"my77 dc-volts", "tes2730 frequency", "m3850 partial", "tes2730 short",
                          "my77 too-long", "tes2730 long"}) {
    EXPECT_FALSE(listed.count(old)) << old;
  }
  OnTerminal sim({"sim", "my77", "dc-volts"});
  // Waits for the closing words of the banner, so that the screen is not examined while the text
  // is still arriving.
  ASSERT_TRUE(sim.WaitFor("Ctrl-C stops")) << sim.screen();
  EXPECT_THAT(sim.screen(), HasSubstr("my77 simulator (MY77), scenario volts: 12.34 V DC"));
  kill(sim.pid(), SIGINT);
  // Being stopped by Ctrl-C is the normal end of a simulator, so the exit code is 0.
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(Sim, NamesTheLibrariesThatReadItsMeter) {
  OnTerminal sim({"sim", "m3850", "kilohms"});
  ASSERT_TRUE(sim.WaitFor("Ctrl-C stops")) << sim.screen();
  // The device number differs from run to run and is matched as digits. The hint names tansy1
  // first and tansy2 as the same meter on the other port, so the user can copy a complete command.
  EXPECT_THAT(sim.screen(), ContainsRegex("m3850 simulator \\(Metex M-3850\\), scenario kilohms: "
                                          "1\\.5 kilohms\r\nread it with: meterlink read tansy1 "
                                          "--port /dev/pts/[0-9]+ \\(or tansy2, the same meter on "
                                          "COM2\\)"));
  kill(sim.pid(), SIGINT);
  EXPECT_EQ(sim.Wait(), 0);
}

} // namespace
} // namespace ml::test
