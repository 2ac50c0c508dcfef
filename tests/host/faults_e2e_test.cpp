// The command under the faults a bench sees: a terminal that closes, a
// signal from a service manager, a full disk, a file size limit, a CSV that
// is removed, a library path that is not UTF-8. Nothing is lost that was
// written, and every output stays valid.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "sim/simulator.h"
#include "tests/host/command.h"

namespace ml::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// The rows of a CSV file; fails the test unless every line is a whole row
// with the header's number of fields.
std::size_t WholeRows(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return 0;
  EXPECT_EQ(text.back(), '\n') << "the last row is whole";
  const std::size_t fields = SplitCsv(lines[0]).size();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(SplitCsv(lines[i]).size(), fields) << "line " << i << ": " << lines[i];
  }
  return lines.size() - 1;
}

// The facts inspect.py reads from an SVG or JSON file with a standard parser.
Result Inspect(const std::string& what, const std::string& path) {
  return RunProgram(ML_PYTHON, {ML_INSPECT, what, path});
}

bool WaitForLines(const std::string& file, std::size_t lines, int terminal = -1) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Lines(ReadFile(file)).size() < lines) {
    if (Clock::now() > deadline) return false;
    if (terminal >= 0) {
      // Keep the terminal read, so that the live line never blocks.
      char buffer[4096];
      pollfd p{terminal, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && read(terminal, buffer, sizeof buffer) <= 0) return false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// --- the terminal and the signals -----------------------------------------

struct StopCase {
  const char* name;
  const char* scenario;
  std::vector<int> signals; // sent one after the other, 0.2 s apart
  bool closeTerminal;       // the terminal window closes: hang-up and EIO
  bool rowsOnTerminal = false;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopOnATerminal : public ::testing::TestWithParam<StopCase> {};

// On its own terminal, as from a shell: each way of being stopped ends the
// log as the first Ctrl-C does, with every row in the file and the plot.
TEST_P(StopOnATerminal, KeepsEveryRowAndWritesThePlot) {
  const StopCase& c = GetParam();
  const std::string dir = TempDir();
  const std::string csv = dir + "/log.csv";
  const std::string svg = dir + "/log.svg";
  const std::string simulate = std::string("--simulate=") + c.scenario;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(ML_METERLINK, ML_METERLINK, "log", "tansy1", simulate.c_str(), "--channel", "EAD0",
          "--interval", "0.05", "--csv", c.rowsOnTerminal ? "-" : csv.c_str(), "--plot",
          svg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (c.rowsOnTerminal) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  } else {
    ASSERT_TRUE(WaitForLines(csv, 2, terminal)) << "a first row";
  }
  if (c.closeTerminal) {
    close(terminal);
    terminal = -1;
  }
  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, c.signals[i]);
  }
  std::string screen;
  char buffer[4096];
  ssize_t n;
  while (terminal >= 0 && (n = read(terminal, buffer, sizeof buffer)) > 0) {
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(ExitCode(pid), 0) << screen;
  if (terminal >= 0) close(terminal);

  const Result plot = Inspect("svg", svg);
  ASSERT_EQ(plot.exitCode, 0) << plot.err;
  if (c.rowsOnTerminal) {
    EXPECT_THAT(plot.out, Not(HasSubstr("readings=0\n")));
  } else {
    const std::size_t rows = WholeRows(ReadFile(csv));
    EXPECT_GE(rows, 1u);
    EXPECT_THAT(plot.out, HasSubstr("readings=" + std::to_string(rows) + "\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, StopOnATerminal,
    ::testing::Values(StopCase{"Hangup", "volts", {SIGHUP}, false},
                      StopCase{"Terminate", "volts", {SIGTERM}, false},
                      // The shell passes a hang-up on, and the kernel sends another when the
                      // shell ends; the second comes while a silent meter's reading runs.
                      StopCase{"HangupTwice", "silent", {SIGHUP, SIGHUP}, false},
                      StopCase{"TerminateTwice", "silent", {SIGTERM, SIGTERM}, false},
                      StopCase{"TerminalCloses", "volts", {}, true},
                      // The rows on the terminal go with it; the plot is still written.
                      StopCase{"TerminalWithTheRowsCloses", "volts", {}, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LiveLine, ATerminalThatGoesAwayOnlyStopsTheLiveLine) {
  // Standard error on a terminal that is not the command's own: closing it
  // sends no hang-up, only fails the live line's writes.
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string csv = TempDir() + "/log.csv";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(master);
    dup2(slave, STDERR_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    execl(ML_METERLINK, ML_METERLINK, "log", "tansy1", "--simulate", "--channel", "EAD0",
          "--interval", "0.05", "--count", "12", "--csv", csv.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  ASSERT_TRUE(WaitForLines(csv, 3, master));
  close(master);
  EXPECT_EQ(ExitCode(pid), 0);
  EXPECT_EQ(WholeRows(ReadFile(csv)), 12u) << "the log went on to its count";
}

// A log that fails half way still ends as every log does: the plot of what
// it read, the live line ended and the closing line, then the error on a
// line of its own.
struct FailCase {
  const char* name;
  const char* library;
  const char* meter;
  // Makes the log fail, given the device and the CSV; returns what to
  // release once the command has ended.
  int (*fault)(const std::string& device, const std::string& csv);
  int exitCode;
  const char* message;
};

void PrintTo(const FailCase& c, std::ostream* out) { *out << c.name; }

int RemoveCsv(const std::string&, const std::string& csv) {
  std::filesystem::remove(csv);
  return -1;
}

// Takes the port as another serial program would, in one of the moments a
// TES2730 library lets it go between readings.
int TakePort(const std::string& device, const std::string&) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (fd >= 0) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the port was never free";
  return -1;
}

class FailureOnATerminal : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailureOnATerminal, StillWritesThePlotAndEndsTheLiveLine) {
  const FailCase& c = GetParam();
  const std::string dir = TempDir();
  const std::string csv = dir + "/log.csv";
  const std::string svg = dir + "/log.svg";
  auto simulator = sim::StartSimulator(c.meter, "");
  ASSERT_NE(simulator, nullptr);
  const std::string device = simulator->DevicePath();
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(ML_METERLINK, ML_METERLINK, "log", c.library, "--port", device.c_str(), "--channel",
          "EAD0", "--interval", "0.05", "--csv", csv.c_str(), "--plot", svg.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(WaitForLines(csv, 3, terminal)) << "two rows";
  const int held = c.fault(device, csv);
  std::string screen;
  char buffer[4096];
  ssize_t n;
  while ((n = read(terminal, buffer, sizeof buffer)) > 0) {
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  close(terminal);
  EXPECT_EQ(ExitCode(pid), c.exitCode) << screen;
  if (held >= 0) close(held);

  const Result plot = Inspect("svg", svg);
  ASSERT_EQ(plot.exitCode, 0) << plot.err << screen;
  EXPECT_THAT(plot.out, Not(HasSubstr("readings=0\n")));
  EXPECT_THAT(plot.out, Not(HasSubstr("readings=1\n")));
  // The closing line, then the error below it.
  const std::size_t closing = screen.find(" readings in ");
  const std::size_t error = screen.find("\nmeterlink: " + std::string(c.message));
  ASSERT_NE(closing, std::string::npos) << screen;
  ASSERT_NE(error, std::string::npos) << screen;
  EXPECT_LT(closing, error) << screen;
  EXPECT_THAT(screen.substr(closing), HasSubstr("plot in " + svg));
}

INSTANTIATE_TEST_SUITE_P(
    All, FailureOnATerminal,
    ::testing::Values(FailCase{"CsvRemoved", "tansy1", "m3850", &RemoveCsv, 8, "the CSV file"},
                      FailCase{"PortTaken", "vireo1", "tes2730", &TakePort, 6, "/dev/"}),
    [](const auto& p) { return std::string(p.param.name); });

// --- standard output --------------------------------------------------------

struct FullCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const FullCase& c, std::ostream* out) { *out << c.name; }

class FullStandardOutput : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullStandardOutput, IsExitEightWithOneLine) {
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > /dev/full", ML_METERLINK};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Result r = RunProgram("/bin/sh", args);
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_EQ(r.err, "meterlink: cannot write standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(
    All, FullStandardOutput,
    ::testing::Values(FullCase{"Read", {"read", "tansy1", "--simulate", "--json"}},
                      FullCase{"Info", {"info", "tansy1", "--simulate"}},
                      FullCase{"Ports", {"ports"}}, FullCase{"Help", {"help", "log"}},
                      FullCase{"Log",
                               {"log", "tansy1", "--simulate", "--count", "2", "--csv", "-"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Json, ALibraryPathThatIsNotUtf8StillMakesValidJson) {
  const std::string dir = TempDir() + "/bench\xFF";
  std::filesystem::create_directory(dir);
  std::filesystem::copy_file(std::string(ML_LIBRARY_DIR) + "/tansy1.so", dir + "/tansy1.so");
  const Result r = Meterlink({"read", dir + "/tansy1.so", "--simulate", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string file = TempDir() + "/read.json";
  { std::ofstream(file) << r.out; }
  const Result facts = Inspect("json", file);
  ASSERT_EQ(facts.exitCode, 0) << facts.err;
  EXPECT_THAT(facts.out, HasSubstr("/bench\xEF\xBF\xBD/tansy1.so\n"));
  EXPECT_THAT(facts.out, HasSubstr("EAD0|1.234|volts|ok\n"));
}

// --- CSV files --------------------------------------------------------------

TEST(Csv, AFileSizeLimitLeavesWholeRowsOnly) {
  // 512 bytes hold the header and nine rows and a part of the tenth.
  const std::string csv = TempDir() + "/log.csv";
  const Result r = RunProgram("/bin/sh", {"-c", "ulimit -f 1; exec \"$0\" \"$@\"", ML_METERLINK,
                                          "log", "tansy1", "--simulate", "--channel", "EAD0",
                                          "--interval", "0", "--count", "100", "--csv", csv});
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_EQ(r.err, "meterlink: cannot write " + csv +
                       ": File too large; it ends with the last whole row\n");
  const std::string text = ReadFile(csv);
  EXPECT_LE(text.size(), 512u);
  EXPECT_GT(text.size(), 512u - (Lines(text).back().size() + 1)) << "no whole row was cut";
  EXPECT_GE(WholeRows(text), 5u);
}

TEST(Plot, AFileSizeLimitIsAMessageNotACoreDump) {
  // On a terminal, with no CSV: only the plot is written to a file.
  const std::string svg = TempDir() + "/log.svg";
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 512;
    setrlimit(RLIMIT_FSIZE, &limit);
    execl(ML_METERLINK, ML_METERLINK, "log", "tansy1", "--simulate", "--channel", "EAD0",
          "--interval", "0", "--count", "2", "--plot", svg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  char buffer[4096];
  ssize_t n;
  while ((n = read(terminal, buffer, sizeof buffer)) > 0) {
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  close(terminal);
  EXPECT_EQ(ExitCode(pid), 8) << screen;
  EXPECT_THAT(screen, HasSubstr("File too large"));
}

struct RemoveCase {
  const char* name;
  bool directory; // the directory goes with it
};

void PrintTo(const RemoveCase& c, std::ostream* out) { *out << c.name; }

class RemovedCsv : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemovedCsv, StopsTheLogWithExitEight) {
  const std::string dir = TempDir() + "/run";
  std::filesystem::create_directory(dir);
  const std::string csv = dir + "/log.csv";
  Running log(
      {"log", "tansy1", "--simulate", "--channel", "EAD0", "--interval", "0.05", "--csv", csv});
  ASSERT_TRUE(WaitForLines(csv, 3));
  std::filesystem::remove_all(GetParam().directory ? dir : csv);
  const Result r = log.Wait();
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_EQ(r.err, "meterlink: the CSV file " + csv +
                       " was removed during the log; the rows written to it are lost\n");
}

INSTANTIATE_TEST_SUITE_P(All, RemovedCsv,
                         ::testing::Values(RemoveCase{"File", false},
                                           RemoveCase{"Directory", true}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace ml::test
