#include "host/acquire/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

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

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) close(fd);
  }
};

std::string Unloadable(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fmt::format("cannot open {}: {}", path, strerror(errno));
  const Closer closer{fd};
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

// --- a second instance of one file -----------------------------------------

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U // where the system makes copies in memory not executable unless asked
#endif

bool WriteAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// A sealed copy of the file in memory, above the standard descriptors (one
// of them closed must not become the copy); -1 with *why set.
int PrivateCopy(const std::string& path, std::string* why) {
  const Closer in{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) {
    *why = fmt::format("cannot open {}: {}", path, strerror(errno));
    return -1;
  }
  const std::string name = std::filesystem::path(path).filename().string();
  int made = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (made < 0 && errno == EINVAL)
    made = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (made < 0) {
    *why = fmt::format("cannot make a copy of {} in memory: {}", path, strerror(errno));
    return -1;
  }
  Closer copy{made};
  if (copy.fd <= STDERR_FILENO) {
    const int moved = fcntl(copy.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(copy.fd);
    copy.fd = moved;
    if (copy.fd < 0) {
      *why = fmt::format("cannot make a copy of {} in memory: {}", path, strerror(errno));
      return -1;
    }
  }
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t got = read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || (got > 0 && !WriteAll(copy.fd, buffer.data(), static_cast<std::size_t>(got)))) {
      *why = fmt::format("cannot copy {} into memory: {}", path, strerror(errno));
      return -1;
    }
    if (got == 0) break;
  }
  // What is loaded from it stays what was checked.
  (void)fcntl(copy.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return std::exchange(copy.fd, -1);
}

std::string DescriptorPath(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

// --- the library's reads of one variable ---------------------------------

using Getenv = char* (*)(const char*);

struct PinnedVariable {
  bool taken = false; // under gPinMutex
  std::string variable;
  std::string value;
  Getenv original = nullptr;
};

std::mutex gPinMutex;
PinnedVariable gPins[kMaxPinned];

// The getenv of the library pinned in slot I: a function each, since the
// library calls it with nothing that says which instance it is.
template <std::size_t I>
char* PinnedGetenv(const char* name) {
  const PinnedVariable& pin = gPins[I];
  if (name != nullptr && pin.variable == name) return const_cast<char*>(pin.value.c_str());
  return pin.original(name);
}

template <std::size_t... I>
constexpr std::array<Getenv, sizeof...(I)> MakeThunks(std::index_sequence<I...>) {
  return {&PinnedGetenv<I>...};
}
constexpr std::array<Getenv, kMaxPinned> kThunks =
    MakeThunks(std::make_index_sequence<kMaxPinned>{});

// What the file says of where its pointers to getenv lie: their places
// from the load address, and the segments that hold them.
struct Segment {
  ElfW(Addr) start;
  ElfW(Addr) end;
  bool writable;
};
struct GetenvPointers {
  std::vector<ElfW(Addr)> places;
  std::vector<Segment> loaded;
  Segment relro{0, 0, false}; // made read-only once loaded
};

template <typename T>
bool ReadAt(int fd, std::uint64_t offset, T* out) {
  return pread(fd, out, sizeof *out, static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(sizeof *out);
}

// Reads the dynamic relocations of the file at fd for the pointers through
// which it calls getenv; false for a file it cannot read so.
bool FindGetenvPointers(int fd, GetenvPointers* found) {
  ElfW(Ehdr) header{};
  if (!ReadAt(fd, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != kNativeClass || header.e_phentsize != sizeof(ElfW(Phdr))) {
    return false;
  }
  struct Mapped {
    ElfW(Addr) vaddr;
    ElfW(Off) offset;
    ElfW(Xword) filesz;
  };
  std::vector<Mapped> mapped;
  std::optional<ElfW(Phdr)> dynamic;
  for (int i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) p{};
    if (!ReadAt(fd, header.e_phoff + i * sizeof p, &p)) return false;
    if (p.p_type == PT_LOAD) {
      mapped.push_back({p.p_vaddr, p.p_offset, p.p_filesz});
      found->loaded.push_back({p.p_vaddr, p.p_vaddr + p.p_memsz, (p.p_flags & PF_W) != 0});
    } else if (p.p_type == PT_DYNAMIC) {
      dynamic = p;
    } else if (p.p_type == PT_GNU_RELRO) {
      found->relro = {p.p_vaddr, p.p_vaddr + p.p_memsz, false};
    }
  }
  if (!dynamic) return true; // links nothing: calls no getenv
  auto offsetOf = [&](ElfW(Addr) vaddr) -> std::optional<std::uint64_t> {
    for (const Mapped& m : mapped) {
      if (vaddr >= m.vaddr && vaddr - m.vaddr < m.filesz) return m.offset + (vaddr - m.vaddr);
    }
    return std::nullopt;
  };
  ElfW(Addr) symtab = 0, strtab = 0, jmprel = 0, rela = 0, rel = 0;
  ElfW(Xword) strsz = 0, pltrelsz = 0, relasz = 0, relsz = 0, pltrel = 0;
  for (std::uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= dynamic->p_filesz; at += sizeof(ElfW(Dyn))) {
    ElfW(Dyn) d{};
    if (!ReadAt(fd, dynamic->p_offset + at, &d)) return false;
    if (d.d_tag == DT_NULL) break;
    switch (d.d_tag) {
    case DT_SYMTAB: symtab = d.d_un.d_ptr; break;
    case DT_STRTAB: strtab = d.d_un.d_ptr; break;
    case DT_STRSZ: strsz = d.d_un.d_val; break;
    case DT_JMPREL: jmprel = d.d_un.d_ptr; break;
    case DT_PLTRELSZ: pltrelsz = d.d_un.d_val; break;
    case DT_PLTREL: pltrel = d.d_un.d_val; break;
    case DT_RELA: rela = d.d_un.d_ptr; break;
    case DT_RELASZ: relasz = d.d_un.d_val; break;
    case DT_REL: rel = d.d_un.d_ptr; break;
    case DT_RELSZ: relsz = d.d_un.d_val; break;
    default: break;
    }
  }
  const auto symbols = offsetOf(symtab);
  const auto strings = offsetOf(strtab);
  if (!symbols || !strings) return true;
  constexpr char kName[] = "getenv";
  auto namesGetenv = [&](ElfW(Xword) info) {
#if __ELF_NATIVE_CLASS == 64
    const auto index = ELF64_R_SYM(info);
#else
    const auto index = ELF32_R_SYM(info);
#endif
    ElfW(Sym) symbol{};
    if (index == 0 || !ReadAt(fd, *symbols + index * sizeof symbol, &symbol)) return false;
    if (symbol.st_name + sizeof kName > strsz) return false;
    char name[sizeof kName];
    return ReadAt(fd, *strings + symbol.st_name, &name) &&
           std::memcmp(name, kName, sizeof kName) == 0;
  };
  auto scan = [&](ElfW(Addr) table, ElfW(Xword) size, bool withAddend) {
    const auto start = offsetOf(table);
    if (!start) return size == 0;
    const std::size_t entry = withAddend ? sizeof(ElfW(Rela)) : sizeof(ElfW(Rel));
    for (std::uint64_t at = 0; at + entry <= size; at += entry) {
      ElfW(Rel) r{}; // a Rela begins as a Rel does
      if (!ReadAt(fd, *start + at, &r)) return false;
      if (namesGetenv(r.r_info)) found->places.push_back(r.r_offset);
    }
    return true;
  };
  return scan(jmprel, pltrelsz, pltrel != DT_REL) && scan(rela, relasz, true) &&
         scan(rel, relsz, false);
}

} // namespace

Library::Library(const std::string& path) : path_(path) {
  if (const std::string why = Unloadable(path); !why.empty()) {
    failure_ = Failure::kLoad;
    error_ = why;
    return;
  }
  // The loader hands out the instance it holds for a file it has loaded
  // (known by its device and inode, whatever the path): a second instance
  // is a copy, which the loader takes for another file.
  std::string load = path;
  if (void* held = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); held != nullptr) {
    dlclose(held);
    std::string why;
    copy_ = PrivateCopy(path, &why);
    if (copy_ >= 0) {
      load = DescriptorPath(copy_);
      why = Unloadable(load);
    }
    // The loader knows objects by path too: one loaded from a descriptor
    // of the same number, and still there, would be handed out instead.
    if (why.empty() && (held = dlopen(load.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))) {
      dlclose(held);
      why = "an earlier copy of " + path + " is still loaded";
    }
    if (!why.empty()) {
      failure_ = Failure::kLoad;
      error_ = why;
      return;
    }
  }
  handle_ = dlopen(load.c_str(), RTLD_NOW | RTLD_LOCAL);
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

bool Library::Pin(const std::string& variable, const std::string& value) {
  if (handle_ == nullptr) return false;
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    error_ = "cannot find where " + path_ + " is loaded";
    return false;
  }
  GetenvPointers pointers;
  {
    const Closer file{copy_ >= 0 ? dup(copy_) : open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0 || !FindGetenvPointers(file.fd, &pointers)) {
      error_ = "cannot read the relocations of " + path_;
      return false;
    }
  }
  if (pointers.places.empty()) return pinned_ = true;
  // Each place must be a pointer in a writable segment that holds getenv as
  // the loader bound it (the C library's, or one that the program puts in
  // its place): anything else is a binding this does not know.
  const auto own = reinterpret_cast<Getenv>(dlsym(handle_, "getenv"));
  const auto global = reinterpret_cast<Getenv>(dlsym(RTLD_DEFAULT, "getenv"));
  Getenv original = nullptr;
  for (const ElfW(Addr) place : pointers.places) {
    const bool inside =
        std::any_of(pointers.loaded.begin(), pointers.loaded.end(), [&](const Segment& s) {
          return s.writable && place >= s.start && place + sizeof(Getenv) <= s.end;
        });
    Getenv bound = nullptr;
    if (inside) std::memcpy(&bound, reinterpret_cast<void*>(map->l_addr + place), sizeof bound);
    if (!inside || bound == nullptr || (bound != own && bound != global) ||
        (original != nullptr && bound != original)) {
      error_ = "cannot give " + path_ +
               " a device of its own: it reaches getenv in a way this "
               "loader does not know";
      return false;
    }
    original = bound;
  }
  {
    std::lock_guard lock(gPinMutex);
    for (int i = 0; i < kMaxPinned && pinSlot_ < 0; ++i) {
      if (!gPins[i].taken) pinSlot_ = i;
    }
    if (pinSlot_ < 0) {
      error_ = fmt::format("cannot load {}: at most {} libraries at a time", path_, kMaxPinned);
      return false;
    }
    gPins[pinSlot_] = {true, variable, value, original};
  }
  const Getenv thunk = kThunks[static_cast<std::size_t>(pinSlot_)];
  const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
  for (const ElfW(Addr) place : pointers.places) {
    const ElfW(Addr) at = map->l_addr + place;
    // The loader made the pages wholly inside the read-only-after-relocation
    // part read-only; those are opened for the write and closed again.
    const ElfW(Addr) first = (map->l_addr + pointers.relro.start) & ~(page - 1);
    const ElfW(Addr) last = (map->l_addr + pointers.relro.end) & ~(page - 1);
    void* pageOf = reinterpret_cast<void*>(at & ~(page - 1));
    const bool sealed = pointers.relro.end > pointers.relro.start && at >= first && at < last;
    if (sealed && mprotect(pageOf, page, PROT_READ | PROT_WRITE) != 0) {
      error_ = fmt::format("cannot give {} a device of its own: {}", path_, strerror(errno));
      return false;
    }
    std::memcpy(reinterpret_cast<void*>(at), &thunk, sizeof thunk);
    if (sealed) (void)mprotect(pageOf, page, PROT_READ);
  }
  return pinned_ = true;
}

Library::~Library() {
  // Unloading runs the library's exit chain, which closes its port.
  if (handle_ != nullptr) dlclose(handle_);
  if (copy_ >= 0) close(copy_);
  if (pinSlot_ >= 0) {
    std::lock_guard lock(gPinMutex);
    gPins[pinSlot_] = PinnedVariable{};
  }
}

} // namespace ml::host
