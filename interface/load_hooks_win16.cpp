// The loader's hook on 16-bit Windows: the module's entry point
// calls this once per load. WEP, called by Windows at the last unload, runs
// the exit chain.
#include "interface/library.h"

extern "C" void Win16Initialise() { ml::library::Initialise(); }
