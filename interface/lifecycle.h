// The library's exit chain: routines run newest first at unload, each one
// putting back the head it replaced.
#pragma once

namespace ml {

using ExitRoutine = void (*)();

struct ExitChain {
  ExitRoutine head = nullptr;
};

// Makes routine the head and returns the head it replaced, which the routine
// must put back when it runs.
ExitRoutine JoinExitChain(ExitChain& chain, ExitRoutine routine);

// Runs the chain until it is empty. The chain is empty afterwards, so a
// second run does nothing.
void RunExitChain(ExitChain& chain);

} // namespace ml
