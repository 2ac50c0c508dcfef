// The command and the device behind a library's port, end to end: a device
// that goes away during a log and comes back, another program's lock file,
// and two commands started together on one port.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "sim/simulator.h"
#include "tests/host/command.h"

namespace ml::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Meter {
  const char* library;
  const char* meter;
  const char* scenario;
  const char* value; // the measurement in that scenario
  const char* unit;
};

void PrintTo(const Meter& m, std::ostream* out) { *out << m.library; }

const Meter kMeters[] = {
    {"tansy1", "m3850", "volts", "1.234", "V"},
    {"sorel1", "my77", "dc-volts", "12.34", "V"},
    {"vireo1", "tes2730", "millivolts", "-0.1234", "V"},
};

// The rows of a CSV file: the measurement's value, unit and status.
std::vector<std::vector<std::string>> Rows(const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = Lines(ReadFile(file));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = SplitCsv(lines[i]);
    if (fields.size() == 6) rows.push_back({fields[2], fields[3], fields[5]});
  }
  return rows;
}

// Waits until the file's rows satisfy done; false after 20 s.
bool WaitForRows(const std::string& file,
                 const std::function<bool(const std::vector<std::vector<std::string>>&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done(Rows(file))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Rows with the status from the end of the file back to another status.
std::size_t TrailingWith(const std::vector<std::vector<std::string>>& rows,
                         const std::string& status) {
  std::size_t n = 0;
  while (n < rows.size() && rows[rows.size() - 1 - n][2] == status) ++n;
  return n;
}

std::string OwnName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Points a link at a device in one step, as a by-id name follows its adapter.
void PointAt(const std::string& link, const std::string& device) {
  const std::string next = link + ".next";
  fs::create_symlink(device, next);
  fs::rename(next, link);
}

class DeviceGoes : public ::testing::TestWithParam<Meter> {};

// What the command said of the device, without its other notes (a Metex
// reading cut off by the device going away cannot keep up with --interval).
std::vector<std::string> DeviceNotes(const std::string& err) {
  std::vector<std::string> notes;
  for (const std::string& line : Lines(err)) {
    if (line.find("could not keep up") == std::string::npos) notes.push_back(line);
  }
  return notes;
}

TEST_P(DeviceGoes, RowsSayNoDeviceUntilItIsBack) {
  const Meter& m = GetParam();
  const std::string dir = TempDir();
  const std::string link = dir + "/meter";
  const std::string csv = dir + "/log.csv";
  auto simulator = sim::StartSimulator(m.meter, m.scenario);
  ASSERT_NE(simulator, nullptr);
  PointAt(link, simulator->DevicePath());
  Running log({"log", m.library, "--port", link, "--interval", "0.2", "--csv", csv});
  ASSERT_TRUE(WaitForRows(csv, [](const auto& rows) { return TrailingWith(rows, "ok") >= 2; }));

  // Unplugged: the pty's node goes with its master.
  simulator.reset();
  ASSERT_TRUE(
      WaitForRows(csv, [](const auto& rows) { return TrailingWith(rows, "no device") >= 2; }));

  simulator = sim::StartSimulator(m.meter, m.scenario);
  PointAt(link, simulator->DevicePath());
  ASSERT_TRUE(WaitForRows(csv, [](const auto& rows) { return TrailingWith(rows, "ok") >= 2; }));
  log.Signal(SIGINT);
  const Result r = log.Wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string named = std::string("meterlink: ") + m.library + " on " + link;
  EXPECT_EQ(DeviceNotes(r.err),
            (std::vector<std::string>{named + " is gone (unplugged, or its line hung up); its "
                                              "readings say \"no device\" until it is back",
                                      named + " is back; reading it again"}))
      << r.err;

  // ok rows, no device (a reading cut off as the device went too), then ok
  // rows again.
  const auto rows = Rows(csv);
  std::size_t i = 0;
  for (; i < rows.size() && rows[i][2] == "ok"; ++i) {
    EXPECT_EQ(rows[i], (std::vector<std::string>{m.value, m.unit, "ok"})) << "row " << i;
  }
  EXPECT_GE(i, 2u);
  std::size_t gone = 0;
  for (; i < rows.size() && rows[i][2] == "no device"; ++i, ++gone) {
    EXPECT_EQ(rows[i][0], "") << "no value";
    EXPECT_EQ(rows[i][1], "") << "no unit";
  }
  EXPECT_GE(gone, 2u);
  EXPECT_GE(rows.size() - i, 2u);
  for (; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], (std::vector<std::string>{m.value, m.unit, "ok"})) << "row " << i;
  }
}

