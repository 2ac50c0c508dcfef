#include "host/acquire/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/core.h>

namespace ml::host {
namespace {

// The directory's entry layout, as the drivers publish it.
struct Entry {
  const char* signature;
  void (*function)();
};

constexpr std::size_t kFilled = 14;
constexpr std::size_t kEntries = 15;
// The libraries keep each signature in a 101-byte buffer; a host reads no
// further than that, whatever a broken library holds.
constexpr std::size_t kSignatureLimit = 101;

// The signature each entry must carry, and the export it stands for.
constexpr struct {
  const char* function;
  const char* signature;
} kExpected[kFilled] = {
    {"EA", "PURE PASCAL int EA(int)"},
    {"NEA", "PURE PASCAL asciiz NEA(int)"},
    {"EAD", "PURE PASCAL double EAD(int)"},
    {"NEAD", "PURE PASCAL asciiz NEAD(int)"},
    {"SA", "PURE PASCAL int SA(int,int)"},
    {"NSA", "PURE PASCAL asciiz NSA(int)"},
    {"SAD", "PURE PASCAL double SAD(int,double)"},
    {"NSAD", "PURE PASCAL asciiz NSAD(int)"},
    {"EB", "PURE PASCAL int EB(int)"},
    {"NEB", "PURE PASCAL asciiz NEB(int)"},
    {"SB", "PURE PASCAL INT SB(int,int)"},
    {"NSB", "PURE PASCAL asciiz NSB(int)"},
    {"DETAIL", "PURE PASCAL asciiz Detail()"},
    {"TITRE", "PURE PASCAL asciiz Titre()"},
};

// Entry 14 is spelt "titre()" in one library and "Titre()" in the others;
// either is the same function.
bool SignatureMatches(std::size_t index, const std::string& text) {
  if (index == 13 && text == "PURE PASCAL asciiz titre()") return true;
  return text == kExpected[index].signature;
}

std::string ReadSignature(const char* text) {
  return std::string(text, strnlen(text, kSignatureLimit));
}

template <typename F>
void BindSlot(F& slot, void (*function)()) {
  slot = reinterpret_cast<F>(function);
}

// Why the file at path cannot be handed to the loader, or "": it must be a
// regular file (a FIFO would hold dlopen for ever), and an ELF file of this
// machine must hold every segment it asks to be mapped, since touching a
// mapped page past the end of a cut file is SIGBUS. Anything else that is
// not a library is left to dlopen to name.
constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;

std::string Unloadable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fmt::format("cannot open {}: {}", path, strerror(errno));
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return fmt::format("cannot look at {}: {}", path, strerror(errno));
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file, so not a library";
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string cut = fmt::format("{} is cut short ({} bytes): ", path, size);
  ElfW(Ehdr) header{};
  const ssize_t got = pread(fd, &header, sizeof header, 0);
  if (got < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "";
  if (got < static_cast<ssize_t>(EI_CLASS + 1) || header.e_ident[EI_CLASS] != kNativeClass) {
    return "";
  }
  if (got != static_cast<ssize_t>(sizeof header)) return cut + "not even its ELF header";
  const std::uint64_t table = static_cast<std::uint64_t>(header.e_phnum) * sizeof(ElfW(Phdr));
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phoff > size ||
      table > size - header.e_phoff) {
    return cut + "its program headers lie past its end";
  }
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    const auto at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
    if (pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) {
      return cut + "its program headers cannot be read";
    }
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
      return cut + fmt::format("a segment reaches to byte {}", segment.p_offset + segment.p_filesz);
    }
  }
  return "";
}

} // namespace

Library::Library(const std::string& path) : path_(path) {
  if (const std::string why = Unloadable(path); !why.empty()) {
    failure_ = Failure::kLoad;
    error_ = why;
    return;
  }
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    failure_ = Failure::kLoad;
    error_ = why != nullptr ? why : "cannot load " + path;
    return;
  }
  using DirectoryFunction = const Entry* (*)(int16_t);
  auto directory = reinterpret_cast<DirectoryFunction>(dlsym(handle_, "DLLFUNCTIONDIRECTORY"));
  const Entry* entries = directory != nullptr ? directory(0) : nullptr;
  if (entries == nullptr) {
    failure_ = Failure::kNoDirectory;
    error_ = directory == nullptr ? path + " has no DLLFUNCTIONDIRECTORY: not a driver library"
                                  : "DLLFUNCTIONDIRECTORY of " + path + " returned no directory";
  } else {
    Check(entries);
  }
  if (ok()) {
    Bind(entries);
  } else {
    // Nothing of a refused library is called again: unload it now, which
    // also closes the port it opened at load.
    dlclose(handle_);
    handle_ = nullptr;
  }
}

void Library::Check(const void* table) {
  const Entry* entries = static_cast<const Entry*>(table);
  int wrong = 0;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const Entry& e = entries[i];
    EntryCheck c{static_cast<int>(i + 1), "",   "", "", e.signature != nullptr,
                 e.function != nullptr,   false};
    if (c.signaturePresent) c.signature = ReadSignature(e.signature);
    if (i < kFilled) {
      c.function = kExpected[i].function;
      c.expected = kExpected[i].signature;
      c.ok = c.signaturePresent && c.functionPresent && SignatureMatches(i, c.signature);
    } else {
      c.ok = !c.signaturePresent && !c.functionPresent; // the directory ends here
    }
    if (!c.ok && wrong++ == 0) {
      if (i == kFilled) {
        error_ = fmt::format("the function directory of {} does not end after 14 entries", path_);
      } else if (!c.signaturePresent) {
        error_ = fmt::format("directory entry {} ({}) of {} has no signature text, expected \"{}\"",
                             c.number, c.function, path_, c.expected);
      } else if (!c.functionPresent) {
        error_ = fmt::format("directory entry {} ({}) of {} has no function", c.number, c.function,
                             path_);
      } else {
        error_ = fmt::format("directory entry {} ({}) of {} reads \"{}\", expected \"{}\"",
                             c.number, c.function, path_, c.signature, c.expected);
      }
    }
    directory_.push_back(c);
  }
  if (wrong > 1) error_ += fmt::format(" (and {} more entries differ)", wrong - 1);
  if (wrong > 0) failure_ = Failure::kMismatch;
}

void Library::Bind(const void* table) {
  const Entry* entries = static_cast<const Entry*>(table);
  Functions& f = functions_;
  BindSlot(f.EA, entries[0].function);
  BindSlot(f.NEA, entries[1].function);
  BindSlot(f.EAD, entries[2].function);
  BindSlot(f.NEAD, entries[3].function);
  BindSlot(f.SA, entries[4].function);
  BindSlot(f.NSA, entries[5].function);
  BindSlot(f.SAD, entries[6].function);
  BindSlot(f.NSAD, entries[7].function);
  BindSlot(f.EB, entries[8].function);
  BindSlot(f.NEB, entries[9].function);
  BindSlot(f.SB, entries[10].function);
  BindSlot(f.NSB, entries[11].function);
  BindSlot(f.Detail, entries[12].function);
  BindSlot(f.Titre, entries[13].function);
}

Library::~Library() {
  // Unloading runs the library's exit chain, which closes its port.
  if (handle_ != nullptr) dlclose(handle_);
}

} // namespace ml::host
