// The meterlink command end to end: the built command, the built libraries
// and the simulators, as a user at a bench runs them.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "host/acquire/library.h"
#include "tests/host/command.h"

namespace ml::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One channel's reading as text. ParseTable and ParseJsonRows both produce it, so the table and
// the JSON are held against the same expected rows. The fields compare as strings: "1.234" and
// "1.2340" would differ, which pins the printed form of a number as well as its size.
struct Row {
  std::string channel;
  std::string value; // empty unless the status is ok
  std::string name;
  std::string status;
};

// One library run against one simulator scenario, with what is expected from the three forms of
// output: the table, the JSON and the single line. The order of rows counts, since SameRows
// compares them by index.
struct ReadCase {
  const char* library;
  const char* scenario;
  std::vector<Row> rows;
  const char* line;        // the measurement, as `read` shows it
  const char* measurement; // and in JSON: value|unit|coupling|status
};

// GoogleTest finds this overload through the argument's namespace and prints a failing parameter
// with it, instead of dumping the struct's bytes. It has to stay in the same namespace as
// ReadCase.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.library << " " << c.scenario; }

// The libraries scale and offset their channels differently, so the rows of one case belong
// together. For vireo1, EAD0 is -1234 in tenths of a millivolt, hence -123.4 mV on the line and
// -0.1234 V in JSON, and EA1 is the same number plus 32768, which is 31534. For vireo2, EA1 is 24
// + 32768 = 32792 and EA3 is 235 + 32768 = 33003. Each library may stand here once, because the
// suite below names its tests by library.
const ReadCase kReadCases[] = {
    {"tansy1",
     "volts",
     {{"EAD0", "1.234", "volts", "ok"}, {"EA0", "1", "volts", "ok"}},
     "tansy1  1.234 V DC  ok",
     "1.234|V|DC|ok"},
    {"tansy2",
     "millivolts",
     {{"EAD0", "-0.001234", "volts", "ok"}, {"EA0", "0", "volts", "ok"}},
     "tansy2  -1.234 mV DC  ok",
     "-0.001234|V|DC|ok"},
    // 47.5 times the prefix factor 1e-6, exactly as the library returns it.
    {"sorel1",
     "microamps",
     {{"EAD0", "4.7499999999999996e-05", "A", "ok"}, {"EA0", "48", "uA", "ok"}},
     "sorel1  47.5 \u00b5A DC  ok",
     "4.75e-05|A|DC|ok"},
    {"sorel2",
     "ac-volts",
     {{"EAD0", "230.4", "V alt V", "ok"}, {"EA0", "230", "V alt V", "ok"}},
     "sorel2  230.4 V AC  ok",
     "230.4|V|AC|ok"},
    {"vireo1",
     "millivolts",
     {{"EAD0", "-1234", "mV*10 =", "ok"},
      {"EA0", "-1234", "mV*10 =", "ok"},
      {"EA1", "31534", "mV*10 +32768 =", "ok"}},
     "vireo1  -123.4 mV DC  ok",
     "-0.1234|V|DC|ok"},
    {"vireo2",
     "celsius",
     {{"EAD0", "23.5", "\u00b0C", "ok"},
      {"EAD1", "235", "\u00b0C*10", "ok"},
      {"EAD2", "296.65", "Kelvin", "ok"},
      {"EAD3", "35734", "Kelvin*10", "ok"},
      {"EA0", "24", "\u00b0C", "ok"},
      {"EA1", "32792", "\u00b0C +32768", "ok"},
      {"EA2", "235", "\u00b0C*10", "ok"},
      {"EA3", "33003", "\u00b0C*10 +32768", "ok"},
      {"EA4", "297", "Kelvin", "ok"}},
     "vireo2  23.5 \u00b0C  ok",
     "23.5|\u00b0C|None|ok"},
};

