/*
 * Links exit routines through the predecessor each one saved, storing only the head.
 */
#include "interface/lifecycle.h"

namespace ml {

ExitRoutine JoinExitChain(ExitChain& chain, ExitRoutine routine) {
  const ExitRoutine previous = chain.head;
  chain.head = routine;
  return previous;
}

void RunExitChain(ExitChain& chain) {
  while (chain.head != nullptr) {
    const ExitRoutine routine = chain.head;
    // Cleared before the call, or the head the routine puts back would be lost.
    chain.head = nullptr;
    routine();
  }
}

} // namespace ml
