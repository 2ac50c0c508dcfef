// The state of one TES2730 library, and the build constants that its
// deliverable defines.
#pragma once

#include "drivers/tes2730/acquire.h"
#include "drivers/tes2730/report.h"
#include "interface/channel.h"
#include "interface/lifecycle.h"

namespace ml::tes2730 {

struct Library {
  InterfaceState iface{};
  ExitChain exits;
  ExitRoutine previousExit = nullptr;
  Meter meter{};
};

// Defined by the deliverable (vireo1, vireo2).
extern const Build kBuild;

// The library's one instance; a test may assign a fresh Library to it.
Library& TheLibrary();

} // namespace ml::tes2730
