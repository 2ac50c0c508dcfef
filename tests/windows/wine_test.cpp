// The driver DLLs as a Windows acquisition host uses them: loaded by name,
// bound by ordinal, by name and through the function directory, and read
// against the meter simulators that run_wine_tests.sh puts behind COM1 and
// COM2.
//   meterlink_wine_test list
//   meterlink_wine_test [platform] LIBRARY=SCENARIO...
// "list" prints a line per library for the script: name, COM port, meter
// simulator, scenario of the reading, baud rate and stop bits. "platform"
// checks the Win32 backend itself on COM1 (a Metex M-3850 simulator in its
// "volts" scenario). LIBRARY=SCENARIO loads the library with the simulator
// in that scenario on its port: the one the table expects a reading from, or
// "silent".
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "interface/abi.h"
#include "tests/support/library_texts.h"
#include "tests/windows/check.h"
#include "tests/windows/library_cases.h"

namespace ml::wine {

void PlatformChecks();

namespace {

// A directory entry as a host reads it: two pointers of the platform's width.
struct Entry {
  const char* signature;
  void* function;
};
static_assert(sizeof(Entry) == 2 * sizeof(void*));

struct Exports {
  const Entry*(ML_PASCAL* directory)(int16_t);
  int32_t(ML_PASCAL* ea)(int16_t);
  const char*(ML_PASCAL* nea)(int16_t);
  double(ML_PASCAL* ead)(int16_t);
  const char*(ML_PASCAL* nead)(int16_t);
  int16_t(ML_PASCAL* sa)(int16_t, int16_t);
  const char*(ML_PASCAL* nsa)(int16_t);
  double(ML_PASCAL* sad)(int16_t, double);
  const char*(ML_PASCAL* nsad)(int16_t);
  int16_t(ML_PASCAL* eb)(int16_t);
  const char*(ML_PASCAL* neb)(int16_t);
  int16_t(ML_PASCAL* sb)(int16_t, int16_t);
  const char*(ML_PASCAL* nsb)(int16_t);
  const char*(ML_PASCAL* detail)();
  const char*(ML_PASCAL* titre)();
  double*(ML_PASCAL* pead)(int16_t);
  double*(ML_PASCAL* psad)(int16_t, const double*);
  int16_t(ML_PASCAL* wep)(int16_t);
};

template <typename F>
void Bind(F& function, FARPROC address) {
  function = reinterpret_cast<F>(reinterpret_cast<void*>(address));
}

FARPROC ByOrdinal(HMODULE module, int ordinal) {
  return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

// Every export answers to its name and to its ordinal, and nothing else does.
Exports BindByOrdinal(HMODULE module) {
  for (int ordinal = 1; ordinal <= 18; ++ordinal) {
    const FARPROC byName = GetProcAddress(module, test::kExportNames[ordinal - 1]);
    Check(byName != nullptr && byName == ByOrdinal(module, ordinal),
          std::string(test::kExportNames[ordinal - 1]) + " is ordinal " + std::to_string(ordinal));
  }
  for (const char* other : {"EA@4", "_EA@4", "DllMain", "DllMainCRTStartup"}) {
    Check(GetProcAddress(module, other) == nullptr, std::string(other) + " is not exported");
  }
  Check(ByOrdinal(module, 19) == nullptr, "there is no ordinal 19");
  Exports e{};
  Bind(e.directory, ByOrdinal(module, 1));
  Bind(e.ea, ByOrdinal(module, 2));
  Bind(e.nea, ByOrdinal(module, 3));
  Bind(e.ead, ByOrdinal(module, 4));
  Bind(e.nead, ByOrdinal(module, 5));
  Bind(e.sa, ByOrdinal(module, 6));
  Bind(e.nsa, ByOrdinal(module, 7));
  Bind(e.sad, ByOrdinal(module, 8));
  Bind(e.nsad, ByOrdinal(module, 9));
  Bind(e.eb, ByOrdinal(module, 10));
  Bind(e.neb, ByOrdinal(module, 11));
  Bind(e.sb, ByOrdinal(module, 12));
  Bind(e.nsb, ByOrdinal(module, 13));
  Bind(e.detail, ByOrdinal(module, 14));
  Bind(e.titre, ByOrdinal(module, 15));
  Bind(e.pead, ByOrdinal(module, 16));
  Bind(e.psad, ByOrdinal(module, 17));
  Bind(e.wep, ByOrdinal(module, 18));
  return e;
}

// The directory lists exports 2 to 15 behind their signature texts, ends
// with an empty entry, and is the same table on every call.
void CheckDirectory(HMODULE module, const Exports& e, const test::ExpectedTexts& texts) {
  const Entry* entries = e.directory(0);
  Check(entries != nullptr && e.directory(7) == entries, "the directory is the same on every call");
  if (entries == nullptr) return;
  for (int k = 0; k < 14; ++k) {
    const std::string what = "directory entry " + std::to_string(k + 1);
    CheckText(entries[k].signature,
              k < 13 ? test::kDirectoryEntries[k].signature : texts.titreSignature, what);
    Check(entries[k].function == reinterpret_cast<void*>(ByOrdinal(module, k + 2)),
          what + " is export " + std::to_string(k + 2));
  }
  Check(entries[14].signature == nullptr && entries[14].function == nullptr,
        "directory entry 15 is empty");
  // A host that binds through the directory reaches the same functions.
  using Text = const char*(ML_PASCAL*)();
  CheckText(reinterpret_cast<Text>(entries[12].function)(), texts.detail,
            "DETAIL through the directory");
}

void CheckTexts(const Exports& e, const test::ExpectedTexts& texts, const LibraryCase& c) {
  const Absent& absent = c.absent;
  CheckText(e.detail(), texts.detail, "DETAIL");
  CheckText(e.titre(), texts.titre, "TITRE");
  CheckText(e.neb(0), texts.neb, "NEB(0)");
  CheckText(e.nsa(0), "", "NSA(0)");
  CheckText(e.nsad(0), "", "NSAD(0)");
  CheckText(e.nsb(0), "", "NSB(0)");
  Check(e.sa(0, 5) == -777, "SA(0, 5)");
  Check(static_cast<uint16_t>(e.sb(3, 1)) == 0xFCF7, "SB(3, 1)");
  Check(e.eb(0) == -777, "EB(0)");
  CheckNumber(e.sad(0, 2.5), -777.0, "SAD(0, 2.5)");
  const double value = 12.5;
  const double* cell = e.psad(0, &value);
  Check(cell != nullptr && *cell == -777.0 && value == 12.5, "PSAD(0, 12.5)");
  char what[16];
  std::snprintf(what, sizeof what, "EA(%d)", absent.eaChannel);
  Check(SameEa(c, e.ea(absent.eaChannel), absent.ea), what);
  std::snprintf(what, sizeof what, "EAD(%d)", absent.eadChannel);
  CheckNumber(e.ead(absent.eadChannel), absent.ead, what);
}

using Double = double(ML_PASCAL*)(int16_t);

// A meter that streams is heard only once the library has set the line at
// load; its first whole frame takes about a tenth of a second. Waits until
// channel 0 converts, then gives the rest of that frame time to arrive.
void AwaitStream(Double ead) {
  const DWORD start = GetTickCount();
  while (ead(0) == -777.0 && GetTickCount() - start < 5000) Sleep(20);
  Sleep(150);
}

void CheckReading(const Exports& e, const LibraryCase& c, const Reading& r) {
  Check(SameEa(c, e.ea(0), r.ea), EaText(0, r.ea));
  for (const EaCase& m : r.more) {
    if (m.channel == 0) continue;
    Check(SameEa(c, e.ea(m.channel), m.ea), EaText(m.channel, m.ea));
  }
  CheckNumber(e.ead(0), r.ead, "EAD(0)");
  CheckText(e.nea(0), r.nea, "NEA(0)");
  CheckText(e.nead(0), r.nead, "NEAD(0)");
  const double* cell = e.pead(0);
  Check(cell != nullptr && e.pead(0) == cell, "PEAD keeps one cell");
  if (cell != nullptr) CheckNumber(*cell, r.ead, "PEAD(0)");
}

HMODULE Load(const LibraryCase& c) {
  const std::string dll = std::string(c.name) + ".dll";
  const HMODULE module = LoadLibraryA(dll.c_str());
  Check(module != nullptr, "LoadLibrary(\"" + dll + "\") error " + std::to_string(GetLastError()));
  return module;
}

// Wine lets any number of handles open one COM port, so whether the library
// holds or released its port does not show here; the Linux suite checks the
// open and close counts. What shows is that load and unload run their hooks:
// a library loaded again opens its port again and reads.
void RunLibrary(const LibraryCase& c, bool silent) {
  const HMODULE module = Load(c);
  if (module == nullptr) return;
  const Exports e = BindByOrdinal(module);
  const test::ExpectedTexts* texts = test::FindExpectedTexts(c.name);
  Check(texts != nullptr, "the texts of the library are known");
  if (texts != nullptr) {
    CheckDirectory(module, e, *texts);
    CheckTexts(e, *texts, c);
  }
  if (silent) {
    // Each exchange waits out the meter's time limit; two are enough.
    CheckNumber(e.ead(0), c.silent.ead, "EAD(0) of a silent meter");
    CheckText(e.nea(0), c.silent.nea, "NEA(0) of a silent meter");
    // Unloading without WEP: the process-detach hook runs the exit chain.
    Check(FreeLibrary(module) != FALSE, "FreeLibrary");
    return;
  }
  if (c.streams) AwaitStream(e.ead);
  CheckReading(e, c, c.reading);
  // A host may call WEP itself; the unload that follows finds the chain
  // empty and closes nothing twice.
  Check(e.wep(0) == 1, "WEP(0) returns 1");
  Check(e.wep(3) == 1, "WEP returns 1 again");
  Check(FreeLibrary(module) != FALSE, "FreeLibrary after WEP");
  const HMODULE again = Load(c);
  if (again == nullptr) return;
  const auto ead = reinterpret_cast<Double>(reinterpret_cast<void*>(ByOrdinal(again, 4)));
  if (c.streams) AwaitStream(ead);
  CheckNumber(ead(0), c.reading.ead, "EAD(0) after loading again");
  Check(FreeLibrary(again) != FALSE, "FreeLibrary of the second load");
}

// A further scenario: the reading alone.
void RunReading(const LibraryCase& c, const Reading& r) {
  const HMODULE module = Load(c);
  if (module == nullptr) return;
  const Exports e = BindByOrdinal(module);
  if (c.streams) AwaitStream(e.ead);
  CheckReading(e, c, r);
  Check(FreeLibrary(module) != FALSE, "FreeLibrary");
}

int Usage() {
  std::printf("usage: meterlink_wine_test list | [platform] LIBRARY=SCENARIO...\n");
  return 2;
}

} // namespace
} // namespace ml::wine

int main(int argc, char** argv) {
  using namespace ml::wine;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) return Usage();
  if (argc == 2 && std::string(argv[1]) == "list") return ListLibraries();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const int before = Failures();
    if (arg == "platform") {
      std::printf("platform backend on COM1\n");
      PlatformChecks();
    } else {
      const std::size_t equals = arg.find('=');
      if (equals == std::string::npos) return Usage();
      const std::string scenario = arg.substr(equals + 1);
      const Run run = CaseOf(arg.substr(0, equals), scenario);
      if (run.c == nullptr) return 2;
      std::printf("%s with a %s meter on COM%d\n", run.c->name, scenario.c_str(),
                  run.c->line.comPort);
      if (run.main) {
        RunLibrary(*run.c, run.silent);
      } else {
        RunReading(*run.c, *run.reading);
      }
    }
    std::printf("  %s\n", Failures() == before ? "ok" : "FAILED");
  }
  return Failures() == 0 ? 0 : 1;
}