TEST_P(DeviceGoes, BackAtOnceIsStillSeen) {
  // The new device is there before the command looks again (a reading
  // in progress, or a quick re-plug): the library still holds the old one.
  const Meter& m = GetParam();
  const std::string dir = TempDir();
  const std::string link = dir + "/meter";
  const std::string csv = dir + "/log.csv";
  auto simulator = sim::StartSimulator(m.meter, m.scenario);
  PointAt(link, simulator->DevicePath());
  Running log({"log", m.library, "--port", link, "--interval", "0.1", "--csv", csv});
  ASSERT_TRUE(WaitForRows(csv, [](const auto& rows) { return TrailingWith(rows, "ok") >= 1; }));
  auto next = sim::StartSimulator(m.meter, m.scenario);
  PointAt(link, next->DevicePath());
  simulator.reset();
  const std::size_t before = Rows(csv).size();
  ASSERT_TRUE(WaitForRows(csv, [&](const auto& rows) {
    return rows.size() >= before + 3 && TrailingWith(rows, "ok") >= 2;
  }));
  log.Signal(SIGINT);
  const Result r = log.Wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> notes = DeviceNotes(r.err);
  ASSERT_EQ(notes.size(), 2u) << r.err;
  EXPECT_THAT(notes[0], HasSubstr(" is gone "));
  EXPECT_THAT(notes[1], HasSubstr(" is back; reading it again"));
  const auto rows = Rows(csv);
  EXPECT_EQ(rows.back(), (std::vector<std::string>{m.value, m.unit, "ok"}));
}

TEST(DeviceGoes, BackButTakenStaysNoDeviceUntilFree) {
  const std::string dir = TempDir();
  const std::string link = dir + "/meter";
  const std::string csv = dir + "/log.csv";
  auto simulator = sim::StartSimulator("m3850", "volts");
  PointAt(link, simulator->DevicePath());
  Running log({"log", "tansy1", "--port", link, "--interval", "0.1", "--csv", csv});
  ASSERT_TRUE(WaitForRows(csv, [](const auto& rows) { return TrailingWith(rows, "ok") >= 1; }));
  simulator.reset();
  ASSERT_TRUE(
      WaitForRows(csv, [](const auto& rows) { return TrailingWith(rows, "no device") >= 1; }));

  // Back, but another program has it: the log keeps saying no device.
  simulator = sim::StartSimulator("m3850", "volts");
  const int other = open(simulator->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  const std::size_t before = Rows(csv).size();
  PointAt(link, simulator->DevicePath());
  ASSERT_TRUE(WaitForRows(csv, [&](const auto& rows) {
    return rows.size() >= before + 3 && TrailingWith(rows, "no device") >= 3;
  }));
  close(other);
  ASSERT_TRUE(WaitForRows(csv, [](const auto& rows) { return TrailingWith(rows, "ok") >= 2; }));
  log.Signal(SIGINT);
  const Result r = log.Wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> notes = DeviceNotes(r.err);
  ASSERT_EQ(notes.size(), 3u) << r.err;
  EXPECT_THAT(notes[0], HasSubstr(" is gone "));
  EXPECT_EQ(notes[1],
            fmt::format("meterlink: tansy1 on {} is back, but {} is in use by process {} ({}); "
                        "stop that program first, or use another port",
                        link, link, getpid(), OwnName()));
  EXPECT_EQ(notes[2], "meterlink: tansy1 on " + link + " is back; reading it again");
}

INSTANTIATE_TEST_SUITE_P(Each, DeviceGoes, ::testing::ValuesIn(kMeters),
                         [](const auto& p) { return std::string(p.param.library); });

TEST(DeviceGoes, DuringAReadIsOneMessageForAReadingOfItsOwn) {
  // A silent Metex M-3850 waits for its answer; the adapter is pulled then.
  SilentDevice device;
  Running read({"read", "tansy1", "--port", device.path(), "--channel", "EAD0", "--json"});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  device.CloseMaster();
  const Result r = read.Wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "meterlink: tansy1 on " + device.path() +
                       " is gone (unplugged, or its line hung up); its readings say \"no "
                       "device\"\n");
  EXPECT_THAT(r.out, HasSubstr("\"status\":\"no device\""));
}

// --- another program's lock file -------------------------------------------

// A Metex M-3850 simulator behind a link in a temporary folder, and the
// lock file of the link's name in the system's lock directory, removed at
// the end. The name is one of its own, since that directory is the system's.
class LockedLink {
public:
  LockedLink()
      : simulator_(sim::StartSimulator("m3850", "volts")),
        name_("ttymeterlink-test-" + std::to_string(getpid())),
        link_(TempDir() + "/" + name_),
        path_("/var/lock/LCK.." + name_) {
    if (simulator_ != nullptr) fs::create_symlink(simulator_->DevicePath(), link_);
  }
  ~LockedLink() { fs::remove(path_); }
  bool Write(const std::string& contents) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << contents;
    return static_cast<bool>(out.flush());
  }
  bool started() const { return simulator_ != nullptr; }
  const std::string& link() const { return link_; }
  const std::string& path() const { return path_; }

private:
  std::unique_ptr<sim::Simulator> simulator_;
  std::string name_;
  std::string link_;
  std::string path_;
};

