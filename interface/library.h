// What each driver library supplies to the shared exports: its texts, its
// interface state and exit chain, and its four analog-input functions. The
// meter's library source defines these over its one static state instance.
#pragma once

#include <cstdint>

#include "interface/channel.h"
#include "interface/lifecycle.h"

namespace ml::library {

extern const BuildTexts kTexts;

InterfaceState& Interface();
ExitChain& Exits();

// Runs once at load: joins the close routine to the exit chain and opens and
// configures the port. It succeeds whatever happens to the port.
void Initialise();

int32_t ReadEA(int16_t channel);
const char* NameEA(int16_t channel);
double ReadEAD(int16_t channel);
const char* NameEAD(int16_t channel);

} // namespace ml::library
