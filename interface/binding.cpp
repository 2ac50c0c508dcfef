// Binds the driver that the build names to the channel interface of its
// library (interface/binding.h says what a driver offers).
#include "interface/binding.h"

#include "interface/library.h"

namespace ml::library {
namespace {

Library gLibrary;

void CloseRoutine() {
  gLibrary.exits.head = gLibrary.previousExit;
  driver::ClosePort(gLibrary.meter, driver::kBuild);
}

} // namespace

Library& TheLibrary() { return gLibrary; }

InterfaceState& Interface() { return gLibrary.iface; }
ExitChain& Exits() { return gLibrary.exits; }

void Initialise() {
  gLibrary.previousExit = JoinExitChain(gLibrary.exits, &CloseRoutine);
  driver::OpenPort(gLibrary.meter, driver::kBuild);
}

int32_t ReadEA(int16_t channel) { return driver::EA(gLibrary.meter, driver::kBuild, channel); }
double ReadEAD(int16_t channel) { return driver::EAD(gLibrary.meter, driver::kBuild, channel); }
const char* NameEA(int16_t channel) {
  return driver::NEA(gLibrary.meter, driver::kBuild, gLibrary.iface, channel);
}
const char* NameEAD(int16_t channel) {
  return driver::NEAD(gLibrary.meter, driver::kBuild, gLibrary.iface, channel);
}

} // namespace ml::library
