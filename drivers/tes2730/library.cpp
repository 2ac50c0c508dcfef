// Binds the TES2730 driver to the channel interface of a library.
#include "drivers/tes2730/library.h"

#include "interface/library.h"

namespace ml::tes2730 {
namespace {

// CloseRoutine takes no arguments, so the state it needs must live at file scope; the binding
// functions below share it.
Library gLibrary;

void CloseRoutine() {
  // Puts back the head that Initialise saved, before the port is closed.
  gLibrary.exits.head = gLibrary.previousExit;
  serial::CommPortClose(gLibrary.meter.ports, kBuild.port);
}

} // namespace

Library& TheLibrary() { return gLibrary; }

} // namespace ml::tes2730

namespace ml::library {

using tes2730::gLibrary;
using tes2730::kBuild;

InterfaceState& Interface() { return gLibrary.iface; }
ExitChain& Exits() { return gLibrary.exits; }

void Initialise() {
  gLibrary.previousExit = JoinExitChain(gLibrary.exits, &tes2730::CloseRoutine);
  // The outcome is not checked here; AcquireReading closes and reopens the port, so a failed open
  // is tried again at the next acquisition.
  tes2730::OpenMeterPort(gLibrary.meter.ports, kBuild.port);
}

int32_t ReadEA(int16_t channel) { return tes2730::EA(gLibrary.meter, kBuild, channel); }
double ReadEAD(int16_t channel) { return tes2730::EAD(gLibrary.meter, kBuild, channel); }
const char* NameEA(int16_t channel) {
  return tes2730::NEA(gLibrary.meter, kBuild, gLibrary.iface, channel);
}
const char* NameEAD(int16_t channel) {
  return tes2730::NEAD(gLibrary.meter, kBuild, gLibrary.iface, channel);
}

} // namespace ml::library
