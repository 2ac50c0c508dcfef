// The command's view of a serial device, on pseudo-terminals of this
// process: the check before a library loads, the lock files of other
// programs, the lock a loaded library must hold, and the watch of a device
// that goes away.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/acquire/device.h"
#include "host/errors.h"
#include "tests/host/command.h"

namespace ml::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A pseudo-terminal; its slave stands for a serial device.
using Pty = ml::test::SilentDevice;

class TempDirectory {
public:
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "device-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDirectory() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A process id that no process has any more.
pid_t DeadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::string OwnName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The HostError that f throws; fails the test when it throws none.
template <typename F>
HostError Thrown(F f) {
  try {
    f();
  } catch (const HostError& e) {
    return e;
  }
  ADD_FAILURE() << "no HostError";
  return HostError(kExitOk, "");
}

// --- lock files ------------------------------------------------------------

std::string BinaryInt(int value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST(LockFile, PidInEitherForm) {
  const struct {
    std::string contents;
    std::optional<long> pid;
  } cases[] = {
      {"      4321\n", 4321},         // ten characters and a newline
      {"4321\n", 4321},               // unpadded
      {"4321", 4321},                 // four digits, not a binary int
      {BinaryInt(54321), 54321},      // the older binary form
      {BinaryInt(49), 49},            // "1" and three NULs: binary too
      {"", std::nullopt},             // empty
      {"\n", std::nullopt},           // blank
      {"      0\n", std::nullopt},    // no process is 0
      {"     -12\n", std::nullopt},   // nor negative
      {"12ab\n", std::nullopt},       // not a number
      {BinaryInt(-3), std::nullopt},  // a negative binary int
      {"99999999999\n", std::nullopt} // beyond any process id
  };
  for (const auto& c : cases) EXPECT_EQ(LockFilePid(c.contents), c.pid) << c.contents;
}

TEST(LockFile, LiveProcessHoldsItAndADeadOneDoesNot) {
  Pty pty;
  TempDirectory locks;
  const std::string name = fs::path(pty.path()).filename().string();
  const std::string lock = locks.path() + "/LCK.." + name;
  EXPECT_EQ(LockFileHolder(pty.path(), locks.path()), "") << "no lock file";

  WriteFile(lock, std::to_string(DeadPid()) + "\n");
  EXPECT_EQ(LockFileHolder(pty.path(), locks.path()), "") << "a stale lock";
  EXPECT_NO_THROW(CheckDevice(pty.path(), "", locks.path()));

  WriteFile(lock, fmt::format("{:10}\n", getpid()));
  const std::string holder =
      fmt::format(" by process {} ({}), which holds {}", getpid(), OwnName(), lock);
  EXPECT_EQ(LockFileHolder(pty.path(), locks.path()), holder);
  const HostError busy = Thrown([&] { CheckDevice(pty.path(), "", locks.path()); });
  EXPECT_EQ(busy.code(), kExitDeviceBusy);
  EXPECT_EQ(std::string(busy.what()),
            pty.path() + " is in use" + holder + "; stop that program first, or use another port");
}

TEST(LockFile, NamedAfterTheDeviceALinkStandsFor) {
  // /dev/serial/by-id/... names a ttyUSBn; the lock file has the latter's name.
  Pty pty;
  TempDirectory locks;
  const std::string link = locks.path() + "/by-id-meter";
  fs::create_symlink(pty.path(), link);
  const std::string lock = locks.path() + "/LCK.." + fs::path(pty.path()).filename().string();
  WriteFile(lock, BinaryInt(getpid()));
  EXPECT_THAT(LockFileHolder(link, locks.path()), HasSubstr("which holds " + lock));
}

// --- the check before loading ----------------------------------------------

TEST(CheckDevice, NeverOpensTheDeviceAndLeavesItsSettingsAlone) {
  // A pty has no DTR or RTS to look at (the modem-line calls fail on it), so
  // this shows what would move them: no open (and so no last close with
  // HUPCL set, which drops both) and no change to the settings.
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.master(), &before), 0);
  before.c_cflag |= HUPCL; // as on a fresh serial port
  ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(pty.master(), &before), 0);
  ASSERT_NE(before.c_cflag & HUPCL, 0u);

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, pty.path().c_str(), IN_OPEN | IN_CLOSE), 0);
  CheckDevice(pty.path());
  char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the check opened the device";
  EXPECT_EQ(errno, EAGAIN);
  close(watch);

  termios after{};
  ASSERT_EQ(tcgetattr(pty.master(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

TEST(CheckDevice, TellsMissingNotSerialAndLocked) {
  const HostError missing = Thrown([] { CheckDevice("/dev/nonexistent-tty", "COM2 by default"); });
  EXPECT_EQ(missing.code(), kExitNoDevice);
  EXPECT_THAT(missing.what(), HasSubstr("no device /dev/nonexistent-tty (COM2 by default)"));

  // A character device that no tty driver serves.
  const HostError null = Thrown([] { CheckDevice("/dev/null"); });
  EXPECT_EQ(null.code(), kExitDeviceError);
  EXPECT_THAT(null.what(), HasSubstr("/dev/null is not a serial device"));

  Pty pty;
  const int fd = pty.OpenSlave();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  // Even this process's own lock: a second library on one device in a run.
  const HostError locked = Thrown([&] { CheckDevice(pty.path()); });
  EXPECT_EQ(locked.code(), kExitDeviceBusy);
  EXPECT_THAT(locked.what(),
              HasSubstr(fmt::format("in use by process {} ({})", getpid(), OwnName())));
  close(fd);
  EXPECT_NO_THROW(CheckDevice(pty.path()));
}

struct AdviceCase {
  const char* name;
  DeviceAccess access;
  const char* advice; // what follows the owner, group and mode
};

// Its name in the test's name, rather than a dump of its bytes.
void PrintTo(const AdviceCase& c, std::ostream* out) { *out << c.name; }

class Advice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(Advice, NamesOwnerGroupModeAndWhatToChange) {
  const AdviceCase& c = GetParam();
  EXPECT_EQ(PermissionAdvice("/dev/ttyUSB0", c.access),
            fmt::format("no permission to open /dev/ttyUSB0 (owner {}, group {}, mode {:04o}): {}",
                        c.access.owner, c.access.group, c.access.mode, c.advice));
}

INSTANTIATE_TEST_SUITE_P(
    All, Advice,
    ::testing::Values(
        AdviceCase{"NotInTheGroup",
                   {"root", "dialout", 0660, false, false, false, "ann"},
                   "add yourself to group dialout (sudo usermod -aG dialout ann), then log in "
                   "again"},
        AdviceCase{"InTheGroupSinceThisLogin",
                   {"root", "dialout", 0660, false, false, true, "ann"},
                   "you are in group dialout, but not yet in this login; log in again (or run "
                   "newgrp dialout)"},
        AdviceCase{"OnlyTheOwner",
                   {"root", "root", 0600, false, true, true, "ann"},
                   "only root may read and write it; as root give a group access (chgrp dialout "
                   "/dev/ttyUSB0 and chmod 0660 /dev/ttyUSB0, or a udev rule with "
                   "GROUP=\"dialout\", MODE=\"0660\" to outlast a replug) and join that group, "
                   "or run as root"},
        AdviceCase{"OwnButClosed",
                   {"ann", "tty", 0020, true, true, true, "ann"},
                   "it is yours, but not to read and write; chmod u+rw /dev/ttyUSB0"},
        AdviceCase{"SomethingElse",
                   {"root", "dialout", 0660, false, true, true, "ann"},
                   "your groups allow it, so something else does not (an ACL, a security "
                   "module); getfacl /dev/ttyUSB0 shows more"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CheckDevice, AClosedDeviceIsToldWithItsOwnerGroupAndMode) {
  if (geteuid() == 0) GTEST_SKIP() << "root may open any device";
  Pty pty;
  ASSERT_EQ(chmod(pty.path().c_str(), 0), 0);
  const HostError closed = Thrown([&] { CheckDevice(pty.path()); });
  EXPECT_EQ(closed.code(), kExitDeviceError);
  EXPECT_THAT(closed.what(), HasSubstr("mode 0000): it is yours, but not to read and write; "
                                       "chmod u+rw " +
                                       pty.path()));
}

// --- the lock a loaded library holds ---------------------------------------

TEST(RequireHeld, OnlyThisProcesssLockCounts) {
  Pty pty;
  const HostError nobody = Thrown([&] { RequireHeld(pty.path()); });
  EXPECT_EQ(nobody.code(), kExitDeviceBusy);
  EXPECT_EQ(std::string(nobody.what()),
            pty.path() + " is in use; stop that program first, or use another port");

  // Another process took the device first, as a second command on one port.
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t other = fork();
  if (other == 0) {
    close(release[1]); // so that the parent's close ends the read below
    const int fd = pty.OpenSlave();
    char byte = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  const int ours = pty.OpenSlave();
  EXPECT_NE(flock(ours, LOCK_EX | LOCK_NB), 0) << "the library's lock fails";
  const HostError taken = Thrown([&] { RequireHeld(pty.path()); });
  EXPECT_EQ(taken.code(), kExitDeviceBusy);
  EXPECT_THAT(taken.what(),
              HasSubstr(fmt::format(" is in use by process {} ({});", other, OwnName())));
  close(release[1]);
  waitpid(other, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0]}) close(fd);

  ASSERT_EQ(flock(ours, LOCK_EX | LOCK_NB), 0);
  EXPECT_NO_THROW(RequireHeld(pty.path()));
  close(ours);

  const HostError gone = Thrown([] { RequireHeld("/dev/nonexistent-tty"); });
  EXPECT_EQ(gone.code(), kExitNoDevice);
}

TEST(RequireHeld, NoDescriptorLeftIsNoOtherProgramsDoing) {
  Pty pty;
  // In a child whose every descriptor is taken, as a library's reopen
  // finds it beside a server's many clients.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int lowest = dup(0);
    close(lowest);
    const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    try {
      const bool held = RequireHeld(pty.path());
      const bool told = TooManyOpenFiles() ==
                        fmt::format("too many open files (this process may have {} open)", lowest);
      _exit(!held && told ? 0 : 1);
    } catch (const HostError&) {
      _exit(2); // told as in use
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(RequireHeld, ItsOwnLockIsSeenWhileOtherLocksComeAndGo) {
  // Enough locks for the kernel's list of them to take several pages, one
  // of them let go and taken again all the time, as the libraries of other
  // commands on the machine do at each reading.
  TempDirectory dir;
  std::vector<int> others;
  for (int i = 0; i < 150; ++i) {
    const int fd =
        open((dir.path() + "/" + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    others.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (std::size_t i = 0; !done; ++i) {
      const int fd = others[i % others.size()];
      (void)flock(fd, LOCK_UN);
      (void)flock(fd, LOCK_EX);
    }
  });
  Pty pty;
  const int ours = pty.OpenSlave();
  ASSERT_EQ(flock(ours, LOCK_EX | LOCK_NB), 0);
  int missed = 0;
  std::string told;
  for (int i = 0; i < 1000; ++i) {
    try {
      if (!RequireHeld(pty.path())) ++missed;
    } catch (const HostError& e) {
      ++missed;
      told = e.what();
    }
  }
  done = true;
  churn.join();
  EXPECT_EQ(missed, 0) << told;
  close(ours);
  for (int fd : others) close(fd);
}

TEST(RequireHeld, ADeviceThatCannotBeOpenedIsNotInUse) {
  // A pseudo-terminal not yet unlocked: its slave exists, and opening it
  // fails with an I/O error that no other program causes.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  char name[128];
  ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
  const HostError failed = Thrown([&] { RequireHeld(name); });
  EXPECT_EQ(failed.code(), kExitDeviceError);
  EXPECT_EQ(std::string(failed.what()), fmt::format("cannot open {}: {}", name, strerror(EIO)));
  close(master);
}

// --- the watch -------------------------------------------------------------

TEST(DeviceWatch, GoneWhenTheNodeGoesAndBackAtANewDevice) {
  TempDirectory dir;
  const std::string link = dir.path() + "/meter";
  auto first = std::make_unique<Pty>();
  fs::create_symlink(first->path(), link);
  DeviceWatch watch(link);
  EXPECT_TRUE(watch.Present()) << "not opened yet";

  const int held = first->OpenSlave(); // the library's descriptor
  ASSERT_GE(held, 0);
  EXPECT_TRUE(watch.Present());
  first->CloseMaster();
  EXPECT_FALSE(watch.Present()) << "its node is gone";
  EXPECT_FALSE(watch.Present()) << "and stays gone";

  // Back at a new pty: the old descriptor is no longer the device's.
  Pty second;
  fs::remove(link);
  fs::create_symlink(second.path(), link);
  EXPECT_TRUE(watch.Present());
  close(held);
  const int reopened = second.OpenSlave();
  EXPECT_TRUE(watch.Present());
  close(reopened);
}

TEST(DeviceWatch, ADeviceReplacedBetweenTwoLooksWentAwayOnce) {
  // Unplugged and plugged in again during one long reading: the library
  // still holds the old device, the path names a new one.
  TempDirectory dir;
  const std::string link = dir.path() + "/meter";
  Pty first;
  fs::create_symlink(first.path(), link);
  DeviceWatch watch(link);
  const int held = first.OpenSlave();
  EXPECT_TRUE(watch.Present());
  Pty second;
  fs::remove(link);
  fs::create_symlink(second.path(), link);
  EXPECT_FALSE(watch.Present());
  EXPECT_TRUE(watch.Present()) << "then back, to be opened anew";
  close(held);
}

TEST(DeviceWatch, FollowsADescriptorThatMovesAndSeesAHangUp) {
  Pty pty;
  DeviceWatch watch(pty.path());
  int fd = pty.OpenSlave();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(watch.Present());
  // Reopened as a TES2730 library does at each reading, while another file
  // takes the old descriptor's number.
  int pipes[2];
  close(fd);
  ASSERT_EQ(pipe(pipes), 0);
  fd = pty.OpenSlave();
  EXPECT_TRUE(watch.Present());

  // A line that hangs up while its node stays; only root may do this to it.
  if (ioctl(fd, TIOCVHANGUP) != 0) {
    close(fd);
    GTEST_SKIP() << "hanging up a tty needs CAP_SYS_ADMIN";
  }
  EXPECT_TRUE(fs::exists(pty.path()));
  EXPECT_FALSE(watch.Present());
  for (int f : {fd, pipes[0], pipes[1]}) close(f);
}

TEST(DeviceWatch, NoDeviceIsAlwaysThere) {
  DeviceWatch watch;
  EXPECT_TRUE(watch.Present());
  EXPECT_FALSE(DeviceWatch("/dev/nonexistent-tty").Present());
}

} // namespace
} // namespace ml::host
