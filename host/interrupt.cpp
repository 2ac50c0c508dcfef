#include "host/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ml::host::interrupt {
namespace {

std::atomic<bool> gRequested{false};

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
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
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
    std::lock_guard lock(Mutex());
    gRequested.store(true);
    Wake().notify_all();
  }
}

} // namespace

void Install() {
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Watch() { std::thread(Take).detach(); }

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

} // namespace ml::host::interrupt
