// A library that looks like a driver but whose function directory is wrong
// in one way, chosen at build time, for the host to refuse:
//   BROKEN_SIGNATURE   entry 3 says EAD returns int
//   BROKEN_UNENDED     entry 15 is filled
//   BROKEN_NO_DIRECTORY  no DLLFUNCTIONDIRECTORY at all
#include <cstdint>

namespace {

struct Entry {
  const char* signature;
  void (*function)();
};

int32_t Value(int16_t) { return -777; }

#ifndef BROKEN_NO_DIRECTORY
const char* Text() { return ""; }
void Stub() {}

Entry gDirectory[15] = {
    {"PURE PASCAL int EA(int)", reinterpret_cast<void (*)()>(&Value)},
    {"PURE PASCAL asciiz NEA(int)", &Stub},
#ifdef BROKEN_SIGNATURE
    {"PURE PASCAL int EAD(int)", &Stub},
#else
    {"PURE PASCAL double EAD(int)", &Stub},
#endif
    {"PURE PASCAL asciiz NEAD(int)", &Stub},
    {"PURE PASCAL int SA(int,int)", &Stub},
    {"PURE PASCAL asciiz NSA(int)", &Stub},
    {"PURE PASCAL double SAD(int,double)", &Stub},
    {"PURE PASCAL asciiz NSAD(int)", &Stub},
    {"PURE PASCAL int EB(int)", &Stub},
    {"PURE PASCAL asciiz NEB(int)", &Stub},
    {"PURE PASCAL INT SB(int,int)", &Stub},
    {"PURE PASCAL asciiz NSB(int)", &Stub},
    {"PURE PASCAL asciiz Detail()", reinterpret_cast<void (*)()>(&Text)},
    {"PURE PASCAL asciiz Titre()", reinterpret_cast<void (*)()>(&Text)},
#ifdef BROKEN_UNENDED
    {"PURE PASCAL int EXTRA(int)", &Stub},
#else
    {nullptr, nullptr},
#endif
};
#endif

} // namespace

extern "C" {
#ifndef BROKEN_NO_DIRECTORY
__attribute__((visibility("default"))) const Entry* DLLFUNCTIONDIRECTORY(int16_t) {
  return gDirectory;
}
#endif
__attribute__((visibility("default"))) int32_t EA(int16_t channel) { return Value(channel); }
}
