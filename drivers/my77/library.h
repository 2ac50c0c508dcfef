// The state of one MY77 library, and the build constants that its
// deliverable defines.
#pragma once

#include "drivers/my77/my77.h"
#include "interface/channel.h"
#include "interface/lifecycle.h"
#include "serial/link.h"

namespace ml::my77 {

struct Library {
  InterfaceState iface{};
  ExitChain exits;
  ExitRoutine previousExit = nullptr;
  serial::SerialLink link;
  State meter;
};

// Defined by the deliverable (sorel1, sorel2), as one of kSorel1 and kSorel2.
extern const Build kBuild;

// The library's one instance; a test may assign a fresh Library to it.
Library& TheLibrary();

} // namespace ml::my77
