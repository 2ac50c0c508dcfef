// The loader's hooks on ELF: initialise at load, run the exit chain at
// unload. WEP empties the chain, so a host that called WEP itself before
// unloading does not close the port twice.
#include "interface/exports.h"
#include "interface/library.h"

namespace {

__attribute__((constructor)) void OnLoad() { ml::library::Initialise(); }
__attribute__((destructor)) void OnUnload() { (void)WEP(0); }

} // namespace
