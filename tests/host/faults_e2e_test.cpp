// The command under the faults a bench sees: a terminal that closes, a
// signal from a service manager, a full disk, a file size limit, a CSV that
// is removed, a library path that is not UTF-8. Nothing is lost that was
// written, and every output stays valid.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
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
    // Every row is in the plot: as a value, or marked as one without, or
    // counted in the note of a meter that never gave one (a silent meter's
    // readings are not available).
    const auto count = [&plot](const std::string& key) {
      const std::size_t at = plot.out.find("\n" + key);
      return at == std::string::npos ? 0u : std::stoul(plot.out.substr(at + key.size() + 1));
    };
    EXPECT_EQ(count("readings=") + count("missing=") + count("text=tansy1 EAD0: none of its ") +
                  count("text=tansy1: none of its "),
              rows)
        << plot.out;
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

// --- outputs that wait on another program ----------------------------------

enum class Blocked {
  kFifoWithoutReader, // --csv names a FIFO that nobody opens: the open waits
  kFullFifo,          // a FIFO whose reader reads no more
  kFullPipe,          // standard output a pipe that nobody reads
};

struct BlockedCase {
  const char* name;
  Blocked blocked;
  std::vector<int> signals; // 0.2 s apart
};

void PrintTo(const BlockedCase& c, std::ostream* out) { *out << c.name; }

class BlockedOutput : public ::testing::TestWithParam<BlockedCase> {};

// A service manager's SIGTERM, or a hang-up, ends a log whose output waits
// on a reader who reads no more: the log ends as the first Ctrl-C ends it,
// with its plot and exit code 0, rather than waiting to be killed.
TEST_P(BlockedOutput, AStopSignalStillEndsTheLogWithItsPlot) {
  const BlockedCase& c = GetParam();
  const std::string dir = TempDir();
  const std::string fifo = dir + "/rows.csv";
  const std::string svg = dir + "/log.svg";
  const std::string err = dir + "/err.txt";
  int reader = -1;
  int out[2] = {-1, -1};
  if (c.blocked == Blocked::kFullPipe) {
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    reader = out[0];
  } else {
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    if (c.blocked == Blocked::kFullFifo) {
      reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }
  }
  if (reader >= 0) fcntl(reader, F_SETPIPE_SZ, 4096); // full sooner
  std::vector<std::string> args = {ML_METERLINK, "log",        "vireo1", "--simulate", "--channel",
                                   "all",        "--interval", "0",      "--plot",     svg};
  if (c.blocked != Blocked::kFullPipe) args.insert(args.end(), {"--csv", fifo});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out[1] >= 0 ? out[1] : null, STDOUT_FILENO);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(ML_METERLINK, argv.data());
    _exit(127);
  }
  if (out[1] >= 0) close(out[1]);
  // Until the output waits: the pipe stays full, or the FIFO unopened.
  // Looked at without reaping: a log that ended by itself is not stopped.
  const auto endedAlready = [pid] {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  int queued = 0;
  while (reader >= 0 && Clock::now() < deadline && !endedAlready() &&
         (ioctl(reader, FIONREAD, &queued), queued) < 3500) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(
      std::chrono::milliseconds(c.blocked == Blocked::kFullPipe ? 500 : 1000));
  const bool endedBefore = endedAlready();
  for (std::size_t i = 0; i < c.signals.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, c.signals[i]);
  }
  // Ended within seconds, or killed so that the test ends.
  int status = 0;
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool ended = waitpid(pid, &status, WNOHANG) != 0 || Clock::now() < end;
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (reader >= 0) close(reader);
  ASSERT_TRUE(ended) << "still waiting on its output";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_FALSE(endedBefore) << "ended before it was stopped";
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(err);
  const Result plot = Inspect("svg", svg);
  ASSERT_EQ(plot.exitCode, 0) << plot.err;
  EXPECT_THAT(plot.out, HasSubstr("root={http://www.w3.org/2000/svg}svg\n"));
}