// Runs the Python helper on a file and returns the facts it prints, one to a line, which the tests
// then search as text. The exit code is checked with EXPECT, so a failure is recorded here and the
// caller goes on with whatever was printed.
std::string Inspect(const std::string& what, const std::string& path) {
  const Result r = RunProgram(ML_PYTHON, {ML_INSPECT, what, path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The table's rows, cut at the columns its header gives.
std::vector<Row> ParseTable(const std::string& out) {
  // Names such as "V alt V" hold spaces, so a row cannot be split at blanks; the position of
  // "name" in the header decides where the last column starts.
  const std::vector<std::string> lines = Lines(out);
  std::vector<Row> rows;
  std::size_t header = 0;
  while (header < lines.size() && !lines[header].starts_with("channel ")) ++header;
  // Without a header there are no rows to cut. The empty result makes SameRows report "has 0
  // rows", and the caller prints the raw output beside it.
  if (header == lines.size()) return rows;
  const std::size_t nameAt = lines[header].find("name");
  for (std::size_t i = header + 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A row may end before the name column when its channel has no name. The min and the size test
    // on the next line keep substr inside the string, and the name is then empty.
    const std::string left = line.substr(0, std::min(nameAt, line.size()));
    const std::string name = line.size() > nameAt ? line.substr(nameAt) : "";
    // The first space ends the channel; the rest of the left part is the value, which may hold a
    // space itself, as "not available" does. A line after the header therefore needs a space
    // before the name column: without one, substr gets npos and throws std::out_of_range.
    const std::size_t space = left.find(' ');
    std::string value = left.substr(space);
    // Trims the padding on both sides. If the text is blank throughout, the first erase removes it
    // whole, and the second works from npos + 1, which is 0, so the result is empty.
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of(' ') + 1);
    // The table has no status column: a channel without a reading shows its status where the value
    // would stand. Here that text moves to the status and the value becomes empty, which is the
    // shape ReadCase expects.
    const bool ok = value != "not available" && value != "no reading" && value != "invalid";
    rows.push_back({left.substr(0, space), ok ? value : "", name, ok ? "ok" : value});
  }
  return rows;
}

// Picks the channel rows out of the inspector's facts. They are the lines with bars in them, of
// the form channel|value|name|status. The measurement's line has bars too, so it is left out by
// its prefix.
std::vector<Row> ParseJsonRows(const std::string& facts) {
  std::vector<Row> rows;
  for (const std::string& line : Lines(facts)) {
    if (line.find('|') == std::string::npos || line.starts_with("measurement=")) continue;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Cuts at each bar and leaves the last field for the push after the loop. In
    // "EAD0|1.234|volts|ok" the bars stand at 4, 10 and 16, which gives three parts, and the rest
    // from 17 on is "ok". Two bars side by side give an empty part, so an empty value keeps its
    // place and the name does not move into it.
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1) {
      parts.push_back(line.substr(start, bar - start));
    }
    parts.push_back(line.substr(start));
    // at() throws when a row has fewer than four fields, so a changed inspector format ends the
    // test with an exception instead of reading past the vector.
    rows.push_back({parts.at(0), parts.at(1), parts.at(2), parts.at(3)});
  }
  return rows;
}

// Compares two lists of rows field by field and stops at the first difference, which it writes to
// the listener in the channel|value|name|status form. A Row needs no operator== or printer for
// this.
MATCHER_P(SameRows, expected, "") {
  // The sizes are compared first because the loop indexes both lists with the same i.
  if (arg.size() != expected.size()) {
    *result_listener << "has " << arg.size() << " rows";
    return false;
  }
  for (std::size_t i = 0; i < arg.size(); ++i) {
    const Row& a = arg[i];
    const Row& e = expected[i];
    if (a.channel != e.channel || a.value != e.value || a.name != e.name || a.status != e.status) {
      *result_listener << "row " << i << " is " << a.channel << "|" << a.value << "|" << a.name
                       << "|" << a.status;
      return false;
    }
  }
  return true;
}

// Carries the parameter and no state of its own. Three tests use it, so the six entries of
// kReadCases run as 18 tests, each starting the command anew.
class ReadEachLibrary : public ::testing::TestWithParam<ReadCase> {};

// Covers the raw channels in the human-readable table. An empty standard error is part of the
// expectation: a good reading comes without notes or warnings.
TEST_P(ReadEachLibrary, TableShowsEveryChannel) {
  const ReadCase& c = GetParam();
  const Result r =
      Meterlink({"read", c.library, std::string("--simulate=") + c.scenario, "--channel", "all"});
  // ASSERT rather than EXPECT, since the output of a failed run is not worth parsing; the
  // command's own error text is shown as the reason.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(ParseTable(r.out), SameRows(c.rows)) << r.out;
}

// Runs the same scenario as the table test with --json, so the two forms are tied together by
// c.rows, and adds the facts the table lacks: the library, the port, the device and the
// measurement.
TEST_P(ReadEachLibrary, JsonHoldsTheSameReading) {
  const ReadCase& c = GetParam();
  const Result r = Meterlink(
      {"read", c.library, std::string("--simulate=") + c.scenario, "--json", "--channel", "all"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 1u) << "one JSON object on one line";
  // The inspector takes a path, so the output goes through a file. The stream on the next line is
  // a temporary that is destroyed at the end of its statement, which flushes and closes the file
  // before Inspect opens it.
  const std::string file = TempDir() + "/read.json";
  { std::ofstream(file) << r.out; }
  const std::string facts = Inspect("json", file);
  EXPECT_THAT(facts, HasSubstr(std::string("library=") + c.library + "\n"));
  // Takes the port number from the sixth character of the library's name: "tansy1"[5] is '1', so
  // COM1 is expected. This holds for names of five letters and a digit, as those in kReadCases
  // are; a longer stem would need another way.
  EXPECT_THAT(facts, HasSubstr("port=COM" + std::string(1, c.library[5]) + "\n"));
  // A simulated meter is reached through a pseudo-terminal, whose number differs from run to run,
  // so the check ends at the folder.
  EXPECT_THAT(facts, HasSubstr("device=/dev/pts/"));
  EXPECT_THAT(ParseJsonRows(facts), SameRows(c.rows)) << facts;
  // The newline at the end makes the status match to its last character, so a longer status
  // beginning with "ok" would fail.
  EXPECT_THAT(facts, HasSubstr(std::string("measurement=") + c.measurement + "\n"));
}

// Without --channel the command prints the measurement alone. The whole output is compared, so an
// extra line or a missing newline fails as well.
TEST_P(ReadEachLibrary, LineShowsTheMeasurement) {
  const ReadCase& c = GetParam();
  const Result r = Meterlink({"read", c.library, std::string("--simulate=") + c.scenario});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(c.line) + "\n");
}

// The library's name becomes the end of the test's name. GoogleTest wants these names unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, ReadEachLibrary, ::testing::ValuesIn(kReadCases),
                         [](const auto& p) { return std::string(p.param.library); });

