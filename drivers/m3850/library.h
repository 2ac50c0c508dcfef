// The state of one Metex M-3850 library, and the build constants that its
// deliverable defines.
#pragma once

#include "drivers/m3850/m3850.h"
#include "interface/channel.h"
#include "interface/lifecycle.h"
#include "serial/link.h"

namespace ml::m3850 {

struct Library {
  InterfaceState iface{};
  ExitChain exits;
  ExitRoutine previousExit = nullptr;
  serial::SerialLink link;
  State meter;
};

// Defined by the deliverable (tansy1, tansy2).
extern const Build kBuild;

// The library's one instance; a test may assign a fresh Library to it.
Library& TheLibrary();

} // namespace ml::m3850
