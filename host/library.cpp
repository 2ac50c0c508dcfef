/*
 * Opens a driver library and turns its function directory into typed pointers. The constructor
 * loads the file, finds the directory, checks it and only then binds, leaving a text in error_ and
 * stopping at the first step that fails. The slots are therefore either all filled or all null,
 * and ok() has to be asked before one is called. Recognising a library by its file name is
 * separate work that opens nothing.
 */
#include "host/library.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>

namespace ml::host {
namespace {

// The directory's entry layout, as the drivers publish it.
struct Entry {
  const char* signature;
  void (*function)();
};

// The signature each entry must carry. Entry 14 is spelt "titre()" in one
// library and "Titre()" in the others; either is the same function.
constexpr const char* kSignatures[14] = {
    "PURE PASCAL int EA(int)",
    "PURE PASCAL asciiz NEA(int)",
    "PURE PASCAL double EAD(int)",
    "PURE PASCAL asciiz NEAD(int)",
    "PURE PASCAL int SA(int,int)",
    "PURE PASCAL asciiz NSA(int)",
    "PURE PASCAL double SAD(int,double)",
    "PURE PASCAL asciiz NSAD(int)",
    "PURE PASCAL int EB(int)",
    "PURE PASCAL asciiz NEB(int)",
    "PURE PASCAL INT SB(int,int)",
    "PURE PASCAL asciiz NSB(int)",
    "PURE PASCAL asciiz Detail()",
    "PURE PASCAL asciiz Titre()",
};

// The comparison is exact, case included: entry 11 must say "INT" where the others say "int".
// Index 13 is entry 14 and has two accepted spellings.
bool SignatureMatches(std::size_t index, const char* text) {
  if (text == nullptr) return false;
  if (index == 13 && std::strcmp(text, "PURE PASCAL asciiz titre()") == 0) return true;
  return std::strcmp(text, kSignatures[index]) == 0;
}

template <typename F>
void Bind(F& slot, void (*function)()) {
  // The compiler cannot check this cast; the signature text compared beforehand is what vouches
  // for F.
  slot = reinterpret_cast<F>(function);
}

} // namespace

std::optional<LibraryInfo> IdentifyLibrary(const std::string& nameOrPath) {
  const std::string stem = std::filesystem::path(nameOrPath).stem().string();
  static constexpr struct {
    const char* prefix;
    const char* meter;
  } kFamilies[] = {{"tansy", "m3850"}, {"sorel", "my77"}, {"vireo", "tes2730"}};
  for (const auto& family : kFamilies) {
    const std::string prefix = family.prefix;
    // One digit must follow the prefix: "/x/tansy2.so" has the stem "tansy2", so the meter is
    // m3850 and the port '2' - '0' = 2. "tansy3" and "libtansy1" match nothing.
    if (stem.size() == prefix.size() + 1 && stem.starts_with(prefix) &&
        (stem.back() == '1' || stem.back() == '2')) {
      return LibraryInfo{stem, family.meter, stem.back() - '0'};
    }
  }
  return std::nullopt;
}

Library::Library(const std::string& path) {
  // RTLD_NOW makes an unresolved symbol fail here instead of in a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : "cannot load " + path;
    return;
  }
  using DirectoryFunction = const Entry* (*)(int16_t);
  auto directory = reinterpret_cast<DirectoryFunction>(dlsym(handle_, "DLLFUNCTIONDIRECTORY"));
  if (directory == nullptr) {
    error_ = path + " has no DLLFUNCTIONDIRECTORY: not a driver library";
    return;
  }
  const Entry* entries = directory(0);
  for (std::size_t i = 0; i < 14; ++i) {
    if (!SignatureMatches(i, entries[i].signature) || entries[i].function == nullptr) {
      error_ = "directory entry " + std::to_string(i + 1) + " of " + path + " reads \"" +
               (entries[i].signature != nullptr ? entries[i].signature : "(null)") +
               "\", expected \"" + kSignatures[i] + "\"";
      return;
    }
  }
  // A fifteenth entry must be wholly null, so a longer directory is refused even if its first 14
  // entries match.
  if (entries[14].signature != nullptr || entries[14].function != nullptr) {
    error_ = "directory of " + path + " does not end after 14 entries";
    return;
  }
  // The slots follow the order of kSignatures; change one and the other must change with it.
  Functions& f = functions_;
  Bind(f.EA, entries[0].function);
  Bind(f.NEA, entries[1].function);
  Bind(f.EAD, entries[2].function);
  Bind(f.NEAD, entries[3].function);
  Bind(f.SA, entries[4].function);
  Bind(f.NSA, entries[5].function);
  Bind(f.SAD, entries[6].function);
  Bind(f.NSAD, entries[7].function);
  Bind(f.EB, entries[8].function);
  Bind(f.NEB, entries[9].function);
  Bind(f.SB, entries[10].function);
  Bind(f.NSB, entries[11].function);
  Bind(f.Detail, entries[12].function);
  Bind(f.Titre, entries[13].function);
}

Library::~Library() {
  // Unloading runs the library's exit chain, which closes its port.
  if (handle_ != nullptr) dlclose(handle_);
}

} // namespace ml::host
