// How the exports are declared: visible by name, and called with the Win32
// form of the PASCAL convention (callee removes its arguments) on 32-bit
// Windows. Other targets have one calling convention and use it.
#pragma once

#if defined(_WIN32)
// Each DLL's module-definition file alone names its exports and ordinals;
// dllexport would add the decorated names beside them.
#define ML_EXPORT
#else
#define ML_EXPORT __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && defined(__i386__)
#define ML_PASCAL __stdcall
#else
#define ML_PASCAL
#endif
