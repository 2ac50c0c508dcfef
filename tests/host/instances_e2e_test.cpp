// Many meters of one model in one run: a library given more than once is an
// instance of its own each time, on its own device, with a name of its own.
// Each simulator shows a value of its own, so a reading that came from
// another instance's meter shows.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "host/acquire/session.h"
#include "host/acquire/worker.h"
#include "sim/m3850_sim.h"
#include "sim/my77_sim.h"
#include "sim/process.h"
#include "sim/tes2730_sim.h"
#include "tests/host/command.h"

namespace ml::test {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;

// A meter of a bench and the value its simulator shows: the k-th meter of
// a model reads 1.0k1 V (Metex), 2.0k2 V (MY77) or 1.0k3 V (TES2730), k
// from 1 to 19.
struct BenchMeter {
  std::string library;
  std::string model;
  int k;
  std::string Value() const {
    const char last = model == "m3850" ? '1' : model == "my77" ? '2' : '3';
    return fmt::format("{}.{:02}{}", model == "my77" ? 2 : 1, k, last);
  }
};

// Sets a simulator to show the k-th value of its model.
void ShowValue(sim::Simulator& simulator, const std::string& model, int k) {
  const BenchMeter m{"", model, k};
  if (auto* metex = dynamic_cast<sim::M3850Simulator*>(&simulator)) {
    metex->SetReading({"DC", fmt::format("{:>7}", m.Value()), "   V"});
  } else if (auto* my77 = dynamic_cast<sim::My77Simulator*>(&simulator)) {
    my77->SetReading({'V', 'D', fmt::format(" {} ", m.Value()), "V  "});
  } else if (auto* tes = dynamic_cast<sim::Tes2730Simulator*>(&simulator)) {
    const int digits = std::stoi(m.Value().substr(0, 1) + m.Value().substr(2));
    tes->SetReading({1, digits, 3});
  }
}

// Eight Metex on tansy1, four MY77 on sorel1, four TES2730 on vireo1: three
// libraries of COM1, each many times.
std::vector<BenchMeter> Sixteen() {
  std::vector<BenchMeter> meters;
  for (int k = 1; k <= 8; ++k) meters.push_back({"tansy1", "m3850", k});
  for (int k = 1; k <= 4; ++k) meters.push_back({"sorel1", "my77", k});
  for (int k = 1; k <= 4; ++k) meters.push_back({"vireo1", "tes2730", k});
  return meters;
}

// The simulators of a bench in this process, each with its value.
struct Bench {
  explicit Bench(const std::vector<BenchMeter>& bench) : meters(bench) {
    for (const BenchMeter& m : meters) {
      simulators.push_back(sim::StartSimulator(m.model, ""));
      ShowValue(*simulators.back(), m.model, m.k);
    }
  }
  // LIB=DEVICE for each, in order.
  std::vector<std::string> Arguments() const {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < meters.size(); ++i) {
      args.push_back(meters[i].library + "=" + simulators[i]->DevicePath());
    }
    return args;
  }
  // The name the command gives meter i: its library's and its device's.
  std::string Name(std::size_t i) const {
    const std::string device = simulators[i]->DevicePath();
    return meters[i].library + "@pts" + device.substr(device.rfind('/') + 1);
  }
  std::vector<BenchMeter> meters;
  std::vector<std::unique_ptr<sim::Simulator>> simulators;
};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Lines(text)) rows.push_back(SplitCsv(line));
  return rows;
}

