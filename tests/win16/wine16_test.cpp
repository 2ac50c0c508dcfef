// The 16-bit driver DLLs as a Windows 3.x host uses them, reached from a
// Win32 program through Wine's 16-bit layer: loaded with LoadLibrary16,
// bound by name and by ordinal, read through the function directory and
// called with the PASCAL convention against the meter simulators that
// run_wine16_tests.sh puts behind COM1 and COM2. The calls go through
// CALL16 (call16.asm), a 16-bit caller that also checks that each export
// removed its arguments, kept the x87 stack, ESI, EDI and DS, and that
// hands back ST(0) for the doubles.
//   meterlink_wine16_test list
//   meterlink_wine16_test DIRECTORY [--hold FOLDER] LIBRARY=SCENARIO...
//   meterlink_wine16_test DIRECTORY bench LIBRARY COUNT
// "list" prints the table's line per library for the script, as the Win32
// test does. DIRECTORY is the Windows path of the folder with the six DLLs and
// call16.dll; SCENARIO is the one the table expects a reading from, or
// "silent". With --hold, each library waits after loading until the script
// has looked at its line (Hold below). "bench" times COUNT readings of the
// library against whatever meter its port has, for make bench.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/library_texts.h"
#include "tests/windows/check.h"
#include "tests/windows/library_cases.h"

