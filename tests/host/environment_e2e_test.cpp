// The COM mapping reaches a library through the process environment, which
// glibc's getenv cannot read while a setenv or unsetenv runs on another
// thread. A library that is loaded again (its device went and came back)
// while a TES2730 library on another thread reads its mapping must find the
// environment untouched meanwhile: this program stands in for getenv,
// setenv and unsetenv, for the libraries too, and counts every read that a
// change overlapped. Under ThreadSanitizer a variable that each change
// writes and each read reads also makes an unordered pair a reported race.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/acquire/session.h"
#include "host/acquire/worker.h"
#include "sim/process.h"

extern "C" char** environ;

namespace {

std::atomic<int> gReaders{0};
std::atomic<int> gWriters{0};
std::atomic<int> gOverlaps{0};
// While set, a read of the TES2730's mapping waits a while for a change to
// come: without the lock, a reload on another thread makes one then.
std::atomic<bool> gArmed{false};
constexpr const char* kTesMapping = "METERLINK_COM2";
int gShadow = 0; // written by every change, read by every read of a mapping

bool IsMapping(const char* name) { return std::strncmp(name, "METERLINK_COM", 13) == 0; }

struct Reading {
  explicit Reading(const char* name) : mapping(IsMapping(name)) {
    if (!mapping) return;
    ++gReaders;
    (void)*static_cast<volatile int*>(&gShadow);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (gArmed && std::strcmp(name, kTesMapping) == 0 && gWriters == 0 &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (gWriters > 0) ++gOverlaps;
  }
  ~Reading() {
    if (mapping) --gReaders;
  }
  bool mapping;
};

struct Change {
  explicit Change(const char* name) : mapping(IsMapping(name)) {
    if (!mapping) return;
    ++gWriters;
    if (gReaders > 0) ++gOverlaps;
    ++gShadow;
  }
  ~Change() {
    if (mapping) --gWriters;
  }
  bool mapping;
};

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" __attribute__((visibility("default"))) char* getenv(const char* name) noexcept {
  const Reading reading(name);
  const std::size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
      return *entry + length + 1;
    }
  }
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) int setenv(const char* name, const char* value,
                                                             int overwrite) noexcept {
  static const auto real = Real<int (*)(const char*, const char*, int)>("setenv");
  const Change change(name);
  return real(name, value, overwrite);
}

extern "C" __attribute__((visibility("default"))) int unsetenv(const char* name) noexcept {
  static const auto real = Real<int (*)(const char*)>("unsetenv");
  const Change change(name);
  return real(name);
}

namespace ml::test {
namespace {

namespace fs = std::filesystem;
using host::Status;

void PointAt(const std::string& link, const std::string& device) {
  const std::string next = link + ".next";
  fs::remove(next);
  fs::create_symlink(device, next);
  fs::rename(next, link);
}

TEST(Environment, AReloadLeavesItAloneWhileATes2730ReadsItsMapping) {
  // tansy1 on a link that moves between two Metex simulators, so that it is
  // gone and back, and loaded again, every other reading; vireo2 reads on.
  // In processes of their own: a simulator's own descriptor on its device
  // would be this process holding it.
  sim::SimulatorProcess first("m3850", "volts");
  sim::SimulatorProcess second("m3850", "volts");
  sim::SimulatorProcess tes("tes2730", "volts");
  ASSERT_TRUE(first.ok() && second.ok() && tes.ok());
  const std::string link =
      (fs::temp_directory_path() / ("meterlink-environment-" + std::to_string(getpid()))).string();
  PointAt(link, first.DevicePath());

  std::vector<host::Target> targets(2);
  targets[0].library = "tansy1";
  targets[0].port = link;
  targets[1].library = "vireo2";
  targets[1].port = tes.DevicePath();
  auto sessions = host::OpenSessions(targets);
  std::vector<host::Session*> pointers{sessions[0].get(), sessions[1].get()};
  host::Workers workers = host::StartWorkers(pointers, host::ChannelChoice{{"EAD0"}, 2});
  host::OnAll(workers, &host::LibraryWorker::Prepare);
  host::OnAll(workers, &host::LibraryWorker::Read); // the devices held

  gOverlaps = 0;
  constexpr int kCycles = 4;
  int reloads = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    PointAt(link, (cycle % 2 == 0 ? second : first).DevicePath());
    host::OnAll(workers, &host::LibraryWorker::Read); // tansy1 is gone
    EXPECT_EQ(workers[0]->readings().front().status, Status::kNoDevice);
    gArmed = true;
    host::OnAll(workers, &host::LibraryWorker::Read); // and back: loaded again
    gArmed = false;
    if (workers[0]->readings().front().status == Status::kOk) ++reloads;
    const host::Reading& r = workers[1]->readings().front();
    EXPECT_EQ(r.status, Status::kOk) << "cycle " << cycle;
    EXPECT_DOUBLE_EQ(r.value, 1234) << "cycle " << cycle; // mV
  }
  EXPECT_EQ(reloads, kCycles);
  EXPECT_EQ(gOverlaps, 0) << "a change of the environment met a read of it";
  workers.clear();
  sessions.clear();
  fs::remove(link);
}

} // namespace
} // namespace ml::test
