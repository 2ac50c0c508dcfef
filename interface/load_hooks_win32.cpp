// The loader's hooks on Windows: initialise at process attach, run the exit
// chain at process detach. WEP empties the chain, so a host that called WEP
// itself before unloading does not close the port twice.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "interface/exports.h"
#include "interface/library.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
  case DLL_PROCESS_ATTACH:
    // The library has no use for thread notifications.
    (void)DisableThreadLibraryCalls(instance);
    ml::library::Initialise();
    break;
  case DLL_PROCESS_DETACH: (void)WEP(0); break;
  default: break;
  }
  return TRUE;
}
