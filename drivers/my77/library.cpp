// Binds the MY77 driver to the channel interface of a library. The meter
// only talks, so the library carries no way to send.
#include "drivers/my77/library.h"

#include "interface/library.h"

namespace ml::my77 {
namespace {

Library gLibrary;

void CloseRoutine() {
  gLibrary.exits.head = gLibrary.previousExit;
  serial::SerialClose(gLibrary.link, kBuild.selector);
}

} // namespace

Library& TheLibrary() { return gLibrary; }

} // namespace ml::my77

namespace ml::library {

using my77::gLibrary;
using my77::kBuild;

InterfaceState& Interface() { return gLibrary.iface; }
ExitChain& Exits() { return gLibrary.exits; }

void Initialise() {
  gLibrary.previousExit = JoinExitChain(gLibrary.exits, &my77::CloseRoutine);
  serial::SerialOpen(gLibrary.link, kBuild.selector, my77::kBaud, my77::kParity, my77::kDataBits,
                     my77::kStopBits);
}

int32_t ReadEA(int16_t channel) { return my77::EA(gLibrary.meter, gLibrary.link, kBuild, channel); }
double ReadEAD(int16_t channel) {
  return my77::EAD(gLibrary.meter, gLibrary.link, kBuild, channel);
}
const char* NameEA(int16_t channel) {
  return my77::NEA(gLibrary.meter, gLibrary.link, kBuild, gLibrary.iface, channel);
}
const char* NameEAD(int16_t channel) {
  return my77::NEAD(gLibrary.meter, gLibrary.link, kBuild, gLibrary.iface, channel);
}

} // namespace ml::library
