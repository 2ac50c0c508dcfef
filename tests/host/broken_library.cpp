// A library that looks like a driver but is wrong in one way, chosen at
// build time, for the host to refuse or to cope with:
//   BROKEN_SIGNATURE   entry 3 says EAD returns int
//   BROKEN_UNENDED     entry 15 is filled
//   BROKEN_NO_DIRECTORY  no DLLFUNCTIONDIRECTORY at all
//   BROKEN_NULL_TEXTS  a sound directory, but TITRE and DETAIL return null
#include <cstdint>

namespace {

struct Entry {
  const char* signature;
  void (*function)();
};

int32_t Value(int16_t) { return -777; }

#ifndef BROKEN_NO_DIRECTORY
#ifdef BROKEN_NULL_TEXTS
const char* Text() { return nullptr; }
#else
const char* Text() { return ""; }
#endif
// Each of its type, as a host may call the functions of a sound directory:
// no channel, names as null as the texts.
const char* Name(int16_t) { return Text(); }
double NoDouble(int16_t) { return -777; }
int16_t NoSetting(int16_t, int16_t) { return -777; }
double NoDoubleSetting(int16_t, double) { return -777; }
int16_t NoBit(int16_t) { return -777; }

template <typename F>
void (*Fn(F* f))() {
  return reinterpret_cast<void (*)()>(f);
}

Entry gDirectory[15] = {
    {"PURE PASCAL int EA(int)", Fn(&Value)},
    {"PURE PASCAL asciiz NEA(int)", Fn(&Name)},
#ifdef BROKEN_SIGNATURE
    {"PURE PASCAL int EAD(int)", Fn(&NoDouble)},
#else
    {"PURE PASCAL double EAD(int)", Fn(&NoDouble)},
#endif
    {"PURE PASCAL asciiz NEAD(int)", Fn(&Name)},
    {"PURE PASCAL int SA(int,int)", Fn(&NoSetting)},
    {"PURE PASCAL asciiz NSA(int)", Fn(&Name)},
    {"PURE PASCAL double SAD(int,double)", Fn(&NoDoubleSetting)},
    {"PURE PASCAL asciiz NSAD(int)", Fn(&Name)},
    {"PURE PASCAL int EB(int)", Fn(&NoBit)},
    {"PURE PASCAL asciiz NEB(int)", Fn(&Name)},
    {"PURE PASCAL INT SB(int,int)", Fn(&NoSetting)},
    {"PURE PASCAL asciiz NSB(int)", Fn(&Name)},
    {"PURE PASCAL asciiz Detail()", Fn(&Text)},
    {"PURE PASCAL asciiz Titre()", Fn(&Text)},
#ifdef BROKEN_UNENDED
    {"PURE PASCAL int EXTRA(int)", Fn(&NoBit)},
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