INSTANTIATE_TEST_SUITE_P(
    All, BlockedOutput,
    ::testing::Values(
        BlockedCase{"FifoWithoutReaderTerminate", Blocked::kFifoWithoutReader, {SIGTERM}},
        BlockedCase{"FifoWithoutReaderHangup", Blocked::kFifoWithoutReader, {SIGHUP}},
        BlockedCase{"FullFifoTerminate", Blocked::kFullFifo, {SIGTERM}},
        BlockedCase{"FullPipeTerminate", Blocked::kFullPipe, {SIGTERM}},
        BlockedCase{"FullPipeTerminateThrice", Blocked::kFullPipe, {SIGTERM, SIGTERM, SIGTERM}}),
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
    // No sleep: the library lets the port go for some microseconds only.
    std::this_thread::yield();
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

struct ClosedCase {
  const char* name;
  const char* redirection; // as a shell writes it
  std::vector<std::string> args;
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class ClosedStandardDescriptor : public ::testing::TestWithParam<ClosedCase> {};

// Started with a standard descriptor closed, the command writes nothing
// down the serial line: no table, no CSV, no message, no live line; only
// the library's own requests reach the meter.
TEST_P(ClosedStandardDescriptor, SendsNothingOfTheCommandsToTheMeter) {
  SilentDevice meter;
  std::vector<std::string> args = {
      "-c", std::string("exec \"$0\" \"$@\" ") + GetParam().redirection, ML_METERLINK};
  for (const std::string& a : GetParam().args) args.push_back(a == "DEVICE" ? meter.path() : a);
  const Result r = RunProgram("/bin/sh", args, {}, std::chrono::seconds(30));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string line;
  char buffer[4096];
  const int flags = fcntl(meter.master(), F_GETFL);
  fcntl(meter.master(), F_SETFL, flags | O_NONBLOCK);
  for (ssize_t n; (n = read(meter.master(), buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<std::size_t>(n));
  }
  for (const char* text : {"EAD0", "never answered", "time,seconds", "\x1b["}) {
    EXPECT_THAT(line, Not(HasSubstr(text))) << "on the line: " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, ClosedStandardDescriptor,
    ::testing::Values(
        ClosedCase{"Output", ">&-", {"read", "tansy1", "--port", "DEVICE", "--channel", "EAD0"}},
        ClosedCase{"Error", "2>&-", {"read", "tansy1", "--port", "DEVICE", "--channel", "EAD0"}},
        ClosedCase{"LogOutput",
                   ">&-",
                   {"log", "tansy1", "--port", "DEVICE", "--count", "2", "--interval", "0", "--csv",
                    "-"}}),
    [](const auto& p) { return std::string(p.param.name); });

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
                      FullCase{"SimList", {"sim", "--list"}},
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

// --- paths on the terminal ---------------------------------------------------

// A newline or an escape sequence in a path: each control character shows
// as \xHH in the tables too, as in the library texts.
struct ShownPathCase {
  const char* name;
  // The command's arguments and environment, given the folder holding the
  // odd name and the simulated meter's device.
  std::function<std::vector<std::string>(const std::string& odd, const std::string& device)> args;
  Env env;
  const char* shown; // how the odd name shows
};

void PrintTo(const ShownPathCase& c, std::ostream* out) { *out << c.name; }

class ShownPath : public ::testing::TestWithParam<ShownPathCase> {};

TEST_P(ShownPath, HasNoControlCharacterOfItsName) {
  const ShownPathCase& c = GetParam();
  const std::string odd = TempDir() + "/bench\n\x1b[2J\x1b]0;x\x07";
  std::filesystem::create_directory(odd);
  std::filesystem::copy_file(std::string(ML_LIBRARY_DIR) + "/tansy1.so", odd + "/tansy1.so");
  auto simulator = sim::StartSimulator("m3850", "volts");
  ASSERT_NE(simulator, nullptr);
  std::filesystem::create_symlink(simulator->DevicePath(), odd + "/meter");
  const Result r = Meterlink(c.args(odd, odd + "/meter"), c.env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::string("bench\\x0A\\x1B[2J\\x1B]0;x\\x07") + c.shown));
  for (const char control : {'\x1b', '\x07', '\r'}) {
    EXPECT_EQ(r.out.find(control), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, ShownPath,
    ::testing::Values(
        ShownPathCase{"InfoLibrary",
                      [](const std::string& odd, const std::string&) {
                        return std::vector<std::string>{"info", odd + "/tansy1.so", "--simulate"};
                      },
                      {},
                      "/tansy1.so\n"},
        ShownPathCase{"InfoPort",
                      [](const std::string&, const std::string& device) {
                        return std::vector<std::string>{"info", "tansy1", "--port", device};
                      },
                      {},
                      "/meter (--port)\n"},
        ShownPathCase{"ReadTable",
                      [](const std::string&, const std::string& device) {
                        return std::vector<std::string>{"read", "tansy1",    "--port",
                                                        device, "--channel", "EAD0"};
                      },
                      {},
                      "/meter\n"},
        ShownPathCase{"Ports",
                      [](const std::string&, const std::string&) {
                        return std::vector<std::string>{"ports"};
                      },
                      {{"METERLINK_COM3", "/dev/bench\n\x1b[2J\x1b]0;x\x07/tty"}},
                      "/tty"}),
    [](const auto& p) { return std::string(p.param.name); });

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

TEST(Plot, TheFileThatStandardOutputGoesToIsRefused) {
  // The rows go to standard output, a file that the plot would replace.
  const std::string svg = TempDir() + "/log.svg";
  const Result r = RunProgram("/bin/sh",
                              {"-c", "exec \"$0\" \"$@\" > \"$PLOT\"", ML_METERLINK, "log",
                               "tansy1", "--simulate", "--count", "1", "--plot", svg},
                              {{"PLOT", svg}});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, "meterlink: --plot " + svg +
                       " is the file that standard output, which takes the CSV rows, goes to; "
                       "give the plot its own\n");
}

TEST(Plot, AFileItCannotReplaceIsRefusedBeforeTheLog) {
  // A sticky folder open to all, as /tmp is, holding another user's file of
  // that name: only its owner may rename over it. Root may, so the command
  // runs as another user, which only root can arrange.
  if (geteuid() != 0) GTEST_SKIP() << "only root can leave a file of another user";
  // Under /tmp rather than the build tree, which another user may not be
  // able to reach (a checkout in a private folder).
  std::string run = "/tmp/meterlink-sticky-XXXXXX";
  ASSERT_NE(mkdtemp(run.data()), nullptr);
  ASSERT_EQ(chmod(run.c_str(), 0755), 0);
  const std::string dir = run + "/shared";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  const std::string svg = dir + "/log.svg";
  std::ofstream(svg) << "<svg/>";
  const Result r = RunProgram(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", ML_METERLINK, "log",
                           "tansy1", "--simulate", "--count", "1", "--plot", svg});
  EXPECT_EQ(r.exitCode, 8);
  EXPECT_EQ(r.err, "meterlink: cannot write the plot file " + svg +
                       ": it belongs to another user, in a folder where only a file's owner may "
                       "replace it\n");
  EXPECT_EQ(r.out, "") << "no reading was taken";
  EXPECT_EQ(ReadFile(svg), "<svg/>");
  std::filesystem::remove_all(run);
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