namespace ml::wine {

namespace {

using Segptr = DWORD; // a 16:16 far pointer: selector in the high word

// kernel32's doors into the 16-bit layer, by ordinal where they have no name.
struct Win16 {
  WORD(WINAPI* loadLibrary)(LPCSTR);
  void(WINAPI* freeLibrary)(WORD);
  Segptr(WINAPI* getProcAddress)(WORD, LPCSTR);
  BOOL(WINAPI* callback)(Segptr, DWORD, DWORD, LPVOID, LPDWORD);
  void*(WINAPI* mapSL)(Segptr);
  Segptr(WINAPI* mapLS)(LPCVOID);
  void(WINAPI* unMapLS)(Segptr);
};

Win16 gWin16;
Segptr gCall16 = 0;
std::string gDirectory;
std::string gHold; // where the script looks at the line while a library holds it

// Wine's 16-bit CloseComm puts back the line settings that the port had
// before OpenComm, so the script can see what a library set only while the
// library is loaded: says so with NAME.held in the hold folder and waits
// for NAME.checked.
void Hold(const char* name) {
  if (gHold.empty()) return;
  const std::string held = gHold + "\\" + name + ".held";
  const std::string checked = gHold + "\\" + name + ".checked";
  const HANDLE file = CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(file != INVALID_HANDLE_VALUE, "writing " + held);
  if (file == INVALID_HANDLE_VALUE) return;
  CloseHandle(file);
  const DWORD start = GetTickCount();
  while (GetFileAttributesA(checked.c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetTickCount() - start < 30000) {
    Sleep(20);
  }
  Check(GetFileAttributesA(checked.c_str()) != INVALID_FILE_ATTRIBUTES,
        std::string("the line of ") + name + " was looked at");
  DeleteFileA(checked.c_str());
}

template <typename F>
void Bind(F& f, HMODULE module, LPCSTR name) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool Open16() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  Bind(gWin16.loadLibrary, kernel, MAKEINTRESOURCEA(35));
  Bind(gWin16.freeLibrary, kernel, MAKEINTRESOURCEA(36));
  Bind(gWin16.getProcAddress, kernel, MAKEINTRESOURCEA(37));
  Bind(gWin16.callback, kernel, MAKEINTRESOURCEA(55));
  Bind(gWin16.mapSL, kernel, "MapSL");
  Bind(gWin16.mapLS, kernel, "MapLS");
  Bind(gWin16.unMapLS, kernel, "UnMapLS");
  if (gWin16.loadLibrary == nullptr || gWin16.callback == nullptr || gWin16.mapSL == nullptr) {
    std::printf("no 16-bit layer in this Wine\n");
    return false;
  }
  // A Windows 3.x host always has USER loaded; the libraries import from it.
  Check(gWin16.loadLibrary("USER.EXE") >= 32, "USER.EXE loads");
  const WORD helper = gWin16.loadLibrary((gDirectory + "\\call16.dll").c_str());
  Check(helper >= 32, "call16.dll loads");
  if (helper < 32) return false;
  gCall16 = gWin16.getProcAddress(helper, "CALL16");
  Check(gCall16 != 0, "CALL16 is exported");
  return gCall16 != 0;
}

// What CALL16 hands back.
#pragma pack(push, 1)
struct Result {
  DWORD dxax;
  double st0;
  WORD flags;
};
#pragma pack(pop)
constexpr WORD kArgumentsRemoved = 1;
constexpr WORD kFpuBalanced = 2;
constexpr WORD kRegistersKept = 4;

// The callee's stack, built argument by argument from the first: each one
// goes below the ones before, so the last lies first.
class Arguments {
public:
  Arguments& Int(int16_t v) { return Push(&v, 2); }
  Arguments& Double(double v) { return Push(&v, 8); }
  Arguments& Far(Segptr p) { return Push(&p, 4); }
  const uint8_t* Data() const { return bytes_; }
  std::size_t Size() const { return size_; }

private:
  Arguments& Push(const void* v, std::size_t n) {
    if (size_ + n > sizeof bytes_) {
      Fail("too many argument bytes", std::source_location::current());
      return *this;
    }
    for (std::size_t i = size_; i-- > 0;) bytes_[i + n] = bytes_[i];
    std::memcpy(bytes_, v, n);
    size_ += n;
    return *this;
  }
  uint8_t bytes_[32] = {};
  std::size_t size_ = 0;
};

Result Call(Segptr function, const Arguments& args, bool isDouble, const char* what) {
  Result result{};
  Arguments copy = args; // mapped, so not const
  const Segptr argsPointer = gWin16.mapLS(copy.Data());
  const Segptr outPointer = gWin16.mapLS(&result);
  // CALL16(fn, args, bytes, isDouble, out): its stack, the last first.
  Arguments call;
  call.Far(function).Far(argsPointer).Int(static_cast<int16_t>(args.Size()));
  call.Int(isDouble ? 1 : 0).Far(outPointer);
  DWORD ret = 0;
  const BOOL ok = gWin16.callback(gCall16, 0, static_cast<DWORD>(call.Size()),
                                  const_cast<uint8_t*>(call.Data()), &ret);
  gWin16.unMapLS(outPointer);
  gWin16.unMapLS(argsPointer);
  Check(ok != FALSE, std::string(what) + ": the call reached the library");
  Check((result.flags & kArgumentsRemoved) != 0, std::string(what) + " removes its arguments");
  Check((result.flags & kRegistersKept) != 0, std::string(what) + " keeps ESI, EDI and DS");
  if (isDouble)
    Check((result.flags & kFpuBalanced) != 0, std::string(what) + " leaves one double");
  else
    Check((result.flags & kFpuBalanced) != 0, std::string(what) + " keeps the x87 stack");
  return result;
}

const char* Text(Segptr p) { return p == 0 ? nullptr : static_cast<const char*>(gWin16.mapSL(p)); }

// A loaded library and its exports by ordinal.
struct Library {
  WORD module = 0;
  Segptr exports[19] = {};

