// Ctrl-C for a command that must finish cleanly: the first SIGINT, SIGTERM
// or SIGHUP asks the command to stop after the call in progress; a SIGINT
// after that ends the process at once (a repeated SIGHUP or SIGTERM does not). The signals are
// blocked in every thread and taken by one thread of their own, so a simulator thread never gets
// them.
#pragma once

#include <chrono>

namespace ml::host::interrupt {

// Blocks the signals; call before any other thread starts.
void Install();

// Starts taking the signals; after this, a first signal sets Requested().
void Watch();

bool Requested();

// Sleeps until the deadline or a stop request; true when asked to stop.
bool WaitUntil(std::chrono::steady_clock::time_point deadline);

// Waits for a signal and returns it (for `sim`, which runs until stopped).
int WaitForSignal();

// Held around a call that may wait for ever on another program (the open of
// a FIFO until its reader comes, a write to a full pipe): once a stop is
// requested, the call fails with EINTR, at once or within a tenth of a
// second, so that the command can finish what it still can.
class Interruptible {
public:
  Interruptible();
  ~Interruptible();
  Interruptible(const Interruptible&) = delete;
  Interruptible& operator=(const Interruptible&) = delete;
};

} // namespace ml::host::interrupt