TEST(LockFile, OfALiveProcessMeansInUseAndAStaleOneIsIgnored) {
  LockedLink lock;
  ASSERT_TRUE(lock.started());
  const std::string& link = lock.link();
  if (!lock.Write(fmt::format("{:10}\n", getpid()))) GTEST_SKIP() << "cannot write " << lock.path();

  const std::vector<std::string> read = {"read", "tansy1", "--port", link, "--channel", "EAD0"};
  const Result busy = Meterlink(read);
  EXPECT_EQ(busy.exitCode, 6);
  EXPECT_EQ(busy.err, fmt::format("meterlink: {} is in use by process {} ({}), which holds {}; "
                                  "stop that program first, or use another port\n",
                                  link, getpid(), OwnName(), lock.path()));
  EXPECT_EQ(busy.out, "");

  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  ASSERT_TRUE(lock.Write(fmt::format("{:10}\n", dead)));
  const Result stale = Meterlink(read);
  EXPECT_EQ(stale.exitCode, 0) << stale.err;
  EXPECT_THAT(stale.out, HasSubstr("1.234"));
}

// Anyone may leave a FIFO in the lock directory, which is everyone's: it is
// no lock, and the read does not wait in its open.
TEST(LockFile, AFifoIsNoLockAndHoldsNothingUp) {
  LockedLink lock;
  ASSERT_TRUE(lock.started());
  const std::string& link = lock.link();
  if (mkfifo(lock.path().c_str(), 0666) != 0) GTEST_SKIP() << "cannot make " << lock.path();
  const Result r = Meterlink({"read", "tansy1", "--port", link, "--channel", "EAD0"}, {},
                             std::chrono::seconds(15));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("1.234"));
}

// --- two commands on one port ----------------------------------------------

// The times of a log's first and last rows.
std::pair<std::string, std::string> Span(const std::string& csv) {
  const std::vector<std::string> lines = Lines(csv);
  if (lines.size() < 2) return {};
  return {SplitCsv(lines[1])[0], SplitCsv(lines.back())[0]};
}

class TwoCommands : public ::testing::TestWithParam<Meter> {};

TEST_P(TwoCommands, OneReadsTheOtherSaysInUse) {
  const Meter& m = GetParam();
  auto simulator = sim::StartSimulator(m.meter, m.scenario);
  ASSERT_NE(simulator, nullptr);
  const std::vector<std::string> args = {
      "log", m.library, "--port", simulator->DevicePath(), "--count", "5", "--interval", "0.1"};
  for (int round = 0; round < 5; ++round) {
    Running first(args);
    Running second(args);
    Running* both[] = {&first, &second};
    Result results[2];
    for (int k = 0; k < 2; ++k) results[k] = both[k]->Wait(std::chrono::seconds(30));
    const int winner = results[0].exitCode == 0 ? 0 : 1;
    const Result& won = results[winner];
    const Result& lost = results[1 - winner];
    ASSERT_EQ(won.exitCode, 0) << "round " << round << ": " << won.err;
    EXPECT_EQ(Lines(won.out).size(), 6u) << won.out;
    EXPECT_THAT(won.out, HasSubstr(fmt::format(",{},{},DC,ok\n", m.value, m.unit)));
    const bool reopens = std::string(m.meter) == "tes2730";
    if (reopens && lost.exitCode == 0) {
      // A TES2730 library that lost the port as it loaded only tried to
      // reach it until the other let it go: one after the other, never both.
      const auto [a, b] = std::pair(Span(results[0].out), Span(results[1].out));
      EXPECT_TRUE(a.second < b.first || b.second < a.first)
          << "round " << round << ": " << results[0].out << results[1].out;
      continue;
    }
    EXPECT_EQ(lost.exitCode, 6) << "round " << round << ": " << lost.err << lost.out;
    const std::string inUse = "meterlink: " + simulator->DevicePath() + " is in use";
    if (!reopens) {
      // Refused as its library loads, naming the other.
      EXPECT_EQ(lost.out, "");
      EXPECT_EQ(lost.err, fmt::format("{} by process {} (meterlink); stop that program first, or "
                                      "use another port\n",
                                      inUse, both[winner]->pid()));
      continue;
    }
    // A TES2730 library lets its port go for a moment at each reading; the
    // one that lost it there stops at once, and what it logged before were
    // real readings. The other may be in that moment, and then has no name.
    EXPECT_THAT(lost.err, StartsWith(inUse));
    EXPECT_EQ(Lines(lost.err).size(), 1u) << lost.err;
    const std::vector<std::string> lines = Lines(lost.out);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], HasSubstr(fmt::format(",{},{},DC,ok", m.value, m.unit)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Each, TwoCommands, ::testing::ValuesIn(kMeters),
                         [](const auto& p) { return std::string(p.param.library); });

} // namespace
} // namespace ml::test