  int16_t Int(int ordinal, const Arguments& a, const char* what) const {
    return static_cast<int16_t>(Call(exports[ordinal], a, false, what).dxax & 0xFFFF);
  }
  Segptr Pointer(int ordinal, const Arguments& a, const char* what) const {
    return Call(exports[ordinal], a, false, what).dxax;
  }
  const char* Name(int ordinal, int16_t channel, const char* what) const {
    return Text(Pointer(ordinal, Arguments().Int(channel), what));
  }
  double Double(int ordinal, const Arguments& a, const char* what) const {
    return Call(exports[ordinal], a, true, what).st0;
  }
  // EA in DX:AX: a TES2730's 32-bit result, or another's 16 bits with
  // their sign in DX.
  int32_t EA(int16_t c) const {
    return static_cast<int32_t>(Call(exports[2], Arguments().Int(c), false, "EA").dxax);
  }
  const char* NEA(int16_t c) const { return Name(3, c, "NEA"); }
  double EAD(int16_t c) const { return Double(4, Arguments().Int(c), "EAD"); }
  const char* NEAD(int16_t c) const { return Name(5, c, "NEAD"); }
  Segptr PEAD(int16_t c) const { return Pointer(16, Arguments().Int(c), "PEAD"); }
};

// Every export answers to its name and to its ordinal, and nothing else does.
bool Bind(Library& l) {
  bool ok = true;
  for (int ordinal = 1; ordinal <= 18; ++ordinal) {
    const char* name = test::kExportNames[ordinal - 1];
    const Segptr byName = gWin16.getProcAddress(l.module, name);
    const Segptr byOrdinal = gWin16.getProcAddress(l.module, MAKEINTRESOURCEA(ordinal));
    std::string hash = "#";
    hash += std::to_string(ordinal);
    Check(byName != 0 && byName == byOrdinal &&
              gWin16.getProcAddress(l.module, hash.c_str()) == byOrdinal,
          std::string(name) + " is ordinal " + std::to_string(ordinal));
    ok = ok && byOrdinal != 0;
    l.exports[ordinal] = byOrdinal;
  }
  Check(gWin16.getProcAddress(l.module, MAKEINTRESOURCEA(19)) == 0, "there is no ordinal 19");
  Check(gWin16.getProcAddress(l.module, "LIBENTRY") == 0, "the entry point is not exported");
  return ok;
}

// The directory lists exports 2 to 15 as far pointers behind far pointers
// to their signature texts, ends with an empty entry, and is the same table
// on every call.
void CheckDirectory(const Library& l, const test::ExpectedTexts& texts) {
  const Segptr table = l.Pointer(1, Arguments().Int(0), "DLLFUNCTIONDIRECTORY");
  Check(table != 0 && l.Pointer(1, Arguments().Int(7), "DLLFUNCTIONDIRECTORY") == table,
        "the directory is the same on every call");
  if (table == 0) return;
  const auto* entries = static_cast<const Segptr*>(gWin16.mapSL(table));
  for (int k = 0; k < 14; ++k) {
    const std::string what = "directory entry " + std::to_string(k + 1);
    Check(HIWORD(entries[2 * k]) == HIWORD(table), what + "'s text is in the library's data");
    CheckText(Text(entries[2 * k]),
              k < 13 ? test::kDirectoryEntries[k].signature : texts.titreSignature, what);
    Check(entries[2 * k + 1] == l.exports[k + 2], what + " is export " + std::to_string(k + 2));
  }
  Check(entries[28] == 0 && entries[29] == 0, "directory entry 15 is empty");
  // A host that binds through the directory reaches the same functions.
  CheckText(Text(Call(entries[25], Arguments(), false, "DETAIL through the directory").dxax),
            texts.detail, "DETAIL through the directory");
}

void CheckTexts(const Library& l, const test::ExpectedTexts& texts, const LibraryCase& c) {
  const Absent& absent = c.absent;
  CheckText(Text(l.Pointer(14, Arguments(), "DETAIL")), texts.detail, "DETAIL");
  CheckText(Text(l.Pointer(15, Arguments(), "TITRE")), texts.titre, "TITRE");
  CheckText(l.Name(11, 0, "NEB"), texts.neb, "NEB(0)");
  CheckText(l.Name(7, 0, "NSA"), "", "NSA(0)");
  CheckText(l.Name(9, 0, "NSAD"), "", "NSAD(0)");
  CheckText(l.Name(13, 0, "NSB"), "", "NSB(0)");
  Check(l.Int(6, Arguments().Int(0).Int(5), "SA") == -777, "SA(0, 5)");
  Check(static_cast<uint16_t>(l.Int(12, Arguments().Int(3).Int(1), "SB")) == 0xFCF7, "SB(3, 1)");
  Check(l.Int(10, Arguments().Int(0), "EB") == -777, "EB(0)");
  CheckNumber(l.Double(8, Arguments().Int(0).Double(2.5), "SAD"), -777.0, "SAD(0, 2.5)");
  double value = 12.5;
  const Segptr valuePointer = gWin16.mapLS(&value);
  const Segptr cell = l.Pointer(17, Arguments().Int(0).Far(valuePointer), "PSAD");
  gWin16.unMapLS(valuePointer);
  Check(cell != 0 && *static_cast<const double*>(gWin16.mapSL(cell)) == -777.0 && value == 12.5,
        "PSAD(0, 12.5)");
  const Segptr nullCell = l.Pointer(17, Arguments().Int(0).Far(0), "PSAD");
  Check(nullCell == cell, "PSAD with a null pointer answers in the same cell");
  char what[16];
  std::snprintf(what, sizeof what, "EA(%d)", absent.eaChannel);
  Check(SameEa(c, l.EA(absent.eaChannel), absent.ea), what);
  std::snprintf(what, sizeof what, "EAD(%d)", absent.eadChannel);
  CheckNumber(l.EAD(absent.eadChannel), absent.ead, what);
}

// A meter that streams is heard only once the library has set the line at
// load; waits until channel 0 converts, then gives the rest of that frame
// time to arrive.
void AwaitStream(const Library& l) {
  const DWORD start = GetTickCount();
  while (l.EAD(0) == -777.0 && GetTickCount() - start < 5000) Sleep(20);
  Sleep(150);
}

void CheckReading(const Library& l, const LibraryCase& c, const Reading& r) {
  Check(SameEa(c, l.EA(0), r.ea), EaText(0, r.ea));
  for (const EaCase& m : r.more) {
    if (m.channel == 0) continue;
    Check(SameEa(c, l.EA(m.channel), m.ea), EaText(m.channel, m.ea));
  }
  CheckNumber(l.EAD(0), r.ead, "EAD(0)");
  CheckText(l.NEA(0), r.nea, "NEA(0)");
  CheckText(l.NEAD(0), r.nead, "NEAD(0)");
  const Segptr cell = l.PEAD(0);
  Check(cell != 0 && l.PEAD(0) == cell, "PEAD keeps one cell");
  if (cell != 0) CheckNumber(*static_cast<const double*>(gWin16.mapSL(cell)), r.ead, "PEAD(0)");
}

void CheckName(const char* name, const std::string& what) {
  Check(name != nullptr && std::strlen(name) <= 21, what + " is a name of at most 21 characters");
}

// No channel index reaches outside the library's state: the extremes answer
// (names within the name buffer) and the reading is as before.
void CheckOddChannels(const Library& l, const Reading& r) {
  for (const int16_t channel : {int16_t{-32768}, int16_t{-1}, int16_t{32767}}) {
    char text[16];
    std::snprintf(text, sizeof text, "(%d)", channel);
    const std::string at = text;
    (void)l.EA(channel);
    Check(std::isfinite(l.EAD(channel)), "EAD" + at + " is finite");
    CheckName(l.NEA(channel), "NEA" + at);
    CheckName(l.NEAD(channel), "NEAD" + at);
    Check(l.PEAD(channel) != 0, "PEAD" + at + " answers");
  }
  CheckNumber(l.EAD(0), r.ead, "EAD(0) after the odd channels");
}

bool Load(const LibraryCase& c, Library& l) {
  const std::string path = gDirectory + "\\" + c.name + ".dll";
  l.module = gWin16.loadLibrary(path.c_str());
  Check(l.module >= 32, "LoadLibrary16(\"" + path + "\") gives " + std::to_string(l.module));
  return l.module >= 32 && Bind(l);
}

// Wine's 16-bit OpenComm refuses a port that is already open, so a library
// loaded again reads only if the unload before it closed the port: WEP,
// which Windows calls at the last FreeLibrary16.
void RunLibrary(const LibraryCase& c, bool silent) {
  Library l;
  if (!Load(c, l)) return;
  const test::ExpectedTexts* texts = test::FindExpectedTexts(c.name);
  Check(texts != nullptr, "the texts of the library are known");
  if (texts != nullptr) {
    CheckDirectory(l, *texts);
    CheckTexts(l, *texts, c);
  }
  Hold(c.name);
  if (silent) {
    CheckNumber(l.EAD(0), c.silent.ead, "EAD(0) of a silent meter");
    CheckText(l.NEA(0), c.silent.nea, "NEA(0) of a silent meter");
    gWin16.freeLibrary(l.module);
    return;
  }
  if (c.streams) AwaitStream(l);
  CheckReading(l, c, c.reading);
  CheckOddChannels(l, c.reading);
  gWin16.freeLibrary(l.module);

  Library again;
  if (!Load(c, again)) return;
  if (c.streams) AwaitStream(again);
  CheckNumber(again.EAD(0), c.reading.ead, "EAD(0) after loading again");
  // A host may call WEP itself; the unload that follows finds the chain
  // empty and closes nothing twice.
  Check(again.Int(18, Arguments().Int(0), "WEP") == 1, "WEP(0) returns 1");
  Check(again.Int(18, Arguments().Int(3), "WEP") == 1, "WEP returns 1 again");
  // A host that reads after WEP gets an answer, not a fault.
  Check(std::isfinite(again.EAD(0)), "EAD(0) after WEP is finite");
  gWin16.freeLibrary(again.module);

  Library third;
  if (!Load(c, third)) return;
  if (c.streams) AwaitStream(third);
  CheckNumber(third.EAD(0), c.reading.ead, "EAD(0) after WEP and a third load");
  gWin16.freeLibrary(third.module);
}

// A further scenario: the reading alone.
void RunReading(const LibraryCase& c, const Reading& r) {
  Library l;
  if (!Load(c, l)) return;
  if (c.streams) AwaitStream(l);
  CheckReading(l, c, r);
  gWin16.freeLibrary(l.module);
}

// The time of one EAD(0) reading, count times after one to settle: prints
// the median, the least and the most in milliseconds, and the last value.
int Bench(const LibraryCase& c, int count) {
  Library l;
  if (!Load(c, l)) return 1;
  (void)l.EAD(0);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  std::vector<double> times;
  double value = 0.0;
  for (int i = 0; i < count; ++i) {
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceCounter(&start);
    value = l.EAD(0);
    QueryPerformanceCounter(&end);
    times.push_back(1e3 * static_cast<double>(end.QuadPart - start.QuadPart) /
                    static_cast<double>(frequency.QuadPart));
  }
  gWin16.freeLibrary(l.module);
  std::sort(times.begin(), times.end());
  std::printf("%s %.3f %.3f %.3f %.17g\n", c.name, times[times.size() / 2], times.front(),
              times.back(), value);
  return Failures() == 0 ? 0 : 1;
}

int Usage() {
  std::printf(
      "usage: meterlink_wine16_test list | DIRECTORY [--hold FOLDER] LIBRARY=SCENARIO...\n"
      "       meterlink_wine16_test DIRECTORY bench LIBRARY COUNT\n");
  return 2;
}

} // namespace
} // namespace ml::wine