TEST(Instances, SixteenMetersForAMinuteEachRowCarriesEveryOnesOwnValue) {
  const Bench bench(Sixteen());
  const std::string dir = TempDir();
  const Result r = Meterlink(
      With({"log"}, With(bench.Arguments(),
                         {"--interval", "0.25", "--duration", "60", "--csv", dir + "/bench.csv"})),
      {}, std::chrono::seconds(90));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto rows = CsvRows(ReadFile(dir + "/bench.csv"));
  ASSERT_GE(rows.size(), 60u) << "a row every quarter of a second, for a minute";
  std::vector<std::string> header{"time", "seconds"};
  for (std::size_t i = 0; i < bench.meters.size(); ++i) {
    for (const char* column : {"value", "unit", "coupling", "status"}) {
      header.push_back(bench.Name(i) + " " + column);
    }
  }
  ASSERT_EQ(rows[0], header);
  std::vector<std::string> expected;
  for (const BenchMeter& m : bench.meters) {
    expected.insert(expected.end(), {m.Value(), "V", "DC", "ok"});
  }
  for (std::size_t row = 1; row < rows.size(); ++row) {
    ASSERT_EQ(std::vector<std::string>(rows[row].begin() + 2, rows[row].end()), expected)
        << "row " << row;
  }
}

// A command that holds simulators in child processes of its own must fork
// before any thread runs: these start first, and the values are set there.
void SetValue(sim::Simulator& simulator, uint8_t k) {
  const char* model = dynamic_cast<sim::M3850Simulator*>(&simulator)  ? "m3850"
                      : dynamic_cast<sim::My77Simulator*>(&simulator) ? "my77"
                                                                      : "tes2730";
  ShowValue(simulator, model, k);
}

TEST(Instances, ThirtyTwoInstancesThroughTheSessionsEachReadTheirOwn) {
  // Half of them open their port anew at every reading (TES2730): they must
  // find their own device at each one, not the last loaded instance's.
  // Stopped last first: each child holds the pipes of those forked before it.
  struct Processes : std::vector<std::unique_ptr<sim::SimulatorProcess>> {
    ~Processes() {
      while (!empty()) pop_back();
    }
  } processes;
  std::vector<host::Target> targets;
  std::vector<BenchMeter> meters;
  for (int k = 1; k <= 16; ++k) {
    for (const BenchMeter& m :
         {BenchMeter{"tansy1", "m3850", k}, BenchMeter{"vireo1", "tes2730", k}}) {
      processes.push_back(
          std::make_unique<sim::SimulatorProcess>(m.model, "", sim::Options{}, &SetValue));
      ASSERT_TRUE(processes.back()->ok());
      ASSERT_TRUE(processes.back()->Command(static_cast<uint8_t>(k)));
      host::Target t;
      t.library = m.library;
      t.port = processes.back()->DevicePath();
      targets.push_back(t);
      meters.push_back(m);
    }
  }
  auto sessions = host::OpenSessions(targets);
  ASSERT_EQ(sessions.size(), 32u);
  std::vector<host::Session*> pointers;
  for (const auto& s : sessions) pointers.push_back(s.get());
  host::Workers workers = host::StartWorkers(pointers, host::ChannelChoice{.wanted = {"EAD0"}});
  host::OnAll(workers, &host::LibraryWorker::Prepare);
  for (int round = 0; round < 2; ++round) {
    host::OnAll(workers, &host::LibraryWorker::Read);
    for (std::size_t i = 0; i < workers.size(); ++i) {
      const host::Measurement& m = workers[i]->measurement();
      EXPECT_EQ(m.status, host::Status::kOk) << sessions[i]->Name();
      EXPECT_NEAR(m.value, std::stod(meters[i].Value()), 1e-9) << sessions[i]->Name();
    }
  }
  // Every instance bound to its device for its life, none reading the
  // environment.
  for (const auto& s : sessions) {
    EXPECT_TRUE(s->library->pinned()) << s->Name();
    EXPECT_FALSE(s->ReadsEnvironment()) << s->Name();
  }
  EXPECT_FALSE(sessions[0]->library->copy()) << "the first of a file is the file itself";
  EXPECT_TRUE(sessions[2]->library->copy());
}

