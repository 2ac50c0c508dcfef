// The one binding of a meter's driver to the shared exports and the exit
// chain. The library's build names the driver's header in ML_DRIVER_HEADER;
// that header makes ml::driver the driver's namespace, which offers:
//   Meter                the driver's whole state, port included
//   Build, kBuild        what differs between the COM1 and COM2 builds,
//                        kBuild defined by the deliverable
//   OpenPort, ClosePort  (Meter&, const Build&): the port at load and unload
//   EA, EAD              (Meter&, const Build&, channel)
//   NEA, NEAD            (Meter&, const Build&, InterfaceState&, channel)
#pragma once

#include ML_DRIVER_HEADER

#include "interface/channel.h"
#include "interface/lifecycle.h"

namespace ml::library {

// Everything one library keeps; all of it starts zeroed or as the driver
// gives it at load.
struct Library {
  InterfaceState iface{};
  ExitChain exits;
  ExitRoutine previousExit = nullptr;
  driver::Meter meter{};
};

// The library's one instance; a test may assign a fresh Library to it.
Library& TheLibrary();

} // namespace ml::library