int main(int argc, char** argv) {
  using namespace ml::wine;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 2 && std::string(argv[1]) == "list") return ListLibraries();
  if (argc < 3) return Usage();
  gDirectory = argv[1];
  int first = 2;
  if (argc > 3 && std::string(argv[2]) == "--hold") {
    gHold = argv[3];
    first = 4;
  }
  if (!Open16()) return 1;
  if (argc == 5 && std::string(argv[2]) == "bench") {
    const LibraryCase* c = FindLibrary(argv[3]);
    const int count = std::atoi(argv[4]);
    if (c == nullptr || count < 1) return Usage();
    return Bench(*c, count);
  }
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    if (equals == std::string::npos) return Usage();
    const std::string scenario = arg.substr(equals + 1);
    const Run run = CaseOf(arg.substr(0, equals), scenario);
    if (run.c == nullptr) return 2;
    const int before = Failures();
    std::printf("%s (16-bit) with a %s meter on COM%d\n", run.c->name, scenario.c_str(),
                run.c->line.comPort);
    if (run.main) {
      RunLibrary(*run.c, run.silent);
    } else {
      RunReading(*run.c, *run.reading);
    }
    std::printf("  %s\n", Failures() == before ? "ok" : "FAILED");
  }
  return Failures() == 0 ? 0 : 1;
}
