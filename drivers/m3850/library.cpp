// Binds the Metex M-3850 driver to the channel interface of a library.
#include "drivers/m3850/library.h"

#include "interface/library.h"

namespace ml::m3850 {
namespace {

Library gLibrary;

void CloseRoutine() {
  gLibrary.exits.head = gLibrary.previousExit;
  serial::SerialClose(gLibrary.link, kBuild.selector);
}

} // namespace

Library& TheLibrary() { return gLibrary; }

} // namespace ml::m3850

namespace ml::library {

using m3850::gLibrary;
using m3850::kBuild;

InterfaceState& Interface() { return gLibrary.iface; }
ExitChain& Exits() { return gLibrary.exits; }

void Initialise() {
  gLibrary.previousExit = JoinExitChain(gLibrary.exits, &m3850::CloseRoutine);
  serial::SerialOpen(gLibrary.link, kBuild.selector, m3850::kBaud, m3850::kParity, m3850::kDataBits,
                     m3850::kStopBits);
}

int32_t ReadEA(int16_t channel) {
  return m3850::EA(gLibrary.meter, gLibrary.link, kBuild, channel);
}
double ReadEAD(int16_t channel) {
  return m3850::EAD(gLibrary.meter, gLibrary.link, kBuild, channel);
}
const char* NameEA(int16_t channel) {
  return m3850::NEA(gLibrary.meter, gLibrary.link, kBuild, gLibrary.iface, channel);
}
// NEAD makes its own exchange, exactly as NEA does.
const char* NameEAD(int16_t channel) { return NameEA(channel); }

} // namespace ml::library