TEST(Instances, NamesInOutputs) {
  std::vector<std::unique_ptr<sim::Simulator>> sims;
  for (int k = 1; k <= 3; ++k) {
    sims.push_back(sim::StartSimulator("m3850", ""));
    ShowValue(*sims.back(), "m3850", k);
  }
  const std::string a = sims[0]->DevicePath();
  const std::string b = sims[1]->DevicePath();
  const std::string c = sims[2]->DevicePath();
  auto tag = [](const std::string& device) { return "pts" + device.substr(device.rfind('/') + 1); };
  // The lines of read, the names padded to the longest.
  auto lines = [](const std::vector<std::pair<std::string, std::string>>& meters) {
    std::size_t width = 0;
    for (const auto& m : meters) width = std::max(width, m.first.size());
    std::string out;
    for (const auto& m : meters)
      out += fmt::format("{:<{}}  {} V DC  ok\n", m.first, width, m.second);
    return out;
  };
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // Once: the library's name, as ever.
      {{"read", "tansy1=" + a}, "tansy1  1.011 V DC  ok\n"},
      {{"read", "tansy1=" + a, "tansy1=" + b},
       lines({{"tansy1@" + tag(a), "1.011"}, {"tansy1@" + tag(b), "1.021"}})},
      // The user's names, and the device's where none is given; a library
      // of another port once keeps its own.
      {{"read", "left:tansy1=" + a, "tansy1=" + b, "tansy2=" + c},
       lines({{"left", "1.011"}, {"tansy1@" + tag(b), "1.021"}, {"tansy2", "1.031"}})},
  };
  for (const auto& t : cases) {
    const Result r = Meterlink(t.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, t.out) << t.args.back();
  }
  const std::string summary = TempDir() + "/summary.json";
  const Result log = Meterlink({"log", "left:tansy1=" + a, "right:tansy1=" + b, "--count", "1",
                                "--channel", "EAD0", "--summary", summary});
  ASSERT_EQ(log.exitCode, 0) << log.err;
  EXPECT_THAT(Lines(log.out).front(),
              AllOf(HasSubstr(",left value,"), HasSubstr(",left EAD0 name,"),
                    HasSubstr(",right value,"), HasSubstr(",right EAD0 name,")));
  EXPECT_THAT(log.out, HasSubstr(",1.011,V,DC,ok,1.011,volts,ok,1.021,V,DC,ok,1.021,volts,ok"));
  // The summary names each as the JSON of the readings does.
  EXPECT_THAT(ReadFile(summary), AllOf(HasSubstr(R"({"library":"tansy1","name":"left",)"),
                                       HasSubstr(R"({"library":"tansy1","name":"right",)")));
}