TEST(Read, RawShowsTheLibrarysBytes) {
  const Result r =
      Meterlink({"read", "tansy1", "--simulate=ac-volts", "--raw", "--channel", "EAD0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The quotes and the leading blank are the point: with --raw the name keeps the space the
  // library put before it, which the ordinary output does not show.
  EXPECT_THAT(r.out, HasSubstr("\" volts alt\""));
}

TEST(Read, SilentMetexReadsNotAvailableAsItsLibraryReportsIt) {
  // A time-out is no reading: never a value of 0 marked ok.
  const Result r =
      Meterlink({"read", "tansy1", "--simulate=silent", "--channel", "EAD0", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One string spans three keys, so their order and the lack of blanks between them are checked
  // too. The missing value has to be null, not 0 and not an empty string.
  EXPECT_THAT(r.out, HasSubstr("\"value\":null,\"name\":\"\",\"status\":\"not available\""));
}

TEST(Info, ShowsTextsPortDirectoryAndChannels) {
  const Result r = Meterlink({"info", "tansy1", "--simulate"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("TITRE     Metex M-3850 en Com1:\n"));
  EXPECT_THAT(r.out, HasSubstr("module    TANSY1\n"));
  EXPECT_THAT(r.out, HasSubstr("line      1200 baud, 7 data bits, no parity, 2 stop bits\n"));
  EXPECT_THAT(r.out, HasSubstr("COM1 -> /dev/pts/"));
  EXPECT_THAT(r.out, HasSubstr("PURE PASCAL asciiz titre()"));
  int bound = 0;
  // Adds 1 for each line that holds "bound to", since the comparison's bool converts to 0 or 1.
  // The total of 14 means that a directory entry left unbound fails the test even if the others
  // look right.
  for (const std::string& line : Lines(r.out)) bound += line.find("bound to") != std::string::npos;
  EXPECT_EQ(bound, 14);
  EXPECT_THAT(r.out, HasSubstr("end of directory"));
  EXPECT_THAT(r.out, HasSubstr("  EAD0  volts\n  EA0   volts\n"));
}

// --- log -----------------------------------------------------------------

const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");

// A log split into cells, with the header kept apart so that rows.size() is the number of
// readings. The cells stay text; a test converts one when it needs the number.
struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// Empty text gives an empty header and no rows rather than an error, so a test sees a wrong row
// count and can print the output. The text is cut into lines before it is cut into cells, so it
// suits logs whose cells hold no line break.
Csv ParseCsv(const std::string& text) {
  Csv csv;
  const std::vector<std::string> lines = Lines(text);
  if (lines.empty()) return csv;
  csv.header = SplitCsv(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) csv.rows.push_back(SplitCsv(lines[i]));
  return csv;
}

// Every row complete, its time and seconds well formed and increasing.
void ExpectWellFormed(const Csv& csv, const std::string& text) {
  // back() on an empty string is undefined, so this comes first. A failed ASSERT leaves this
  // helper and not the test that called it.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the last row is complete";
  // Starting below zero lets the first row stand at 0 seconds and still count as an increase.
  double previous = -1;
  for (const auto& row : csv.rows) {
    // A row cut off in the middle of a write has fewer cells than the header. The check ends
    // there, as the cells after the gap would mean nothing.
    ASSERT_EQ(row.size(), csv.header.size());
    // regex_match demands that the whole cell fits kTimestamp: local time to the millisecond
    // followed by its offset from UTC, with nothing before or after.
    EXPECT_TRUE(std::regex_match(row[0], kTimestamp)) << row[0];
    const double seconds = std::stod(row[1]);
    // Strictly greater: two rows with the same printed seconds fail. The tests keep their
    // intervals at 0.05 s or more, so neighbouring rows stay apart.
    EXPECT_GT(seconds, previous);
    previous = seconds;
  }
}

// Where the rows go. LogCsv runs once for each place and expects the same text from both.
struct CsvTarget {
  const char* name;
  bool toFile;
};

void PrintTo(const CsvTarget& t, std::ostream* out) { *out << t.name; }

class LogCsv : public ::testing::TestWithParam<CsvTarget> {};

TEST_P(LogCsv, CountReadingsWithValuesNamesAndStatus) {
  const std::string file = TempDir() + "/log.csv";
  std::vector<std::string> args = {"log", "tansy1",  "--simulate", "--interval",
                                   "0.1", "--count", "3"};
  // Without --csv the rows go to standard output, so the option is added for the file case alone.
  if (GetParam().toFile) args.insert(args.end(), {"--csv", file});
  const Result r = Meterlink(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = GetParam().toFile ? ReadFile(file) : r.out;
  if (GetParam().toFile) {
    // With the rows in a file, standard output has to stay empty; it would otherwise mix with
    // whatever a user pipes the command into.
    EXPECT_EQ(r.out, "");
  }
  const Csv csv = ParseCsv(text);
  // The meter's measurement by default.
  const std::vector<std::string> header = {"time", "seconds",  "value",
                                           "unit", "coupling", "status"};
  EXPECT_EQ(csv.header, header);
  ASSERT_EQ(csv.rows.size(), 3u);
  ExpectWellFormed(csv, text);
  for (const auto& row : csv.rows) {
    // Skips time and seconds, the first two cells, because they change with each run;
    // ExpectWellFormed has checked their form. The simulated meter holds its value, so the
    // remaining four cells are the same in each row.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 2, row.end()),
              (std::vector<std::string>{"1.234", "V", "DC", "ok"}));
  }
  // The seconds count from the start of the log, so the first reading lies near zero. A bound is
  // used because the first reading takes some time itself.
  EXPECT_LT(std::stod(csv.rows[0][1]), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Both, LogCsv,
                         ::testing::Values(CsvTarget{"File", true}, CsvTarget{"Stdout", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// A meter that does not answer is not an error: its readings are logged
// with an empty value and their status, never as -777 or 777.
struct SilentCase {
  const char* library;
  std::vector<std::string> channels;
  std::vector<std::string> fields; // the measurement's, then per channel: value, name, status
};

void PrintTo(const SilentCase& c, std::ostream* out) { *out << c.library; }

class LogSilent : public ::testing::TestWithParam<SilentCase> {};

TEST_P(LogSilent, RowsCarryTheStatus) {
  // The device lives until the end of the test, so its path can serve the whole run. The log gets
  // it through --port, with no simulator behind it, and --count still ends the log after two rows.
  SilentDevice device;
  std::vector<std::string> args = {"log", GetParam().library, "--port", device.path(), "--interval",
                                   "0.1", "--count",          "2"};
  // The channel options differ between the cases and go at the end; fields then has to list three
  // cells for each channel they name.
  args.insert(args.end(), GetParam().channels.begin(), GetParam().channels.end());
  const Result r = Meterlink(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Csv csv = ParseCsv(r.out);
  ASSERT_EQ(csv.rows.size(), 2u) << r.out;
  ExpectWellFormed(csv, r.out);
  for (const auto& row : csv.rows) {
    // For sorel1 with all channels the cells are four for the measurement, then three each for two
    // channels, ten in all. The value cells are empty while the names may still hold what the
    // library returned, such as "xxx". For vireo2 with one channel there are seven.
    EXPECT_EQ(std::vector<std::string>(row.begin() + 2, row.end()), GetParam().fields);
  }
}

// The Metex M-3850's silence reads 0, as its library reports it; that case
// is Read.SilentMetexReadsNotAvailableAsItsLibraryReportsIt.
INSTANTIATE_TEST_SUITE_P(
    All, LogSilent,
    ::testing::Values(SilentCase{"sorel1",
                                 {"--channel", "all"},
                                 {"", "", "", "not available", "", "xxx", "not available", "",
                                  "xxxx", "not available"}},
                      SilentCase{"vireo2",
                                 {"--channel", "EAD0"},
                                 {"", "", "", "no reading", "", "", "no reading"}}),
    [](const auto& p) { return std::string(p.param.library); });

TEST(Log, DurationEndsTheLog) {
  // steady_clock does not jump when the system's time is set, so the measured length is reliable.
  const auto start = std::chrono::steady_clock::now();
  const Result r = Meterlink({"log", "tansy1", "--simulate", "--channel", "EAD0", "--interval",
                              "0.25", "--duration", "0.6"});
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Csv csv = ParseCsv(r.out);
  EXPECT_EQ(csv.header.size(), 9u);        // time, seconds, the measurement's 4, EAD0's 3
  EXPECT_EQ(csv.rows.size(), 3u) << r.out; // at 0, 0.25 and 0.5 s
  // Far above the 0.6 s asked for, so a busy machine passes, while a log that ignores --duration
  // does not.
  EXPECT_LT(took, 10.0);
}

// One library and scenario with the facts expected of its plot. readings holds three lines of the
// inspector's output as one string, so those lines have to follow one another in that order.
struct PlotCase {
  const char* library;
  const char* scenario;
  const char* readings; // markers with a value, and without
  const char* title;
  const char* unit;
  bool timeAxis; // a panel, and under it the time axis
};

void PrintTo(const PlotCase& c, std::ostream* out) { *out << c.library << " " << c.scenario; }

class LogPlot : public ::testing::TestWithParam<PlotCase> {};

// The log writes its rows to standard output and the plot to a file in the same run, so --plot
// must not replace the rows. The plot is judged through the inspector's facts and not by comparing
// the SVG text.
TEST_P(LogPlot, HoldsOnePointAReading) {
  const PlotCase& c = GetParam();
  const std::string svg = TempDir() + "/plot.svg";
  const Result r =
      Meterlink({"log", c.library, std::string("--simulate=") + c.scenario, "--channel", "EAD0",
                 "--interval", "0.05", "--count", "4", "--plot", svg});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ParseCsv(r.out).rows.size(), 4u);
  const std::string facts = Inspect("svg", svg);
  EXPECT_THAT(facts, HasSubstr("root={http://www.w3.org/2000/svg}svg\n"));
  // Four readings of the ramp give four markers joined by one polyline. The held case gives no
  // markers, no gaps and no line, and says in words that none of its 4 readings had a value.
  EXPECT_THAT(facts, HasSubstr(c.readings));
  EXPECT_THAT(facts, HasSubstr(std::string("title=") + c.title + "\n"));
  // No newline is added here, unlike for the title: the held case gives only the start of its
  // text, up to an open bracket, while the other case carries its own newline.
  EXPECT_THAT(facts, HasSubstr(std::string("text=") + c.unit));
  // A plot without a value has no panel and so no time axis to look for.
  if (!c.timeAxis) return;
  EXPECT_THAT(facts, HasSubstr("text=local time ("));
  EXPECT_THAT(facts, ::testing::ContainsRegex("text=[0-9][0-9]:[0-9][0-9]:[0-9][0-9]"))
      << "time ticks";
}

INSTANTIATE_TEST_SUITE_P(
    All, LogPlot,
    ::testing::Values(PlotCase{"tansy1", "ramp", "readings=4\nmissing=0\npolylines=1\n",
                               "Metex M-3850 (tansy1)", "Voltage DC, V\n", true},
                      PlotCase{"vireo1", "held", "readings=0\nmissing=0\npolylines=0\n",
                               "TES2730 (vireo1)", "vireo1: none of its 4 readings had a value (",
                               false}),
    [](const auto& p) { return std::string(p.param.library); });

TEST(Log, CtrlCEndsCleanlyWithEveryReadingInTheFile) {
  const std::string file = TempDir() + "/ctrl-c.csv";
  // An interval the meter keeps: no note that the readings fell behind.
  Running log(
      {"log", "tansy1", "--simulate", "--channel", "EAD0", "--interval", "0.2", "--csv", file});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the header and three rows before it interrupts, so that the signal meets a log in
  // full run. The deadline of 20 s keeps a log that writes nothing from hanging the test; the row
  // count below then fails instead.
  while (Lines(ReadFile(file)).size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SIGINT is what Ctrl-C sends. The command has to treat it as a normal end, with exit code 0 and
  // nothing on standard error.
  log.Signal(SIGINT);
  const Result r = log.Wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Read again after the command has ended: rows may have been added between the last poll and the
  // signal, and the final row must be whole.
  const std::string text = ReadFile(file);
  const Csv csv = ParseCsv(text);
  EXPECT_GE(csv.rows.size(), 3u);
  ExpectWellFormed(csv, text);
  // The third cell, after time and seconds, is the measurement's value. It has to be right in the
  // last row too, the one nearest the interruption.
  for (const auto& row : csv.rows) EXPECT_EQ(row.at(2), "1.234");
}

TEST(Log, EndsQuietlyWhenItsReaderGoes) {
  // There is no --count and no --duration, so the closed output is what has to end this log.
  Running log({"log", "sorel1", "--simulate", "--interval", "0.05"});
  // Reading the header and one row first shows that the log is running when its output is closed.
  // At an interval of 0.05 s the next write to the closed pipe follows soon.
  ASSERT_THAT(log.ReadLine(), StartsWith("time,seconds,"));
  ASSERT_THAT(log.ReadLine(), HasSubstr(",12.34,V,DC,ok"));
  log.CloseOutput();
  const Result r = log.Wait();
  // A reader that leaves, as head does after its last line, is an ordinary end: the command must
  // neither die of SIGPIPE nor report a failed write.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

TEST(Log, LiveLineOnATerminal) {
  int terminal = -1;
  // Gives the child a new pseudo-terminal as its standard input, output and error. RunProgram's
  // captured output would not do here, as the live line is for a terminal.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The null that ends a variadic list needs a pointer type, hence the cast. If execl returns,
    // the command could not be started; _exit then leaves at once, without running the exit
    // handlers copied from the test process, and 127 is the shell's code for a command not found.
    execl(ML_METERLINK, ML_METERLINK, "log", "tansy1", "--simulate", "--channel", "EAD0",
          "--interval", "0.05", "--count", "2", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  char buffer[512];
  ssize_t n;
  // Reads to the end before waitpid, because a child whose terminal buffer is full would block and
  // never exit. On Linux, reading a terminal whose other side is closed fails with EIO rather than
  // returning 0, so a negative result ends the loop as normally as 0 does.
  while ((n = read(terminal, buffer, sizeof buffer)) > 0)
    screen.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
  // The live line shows the measurement and the progress; 2/2 is its last state. The earlier
  // states are in screen too, as it collects all that was written, so the tests look for parts of
  // it.
  EXPECT_THAT(screen, HasSubstr("1.234 V DC  |  2/2  |  "));
  EXPECT_THAT(screen, HasSubstr("[####################] 100%"));
  EXPECT_THAT(screen, Not(HasSubstr("time,seconds"))) << "no CSV on a terminal without --csv";
  // The times vary from run to run, so a pattern stands in their place. The brackets around "one
  // every" are escaped because they are meant literally.
  EXPECT_TRUE(
      std::regex_search(screen, std::regex("2 readings in [0-9.]+ s \\(one every [0-9.]+ s\\)")))
      << screen;
}

// --- sim, --port and a port in use ---------------------------------------

TEST(Sim, ServesAnotherCommandThroughPortAndKeepsItsPortToItself) {
  Running sim({"sim", "m3850", "kilohms"});
  // The simulator prints the path of its device as its first line. Waiting for that line also
  // makes sure the device is there before the next command opens it.
  const std::string device = sim.ReadLine();
  ASSERT_THAT(device, StartsWith("/dev/pts/"));

  // The read runs to its end and releases the port before the log below opens the same device.
  const Result read = Meterlink({"read", "tansy1", "--port", device, "--channel", "EAD0"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_THAT(ParseTable(read.out), SameRows(std::vector<Row>{{"EAD0", "1500", "ohms", "ok"}}));

  // While one log holds the port, another library on the same device is
  // refused before it loads, naming the holder.
  Running log({"log", "tansy1", "--port", device, "--channel", "EAD0", "--interval", "0.1"});
  // The header and a first row have to arrive before the second command starts. Otherwise it could
  // reach the port before the log holds it, and the refusal would fall on the wrong process.
  ASSERT_EQ(log.ReadLine(), "time,seconds,value,unit,coupling,status,EAD0,EAD0 name,EAD0 status");
  ASSERT_THAT(log.ReadLine(), HasSubstr(",1500,ohms,ok"));
  const Result busy = Meterlink({"read", "tansy2", "--port", device});
  // Exit code 6 stands for a port in use. The message names the process, so the log's own pid is
  // put into the expected text.
  EXPECT_EQ(busy.exitCode, 6);
  EXPECT_THAT(busy.err, HasSubstr(device + " is in use by process " + std::to_string(log.pid()) +
                                  " (meterlink)"));
  // The log ends before the simulator, so its device does not vanish under it and turn a clean
  // exit into an error.
  log.Signal(SIGINT);
  EXPECT_EQ(log.Wait().exitCode, 0);

  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait().exitCode, 0);
}

TEST(Sim, ListsMetersAndScenarios) {
  const Result r = Meterlink({"sim", "--list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("m3850    volts        1.234 V DC\n"));
  // The leading newline puts the name at the start of a line. The text stops after the colon
  // because what follows belongs to the scenario.
  EXPECT_THAT(r.out, HasSubstr("\ntes2730  dial         the dial turned every 2 s: "));
}

// --- errors ----------------------------------------------------------------

struct ErrorCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold letters and
  // digits, without blanks or dashes.
  const char* name;
  std::vector<std::string> args;
  // Variables for this run, such as METERLINK_COM2, which maps a COM port to a device. The cases
  // that need none give {}.
  Env env;
  // In this table 2 is a wrong command line, 3 a library that cannot be found or loaded, 4 a
  // library that is refused, 5 a device that does not exist, 7 a device that cannot be used and 8
  // an output that cannot be written. Code 6, a port in use, needs a running command and is tested
  // in Sim.
  int exitCode;
  // A part of the error line, not the whole of it, so a case may give just the words that matter
  // to it.
  std::string message;
  // Makes the files a case needs in a fresh directory, which "{dir}" in
  // args and message stands for.
  std::function<void(const std::string& dir)> prepare = nullptr;
  // Root may enter any folder: only an ordinary user shows the fault.
  bool needsUser = false;
};

// The first bytes of a built library, as a copy cut short leaves them.
std::function<void(const std::string&)> CutLibrary(std::size_t bytes) {
  // bytes is captured by value because the returned function runs long after CutLibrary has
  // returned.
  return [bytes](const std::string& dir) {
    const std::string whole = ReadFile(std::string(ML_LIBRARY_DIR) + "/tansy1.so");
    // The library has to be longer than the cut, or the copy would be complete and the case would
    // test nothing. ASSERT works here because the lambda returns nothing.
    ASSERT_GT(whole.size(), bytes);
    std::ofstream(dir + "/t.so", std::ios::binary) << whole.substr(0, bytes);
  };
}

void LinkLoop(const std::string& dir) {
  // A link's target is looked up from the folder the link is in, so "b" and "a" need no path.
  // Following either one goes round without end, and the system gives up with "Too many levels of
  // symbolic links".
  std::filesystem::create_symlink("b", dir + "/a");
  std::filesystem::create_symlink("a", dir + "/b");
}

// A folder that its owner may not enter, with a library and a device name in it.
void ClosedFolder(const std::string& dir) {
  std::filesystem::create_directory(dir + "/closed");
  std::filesystem::copy_file(std::string(ML_LIBRARY_DIR) + "/tansy1.so", dir + "/closed/tansy1.so");
  // This comes last: once the folder has no permissions, the copy into it would fail too. Looking
  // up a name inside then gives "Permission denied" whether or not the file exists, so the device
  // case needs no ttyUSB0 in it.
  std::filesystem::permissions(dir + "/closed", std::filesystem::perms::none);
}

// Opening a FIFO for reading waits until someone writes to it. The command has to judge the file
// by its type first; if it opened it, the run would last until the time limit that the Errors test
// sets.
void MakeFifo(const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/fifo.so").c_str(), 0600), 0); }

// Puts the real directory in place of "{dir}", five characters long, wherever it occurs. The
// search starts again at the beginning after each replacement, so dir itself must not contain
// "{dir}", or the loop would not end.
std::string Replace(std::string text, const std::string& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

// GoogleTest calls this when it registers the tests, before a test body runs. The temporary
// directory of a case does not exist yet, so its paths are written with "{dir}" and filled in by
// the test. Paths in the folder of test libraries are known from the build and are joined here.
std::vector<ErrorCase> ErrorCases() {
  // Holds libraries built with a deliberate defect, such as a wrong signature or a directory
  // without an end.
  const std::string dir = ML_TEST_LIBRARY_DIR;
  return {
      {"UnknownLibrary", {"read", "frobozz"}, {}, 3, "no library 'frobozz'; the libraries are"},
      {"NearTwoLibraries",
       {"read", "tansy9"},
       {},
       3,
       "no library 'tansy9'; did you mean 'tansy1' or 'tansy2'? (or give a path)"},
      {"MeterForLibrary",
       {"read", "m3850"},
       {},
       3,
       "m3850 is a meter (Metex M-3850), not a library; the libraries tansy1 (COM1) and tansy2 "
       "(COM2) read it: meterlink read tansy1 --port DEVICE, or --simulate"},
      {"OtherMeterForLibrary", {"log", "TES2730"}, {}, 3, "vireo1 (COM1) and vireo2 (COM2)"},
      {"MissingLibraryFile",
       {"info", "/nonexistent/tansy1.so"},
       {},
       3,
       "no library file /nonexistent/tansy1.so"},
      {"NotALibrary", {"read", dir + "/no_directory.so"}, {}, 3, "has no DLLFUNCTIONDIRECTORY"},
      {"WrongSignature",
       {"read", dir + "/broken_signature.so"},
       {},
       4,
       "refusing the library: directory entry 3 (EAD) of " + dir +
           "/broken_signature.so reads \"PURE PASCAL int EAD(int)\", expected \"PURE PASCAL "
           "double EAD(int)\""},
      {"UnendedDirectory",
       {"read", dir + "/broken_unended.so"},
       {},
       4,
       "does not end after 14 entries"},
      {"NoDevice",
       {"read", "tansy1", "--port", "/dev/nonexistent-tty"},
       {},
       5,
       "no device /dev/nonexistent-tty; 'meterlink ports' lists the serial devices"},
      {"MappedDeviceMissing",
       {"log", "tansy2"},
       {{"METERLINK_COM2", "/dev/nonexistent-tty"}},
       5,
       "no device /dev/nonexistent-tty (COM2 by METERLINK_COM2); give --port DEVICE or --simulate"},
      {"NotASerialDevice",
       {"read", "tansy1", "--port", "/dev/null"},
       {},
       7,
       "/dev/null is not a serial device"},
      {"PortAndSimulate",
       {"read", "tansy1", "--port", "/dev/null", "--simulate"},
       {},
       2,
       "excludes"},
      {"SimulateWithBlank",
       {"read", "tansy1", "--simulate", "volts"},
       {},
       2,
       "--simulate takes its scenario after an equals sign: --simulate=volts"},
      {"UnknownScenario",
       {"read", "tansy1", "--simulate=nope"},
       {},
       2,
       "the m3850 simulator has no scenario 'nope'; it has volts,"},
      {"BadInterval",
       {"log", "tansy1", "--simulate", "--interval", "abc"},
       {},
       2,
       "--interval: 'abc' is not a length of time; write seconds (0.5) or a time with its unit "
       "(500ms, 10s, 2m, 1h, 1d), for example --interval 500ms"},
      {"IntervalWithAComma",
       {"log", "tansy1", "--simulate", "-i", "0,5"},
       {},
       2,
       "--interval: '0,5' is not a length of time; did you mean '0.5'?"},
      {"TimeWithoutItsLastUnit",
       {"log", "tansy1", "--simulate", "-d", "1m30"},
       {},
       2,
       "--duration: '1m30' is not a length of time; did you mean '1m30s'?"},
      {"TimeInWords",
       {"log", "tansy1", "--simulate", "-d", "2 minutes"},
       {},
       2,
       "--duration: '2 minutes' is not a length of time; did you mean '2min'?"},
      {"UnknownTimeUnit",
       {"log", "tansy1", "--simulate", "--interval", "5y"},
       {},
       2,
       "--interval: '5y' is not a length of time"},
      {"NegativeInterval",
       {"log", "tansy1", "--simulate", "-i", "-1"},
       {},
       2,
       "--interval: '-1' is negative"},
      {"NoDuration",
       {"log", "tansy1", "--simulate", "--duration", "0ms"},
       {},
       2,
       "--duration: '0ms' is no time at all"},
      {"NegativeCount",
       {"log", "tansy1", "--simulate", "-n", "-3"},
       {},
       2,
       "--count: '-3' is negative"},
      {"RepeatedCsv",
       {"log", "tansy1", "--simulate", "--csv", "a.csv", "-o", "b.csv"},
       {},
       2,
       "meterlink: --csv is given twice ('a.csv', then 'b.csv'); give it once"},
      {"SummaryOverTheCsv",
       {"log", "tansy1", "--simulate", "-o", "/tmp/../tmp/nonexistent-x.csv", "--summary",
        "/tmp/nonexistent-x.csv"},
       {},
       2,
       "--csv /tmp/../tmp/nonexistent-x.csv and --summary /tmp/nonexistent-x.csv name the same "
       "file; give each its own"},
      {"AppendWithoutFile",
       {"log", "tansy1", "--simulate", "--append"},
       {},
       2,
       "--append is for the file of --csv FILE"},
      {"OverwriteToStandardOutput",
       {"log", "tansy1", "--simulate", "--csv", "-", "--overwrite"},
       {},
       2,
       "--overwrite is for the file of --csv FILE"},
      {"NegativeDuration",
       {"log", "tansy1", "--simulate", "--duration", "-1"},
       {},
       2,
       "--duration: '-1' is negative"},
      {"ZeroCount",
       {"log", "tansy1", "--simulate", "--count", "0"},
       {},
       2,
       "--count: '0' is not a whole number"},
      {"UnknownChannel",
       {"read", "tansy1", "--simulate", "--channel", "EA3"},
       {},
       2,
       "--channel: the library offers no EA3 now; it offers EAD0, EA0"},
      {"BadChannel",
       {"log", "tansy1", "--simulate", "--channel", "volts"},
       {},
       2,
       "'volts' is not a channel"},
      {"CsvNotWritable",
       {"log", "tansy1", "--simulate", "--count", "1", "--csv", "/nonexistent/x.csv"},
       {},
       8,
       "cannot write the CSV file /nonexistent/x.csv"},
      {"UnknownSubcommand",
       {"frobnicate"},
       {},
       2,
       "unknown subcommand 'frobnicate'; see 'meterlink help'"},
      {"MistypedSubcommand",
       {"reed", "tansy1"},
       {},
       2,
       "meterlink: unknown subcommand 'reed'; did you mean 'read'?"},
      {"MistypedScenario",
       {"read", "tansy1", "--simulate=dail"},
       {},
       2,
       "the m3850 simulator has no scenario 'dail'; did you mean 'dial'?"},
      {"ScenarioOfAnotherMeter",
       {"read", "tansy1", "vireo1", "--simulate=celsius"},
       {},
       2,
       "the m3850 simulator has no scenario 'celsius' (the tes2730 simulator has); it has volts,"},
      {"MistypedSimulator",
       {"sim", "m385"},
       {},
       2,
       "sim: no simulator 'm385'; did you mean 'm3850'?"},
      {"MistypedLibrary",
       {"read", "tasny1", "--simulate"},
       {},
       3,
       "no library 'tasny1'; did you mean 'tansy1'? (or give a path)"},
      {"MistypedChannel",
       {"read", "vireo1", "--simulate", "--channel", "EDA0"},
       {},
       2,
       "--channel: 'EDA0' is not a channel; did you mean 'EAD0' or 'EA0'?"},
      {"OptionOfAnotherSubcommand",
       {"read", "tansy1", "--simulate", "--plot", "x.svg"},
       {},
       2,
       "--plot is an option of log, not of read; see 'meterlink help read'"},
      {"LibraryInCapitals",
       {"read", "TANSY1", "--simulate"},
       {},
       3,
       "no library 'TANSY1'; did you mean 'tansy1'? (or give a path)"},
      {"DeviceForLibrary",
       {"read", "tansy1", "/dev/ttyUSB9"},
       {},
       2,
       "/dev/ttyUSB9 is a device, not a library; give it after its library, as LIB=/dev/ttyUSB9"},
      {"MistypedTopOption",
       {"--verison"},
       {},
       2,
       "unknown option '--verison'; did you mean '--version'?"},
      {"MistypedOption",
       {"log", "tansy1", "--simulate", "--intervl", "1"},
       {},
       2,
       "unknown option '--intervl' of log; did you mean '--interval'?"},
      {"IntervalTooLarge",
       {"log", "tansy1", "--simulate", "--interval", "12000d"},
       {},
       2,
       "--interval: '12000d' is too large; at most 1000000000 seconds"},
      {"CountTooLarge",
       {"log", "tansy1", "--simulate", "--count", "99999999999999999999"},
       {},
       2,
       "--count: '99999999999999999999' is too large; at most 9223372036854775807"},
      {"BadNamesEvery",
       {"log", "tansy1", "--simulate", "--names-every", "soon"},
       {},
       2,
       "--names-every: 'soon' is not a length of time"},
      {"PortWithSeveral",
       {"log", "tansy1", "sorel1", "--port", "/dev/null"},
       {},
       2,
       "with several, give each its device as LIB=DEVICE: meterlink log tansy1=/dev/ttyUSB0"},
      {"SameLibraryOnOneDevice",
       {"read", "tansy1", "tansy1"},
       {{"METERLINK_COM1", "/dev/null"}},
       2,
       "tansy1 and tansy1 would both use /dev/null; two libraries cannot share one line"},
      {"SameDeviceTwice",
       {"read", "tansy1=/dev/null", "sorel2=/dev/null"},
       {},
       2,
       "tansy1 and sorel2 would both use /dev/null; two libraries cannot share one line"},
      {"SameDefaultDeviceTwice",
       {"log", "tansy1", "sorel1"},
       {{"METERLINK_COM1", "/dev/null"}},
       2,
       "tansy1 and sorel1 would both use /dev/null"},
      {"DeviceMissingAfterEquals", {"read", "tansy1="}, {}, 2, "write LIB=DEVICE"},
      {"ChannelOfSeveral",
       {"read", "tansy1", "vireo1", "--simulate", "--channel", "EAD2"},
       {},
       2,
       "--channel: tansy1 offers no EAD2 now; it offers EAD0, EA0"},
      {"AllStandsAlone",
       {"read", "tansy1", "--simulate", "--channel", "all,EAD0"},
       {},
       2,
       "--channel: 'all' stands alone"},
      {"MissingLibraryArgument", {"read"}, {}, 2, "see 'meterlink help read'"},
      {"UnknownMeter", {"sim", "fluke"}, {}, 2, "sim: no simulator 'fluke'"},
      {"HelpOfNothing", {"help", "nothing"}, {}, 2, "help: no subcommand 'nothing'"},
      // Paths that cannot be looked at, and files that are not libraries.
      {"LibraryLinkLoop",
       {"read", "--simulate", "{dir}/a"},
       {},
       3,
       "cannot look at the library file {dir}/a: Too many levels of symbolic links",
       LinkLoop},
      {"LibraryNameTooLong",
       {"read", "--simulate", "/tmp/" + std::string(5000, 'x')},
       {},
       3,
       "xxx: File name too long"},
      {"LibraryInAClosedFolder",
       {"read", "{dir}/closed/tansy1.so", "--simulate"},
       {},
       3,
       "cannot look at the library file {dir}/closed/tansy1.so: Permission denied",
       ClosedFolder,
       true},
      {"LibraryIsAFifo",
       {"info", "{dir}/fifo.so"},
       {},
       3,
       "{dir}/fifo.so is not a regular file, so not a library",
       MakeFifo},
      {"LibraryCutAt1000",
       {"info", "{dir}/t.so"},
       {},
       3,
       "{dir}/t.so is cut short",
       CutLibrary(1000)},
      {"LibraryCutAt5000",
       {"info", "{dir}/t.so"},
       {},
       3,
       "{dir}/t.so is cut short",
       CutLibrary(5000)},
      {"LibraryCutAt20000",
       {"read", "{dir}/t.so"},
       {},
       3,
       "cannot load the library: {dir}/t.so is cut short",
       CutLibrary(20000)},
      {"DeviceLinkLoop",
       {"read", "tansy1", "--port", "{dir}/a"},
       {},
       7,
       "cannot look at {dir}/a: Too many levels of symbolic links",
       LinkLoop},
      {"DeviceNameTooLong",
       {"read", "tansy1", "--port", "/dev/" + std::string(5000, 'x')},
       {},
       7,
       "xxx: File name too long"},
      {"DeviceInAClosedFolder",
       {"read", "tansy1", "--port", "{dir}/closed/ttyUSB0"},
       {},
       7,
       "cannot look at {dir}/closed/ttyUSB0: Permission denied",
       ClosedFolder,
       true},
      // Two outputs in one file: the plot would replace the rows.
      {"CsvAndPlotOneFile",
       {"log", "tansy1", "--simulate", "--count", "1", "--csv", "{dir}/x.svg", "--plot",
        "{dir}/./x.svg"},
       {},
       2,
       "name the same file; give each its own"},
      {"CsvAndPlotLinked",
       {"log", "tansy1", "--simulate", "--count", "1", "--csv", "{dir}/a.svg", "--plot",
        "{dir}/b.svg"},
       {},
       2,
       "--csv {dir}/a.svg and --plot {dir}/b.svg name the same file",
       [](const std::string& at) {
         // Makes the file first, since a hard link needs one to point to. Both names then stand
         // for the same file although their paths differ, so comparing the paths as text would not
         // find the clash.
         std::ofstream(at + "/a.svg") << "";
         std::filesystem::create_hard_link(at + "/a.svg", at + "/b.svg");
       }},
      // The temporary name is shorter; the rename at the end would fail.
      {"PlotNameTooLong",
       {"log", "tansy1", "--simulate", "--count", "1", "--plot",
        "{dir}/" + std::string(300, 'x') + ".svg"},
       {},
       8,
       "xxx.svg: File name too long"},
      // What --summary and --plot would replace is checked before the log,
      // and refused unless it is a regular file (or a link to one).
      {"SummaryIsADevice",
       {"log", "tansy1", "--simulate", "--count", "1", "--summary", "/dev/full"},
       {},
       2,
       "the summary file /dev/full is not a regular file (a device, a FIFO or a socket), which "
       "it would replace; give a file name"},
      {"SummaryIsAFifo",
       {"log", "tansy1", "--simulate", "--count", "1", "--summary", "{dir}/fifo.so"},
       {},
       2,
       "the summary file {dir}/fifo.so is not a regular file",
       MakeFifo},
      {"PlotLinksToADevice",
       {"log", "tansy1", "--simulate", "--count", "1", "--plot", "{dir}/p.svg"},
       {},
       2,
       "the plot file {dir}/p.svg is not a regular file",
       [](const std::string& at) { std::filesystem::create_symlink("/dev/null", at + "/p.svg"); }},
      {"SummaryOnTheRows",
       {"log", "tansy1", "--simulate", "--count", "1", "--csv", "-", "--summary", "/dev/stdout"},
       {},
       2,
       "--summary /dev/stdout is standard output, which takes the CSV rows; give the summary its "
       "own file"},
      {"SummaryFolderMissing",
       {"log", "tansy1", "--simulate", "--count", "1", "--summary", "{dir}/gone/s.json"},
       {},
       8,
       "cannot write the summary file {dir}/gone/s.json: the directory {dir}/gone does not exist"},
      {"SummaryFolderReadOnly",
       {"log", "tansy1", "--simulate", "--count", "1", "--summary", "{dir}/ro/s.json"},
       {},
       8,
       "cannot write the summary file {dir}/ro/s.json: Permission denied",
       [](const std::string& at) {
         std::filesystem::create_directory(at + "/ro");
         // Read and enter without write: the lookup of s.json works and creating it fails, which
         // gives "Permission denied" and not a missing directory. Root is not held back by these
         // permissions, hence the true that ends this case.
         std::filesystem::permissions(
             at + "/ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       },
       true},
      // A newline or an escape sequence in a path shows escaped.
      {"DeviceWithControls",
       {"read", "tansy1", "--port", "/tmp/no\nsuch\x1b[2J\xc2\x9b"},
       {},
       5,
       "no device /tmp/no\\x0Asuch\\x1B[2J\\xC2\\x9B; "},
      {"LibraryWithControls",
       {"info", "/tmp/no\nsuch\x1b]0;x\x07/t\xe9.so"},
       {},
       3,
       "no library file /tmp/no\\x0Asuch\\x1B]0;x\\x07/t\\xE9.so\n"},
  };
}

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// The contract for each failure: one line on standard error that starts with the command's name,
// nothing on standard output and the exit code of its kind. The cases with control characters lean
// on the line count too, as a newline in a path that was printed unescaped would make two lines.
TEST_P(Errors, OneClearLineAndItsExitCode) {
  const ErrorCase& c = GetParam();
  if (c.needsUser && geteuid() == 0) GTEST_SKIP() << "root enters any folder";
  const std::string dir = TempDir();
  // Runs before the command, as it lays out the files that the arguments point to.
  if (c.prepare) c.prepare(dir);
  std::vector<std::string> args;
  // The arguments are copied because the parameter is const and shared; the message gets the same
  // replacement below, so both name the same path.
  for (const std::string& a : c.args) args.push_back(Replace(a, dir));
  // The limit turns a command that hangs, on a FIFO for instance, into a failure instead of a
  // stuck test run.
  const Result r = Meterlink(args, c.env, std::chrono::seconds(20));
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_THAT(r.err, StartsWith("meterlink: "));
  EXPECT_THAT(r.err, HasSubstr(Replace(c.message, dir)));
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(All, Errors, ::testing::ValuesIn(ErrorCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Info, SaysAFolderOfTheNameIsAFolder) {
  const std::string dir = TempDir();
  std::filesystem::create_directory(dir + "/dir.so");
  const auto before = std::filesystem::current_path();
  // The case needs a bare name without a slash, and the command started here inherits the current
  // folder. The old folder is restored right after the run and before the checks, so that later
  // tests do not start in the temporary one.
  std::filesystem::current_path(dir);
  const Result r = Meterlink({"info", "dir.so"});
  std::filesystem::current_path(before);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "meterlink: dir.so is a directory, not a library file\n");
}

// Nothing to do: what the command can do and a line to try, not the parser's words.
TEST(Usage, CommandAloneListsItsSubcommandsAndAnExample) {
  const Result r = Meterlink({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("meterlink: say what to do"));
  for (const char* sub : {"info", "read", "log", "serve", "sim", "ports", "help"}) {
    // The newline and the two blanks ask for the word at the head of a list line, so a mention of
    // it within a sentence does not count.
    EXPECT_THAT(r.err, HasSubstr(std::string("\n  ") + sub + " ")) << sub;
  }
  EXPECT_THAT(r.err, HasSubstr("meterlink read tansy1 --simulate"));
  // "required" is a word of the argument parser's own message, which must not show through.
  EXPECT_THAT(r.err, Not(HasSubstr("required")));
}

TEST(Refused, InfoShowsWhichEntryDiffers) {
  const Result r = Meterlink({"info", std::string(ML_TEST_LIBRARY_DIR) + "/broken_signature.so"});
  EXPECT_EQ(r.exitCode, 4);
  // Entry 3 is wrong and entry 4 is still shown as bound: info goes through the whole directory
  // and marks what differs, though the command ends with code 4 as read does.
  EXPECT_THAT(r.out, HasSubstr("   3  PURE PASCAL int EAD(int)                DIFFERS: expected "
                               "\"PURE PASCAL double EAD(int)\"\n"));
  EXPECT_THAT(r.out, HasSubstr("   4  PURE PASCAL asciiz NEAD(int)            bound to NEAD\n"));
  EXPECT_EQ(Lines(r.err).size(), 1u);
}

TEST(Info, ShowsNullTextsAsEmpty) {
  const Result r = Meterlink({"info", std::string(ML_TEST_LIBRARY_DIR) + "/broken_null_texts.so"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A null text prints as its label and padding with nothing after them, and the exit code stays
  // 0: a library without texts is usable. The same goes for a channel's name, which shows as "(no
  // name)".
  EXPECT_THAT(r.out, HasSubstr("TITRE     \nDETAIL    \n"));
  EXPECT_THAT(r.out, HasSubstr("  EAD0  (no name)\n"));
  EXPECT_EQ(r.err, "");
}

TEST(Refused, LoaderNamesTheEntry) {
  // Uses the loader directly, in the test's own process, to see the structured result behind the
  // text that the command prints.
  host::Library library(std::string(ML_TEST_LIBRARY_DIR) + "/broken_signature.so");
  EXPECT_FALSE(library.ok());
  EXPECT_EQ(library.failure(), host::Library::Failure::kMismatch);
  // Fixes the size before the element at index 2 is read below.
  ASSERT_EQ(library.directory().size(), 15u);
  // Compares two truths: an entry has to be ok exactly when its number is not 3. Numbers count
  // from 1, so entry 3 is the element at index 2.
  for (const host::EntryCheck& e : library.directory()) EXPECT_EQ(e.ok, e.number != 3) << e.number;
  EXPECT_EQ(library.directory()[2].signature, "PURE PASCAL int EAD(int)");
}

// --- help, version, ports, install ---------------------------------------

TEST(Help, TellsTheSubcommandsOptionsAndExitCodes) {
  const Result main = Meterlink({"--help"});
  EXPECT_EQ(main.exitCode, 0);
  for (const char* word :
       {"info", "read", "log", "sim", "ports", "Exit codes:", "METERLINK_COMn"}) {
    EXPECT_THAT(main.out, HasSubstr(word));
  }
  const Result overview = Meterlink({"help"});
  EXPECT_EQ(overview.exitCode, 0);
  // The option and the subcommand have to print the same text, so the words checked above hold for
  // both.
  EXPECT_EQ(overview.out, main.out);
  const Result log = Meterlink({"help", "log"});
  EXPECT_EQ(log.exitCode, 0);
  for (const char* word :
       {"Usage: meterlink log ", "--interval", "--count", "--duration", "--csv", "--plot", "--port",
        "--simulate", "--raw", "Ctrl-C", "does not answer reads as not available", "--names-every",
        "LIB=DEVICE", "\"invalid\"", "\"no device\"", "once per frame", "--channel all"}) {
    EXPECT_THAT(log.out, HasSubstr(word));
  }
  const Result version = Meterlink({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The three pieces are adjacent string literals that the compiler joins, so ML_VERSION has to be
  // defined as a quoted string.
  EXPECT_EQ(version.out, "meterlink " ML_VERSION "\n");
}

TEST(Ports, ListsTheComMapping) {
  // Maps COM3 to a device that does not exist. The listing still succeeds and marks the port as
  // not present, while COM1, which this run does not map, shows its default device.
  const Result r = Meterlink({"ports"}, {{"METERLINK_COM3", "/dev/nonexistent-tty"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("COM3  /dev/nonexistent-tty"));
  EXPECT_THAT(r.out, HasSubstr("METERLINK_COM3, not present"));
  EXPECT_THAT(r.out, HasSubstr("COM1  /dev/ttyS0"));
  // No line may end in a blank, as a padded last column would leave one.
  EXPECT_THAT(r.out, Not(HasSubstr(" \n")));
}

TEST(Install, InstalledCommandFindsItsLibraries) {
  const std::string prefix = TempDir() + "/prefix";
  // Installs the existing build into a temporary prefix, so the system is not touched; the build
  // directory has to be complete at this point.
  const Result install = RunProgram(ML_CMAKE, {"--install", ML_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.exitCode, 0) << install.err;
  // ML_INSTALLED_LIBRARY_DIR: lib/meterlink, or lib/<multiarch>/meterlink
  // in a build for a /usr prefix.
  const std::string library = prefix + "/" ML_INSTALLED_LIBRARY_DIR "/tansy2.so";
  EXPECT_TRUE(std::filesystem::exists(library));
  // Starts the installed copy by its full path and gives the library by name alone, so the command
  // has to find it from its own place.
  const Result r = RunProgram(prefix + "/bin/meterlink", {"info", "tansy2", "--simulate"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The path shows which file was loaded. Without this check the test would also pass if the
  // installed command fell back on the library in the build directory.
  EXPECT_THAT(r.out, HasSubstr("library   " + library + "\n"));
  EXPECT_THAT(r.out, HasSubstr("EAD0  volts"));
}

} // namespace
} // namespace ml::test
