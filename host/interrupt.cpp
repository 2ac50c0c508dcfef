#include "host/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ml::host::interrupt {
namespace {

std::atomic<bool> gRequested{false};

// The threads in an Interruptible call, while they are in one. Never
// destroyed, as the mutex above.
std::mutex& BlockedMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::vector<pthread_t>& Blocked() {
  static auto* threads = new std::vector<pthread_t>;
  return *threads;
}

// Sent to the thread in an Interruptible call: its handler does nothing,
// and without SA_RESTART the call returns EINTR. SIGURG is ignored by
// default, so one from elsewhere does no harm either.
constexpr int kWake = SIGURG;

void Ignore(int) {}

void WakeBlocked() {
  std::lock_guard lock(BlockedMutex());
  for (const pthread_t thread : Blocked()) pthread_kill(thread, kWake);
}

// Never destroyed: the signal thread is detached and may still run while
// main returns and the statics are torn down.
std::mutex& Mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::condition_variable& Wake() {
  static auto* wake = new std::condition_variable;
  return *wake;
}

sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void Take() {
  const sigset_t set = Signals();
  bool stopping = false;
  for (;;) {
    // After a stop, a call that waits on another program is woken again
    // every tenth of a second: the first wake may come just before it
    // starts to wait.
    const timespec tenth{0, 100'000'000};
    const int signal = sigtimedwait(&set, nullptr, &tenth);
    if (signal < 0) {
      if (stopping) WakeBlocked();
      continue;
    }
    // Only a user's second Ctrl-C stops at once. A closed terminal may send
    // SIGHUP twice (the shell passes one on, the kernel sends another when
    // the shell ends), and a service manager may repeat SIGTERM: neither
    // may cost the rows and the plot.
    if (stopping && signal != SIGINT) continue;
    if (stopping) {
      // Every row already written is flushed; the kernel closes the port.
      static constexpr char kNote[] = "\nmeterlink: stopped at once\n";
      (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
      _exit(128 + signal);
    }
    if (isatty(STDERR_FILENO)) {
      // The reading in progress may take seconds on a silent meter.
      static constexpr char kNote[] =
          "\r\x1b[Kstopping after the reading in progress; Ctrl-C again stops at once";
      (void)!write(STDERR_FILENO, kNote, sizeof kNote - 1);
    }
    stopping = true;
    {
      std::lock_guard lock(Mutex());
      gRequested.store(true);
      Wake().notify_all();
    }
    WakeBlocked();
  }
}

} // namespace

void Install() {
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Watch() {
  struct sigaction wake {};
  wake.sa_handler = Ignore;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0; // no SA_RESTART: the woken call fails with EINTR
  sigaction(kWake, &wake, nullptr);
  std::thread(Take).detach();
}

bool Requested() { return gRequested.load(); }

bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(Mutex());
  return Wake().wait_until(lock, deadline, [] { return gRequested.load(); });
}

int WaitForSignal() {
  const sigset_t set = Signals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  return signal;
}

Interruptible::Interruptible() {
  std::lock_guard lock(BlockedMutex());
  Blocked().push_back(pthread_self());
}

Interruptible::~Interruptible() {
  std::lock_guard lock(BlockedMutex());
  auto& threads = Blocked();
  const auto self = std::find_if(threads.begin(), threads.end(),
                                 [](pthread_t t) { return pthread_equal(t, pthread_self()); });
  if (self != threads.end()) threads.erase(self);
}

} // namespace ml::host::interrupt