TEST(Instances, WhatIsRefused) {
  auto first = sim::StartSimulator("m3850", "");
  auto second = sim::StartSimulator("m3850", "");
  const std::string a = first->DevicePath();
  const std::string b = second->DevicePath();
  std::vector<std::string> many{"read"};
  for (int i = 0; i < 65; ++i) many.push_back(fmt::format("tansy1=/dev/meter{}", i));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"read", "tansy1=" + a, "tansy1=" + a}, "tansy1 and tansy1 would both use " + a},
      {{"read", "tansy1=" + a, "tansy2=" + a}, "tansy1 and tansy2 would both use " + a},
      {{"read", "x:tansy1=" + a, "x:tansy2=" + b}, "two meters would be named x ("},
      // A name given that another meter has by its library.
      {{"read", "tansy1:tansy2=" + a, "tansy1=" + b}, "two meters would be named tansy1 ("},
      {{"read", "a+b:tansy1=" + a}, "'a+b' cannot name a meter"},
      {{"read", ":tansy1=" + a}, "write NAME:LIB or NAME:LIB=DEVICE"},
      {{"read", "x:=" + a}, "write NAME:LIB or NAME:LIB=DEVICE"},
      {many, "65 meters given; one run reads at most 64"},
  };
  for (const auto& c : cases) {
    const Result r = Meterlink(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args[1] << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args[1];
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
}

// Points a link at a device in one step, as a by-id name follows its adapter.
void PointAt(const std::string& link, const std::string& device) {
  const std::string next = link + ".next";
  fs::remove(next);
  fs::create_symlink(device, next);
  fs::rename(next, link);
}

TEST(Instances, OneOfSixteenGoneHoldsUpNoOther) {
  Bench bench(Sixteen());
  const std::string dir = TempDir();
  const std::string link = dir + "/third";
  const std::string csv = dir + "/log.csv";
  // The third Metex behind a link that can lose its device and find it again.
  PointAt(link, bench.simulators[2]->DevicePath());
  std::vector<std::string> args = bench.Arguments();
  args[2] = "tansy1=" + link;
  Running log(With({"log"}, With(args, {"--interval", "0.25", "--csv", csv})));
  const std::size_t status = 2 + 2 * 4 + 3; // the third meter's status column
  auto rows = [&] { return CsvRows(ReadFile(csv)); };
  auto waitFor =
      [&](const std::function<bool(const std::vector<std::vector<std::string>>&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
          if (done(rows())) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
      };
  auto trailing = [&](const std::vector<std::vector<std::string>>& all, const std::string& what) {
    std::size_t n = 0;
    while (n + 1 < all.size() && all[all.size() - 1 - n].size() > status &&
           all[all.size() - 1 - n][status] == what) {
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(waitFor([&](const auto& all) { return trailing(all, "ok") >= 4; }));
  bench.simulators[2].reset(); // unplugged
  ASSERT_TRUE(waitFor([&](const auto& all) { return trailing(all, "no device") >= 8; }));
  bench.simulators[2] = sim::StartSimulator("m3850", "");
  ShowValue(*bench.simulators[2], "m3850", 3);
  PointAt(link, bench.simulators[2]->DevicePath());
  ASSERT_TRUE(waitFor([&](const auto& all) { return trailing(all, "ok") >= 4; }));
  log.Signal(SIGINT);
  const Result r = log.Wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("tansy1@third on " + link + " is gone"));
  EXPECT_THAT(r.err, HasSubstr("tansy1@third on " + link + " is back"));

  // Through it all every other meter gave its own value in every row, and
  // the rows kept their pace.
  const auto all = rows();
  std::size_t gone = 0;
  for (std::size_t row = 1; row < all.size(); ++row) {
    ASSERT_EQ(all[row].size(), 2 + 16 * 4u) << "row " << row;
    for (std::size_t i = 0; i < 16; ++i) {
      const std::size_t at = 2 + 4 * i;
      if (i == 2 && all[row][at + 3] == "no device") {
        EXPECT_EQ(all[row][at], "");
        ++gone;
        continue;
      }
      EXPECT_EQ(all[row][at], bench.meters[i].Value()) << "row " << row << ", meter " << i;
      EXPECT_EQ(all[row][at + 3], "ok") << "row " << row << ", meter " << i;
    }
  }
  EXPECT_GE(gone, 8u);
}

TEST(Instances, CopiesAreInMemoryOnly) {
  // The second and third instance are copies that no folder holds, so a
  // kill leaves nothing behind.
  const Bench bench({{"tansy1", "m3850", 1}, {"tansy1", "m3850", 2}, {"tansy1", "m3850", 3}});
  Running log(With({"log"}, With(bench.Arguments(), {"--interval", "0.2"})));
  ASSERT_THAT(log.ReadLine(), HasSubstr("time,seconds"));
  ASSERT_THAT(log.ReadLine(), HasSubstr(",1.011,V,DC,ok,1.021,V,DC,ok,1.031,V,DC,ok"));
  std::ifstream maps(fmt::format("/proc/{}/maps", log.pid()));
  std::set<std::string> files;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("tansy1.so") == std::string::npos) continue;
    files.insert(line.substr(line.find('/')));
  }
  log.Signal(SIGKILL);
  log.Wait();
  std::size_t fromFile = 0;
  std::size_t inMemory = 0;
  for (const std::string& f : files) {
    if (f.starts_with("/memfd:tansy1.so")) {
      ++inMemory;
    } else {
      EXPECT_TRUE(f.ends_with("/bin/tansy1.so")) << f;
      ++fromFile;
    }
  }
  EXPECT_EQ(fromFile, 1u);
  // Each copy is a memory file of its own, though all have one name.
  EXPECT_GE(inMemory, 1u);
}

} // namespace
} // namespace ml::test
