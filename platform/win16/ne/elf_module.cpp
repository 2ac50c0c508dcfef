/*
 * Turns the bytes of a linked ELF file into a Module for the NE writer. ReadElfModule first has
 * Sections check the header and index the section table by name, then Contents copies out each
 * section it needs, and the loops decode the three side tables from those copies. Every multi-byte
 * number goes through Read, which checks bounds, and each problem found ends in Fail, so a caller
 * gets a whole Module or an exception.
 */
#include "platform/win16/ne/elf_module.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace ml::ne {
namespace {

void Fail(const std::string& what) { throw std::runtime_error(what); }

uint32_t Read(const std::vector<uint8_t>& f, std::size_t at, int width) {
  if (at + width > f.size()) Fail("the ELF file ends early");
  uint32_t v = 0;
  // Little-endian: starting at the highest byte, 34 12 with width 2 gives 0x12, then 0x1234.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | f[at + i];
  return v;
}

struct Section {
  uint32_t type;
  uint32_t offset;
  uint32_t size;
};

constexpr uint32_t kNoBits = 8;

std::map<std::string, Section> Sections(const std::vector<uint8_t>& f) {
  // A 32-bit ELF header is 52 bytes; byte 4 holds the class (1 is 32-bit) and byte 5 the byte
  // order (1 is little-endian).
  if (f.size() < 52 ||
      std::memcmp(f.data(),
                  "\x7F"
                  "ELF",
                  4) != 0 ||
      f[4] != 1 || f[5] != 1) {
    Fail("not a 32-bit little-endian ELF file");
  }
  const uint32_t table = Read(f, 32, 4);
  const uint32_t entrySize = Read(f, 46, 2);
  const uint32_t count = Read(f, 48, 2);
  const uint32_t namesIndex = Read(f, 50, 2);
  // A section header has 40 bytes here; larger entries are accepted because header() steps by
  // entrySize.
  if (entrySize < 40 || namesIndex >= count) Fail("the ELF section table does not read");
  auto header = [&](uint32_t i) { return table + i * entrySize; };
  const uint32_t names = Read(f, header(namesIndex) + 16, 4);
  std::map<std::string, Section> sections;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t h = header(i);
    const uint32_t nameAt = names + Read(f, h, 4);
    std::string name;
    for (std::size_t p = nameAt; p < f.size() && f[p] != 0; ++p) name += static_cast<char>(f[p]);
    const Section s = {Read(f, h + 4, 4), Read(f, h + 16, 4), Read(f, h + 20, 4)};
    // A kNoBits section takes no bytes in the file, so its range is not checked. The 64-bit sum
    // keeps an offset of 0xFFFFFFFF plus a size of 2 from wrapping to 1 and passing.
    if (s.type != kNoBits && s.offset + static_cast<uint64_t>(s.size) > f.size()) {
      Fail("section " + name + " lies outside the file");
    }
    sections[name] = s;
  }
  return sections;
}

std::vector<uint8_t> Contents(const std::vector<uint8_t>& f,
                              const std::map<std::string, Section>& s, const std::string& name,
                              bool required) {
  const auto it = s.find(name);
  if (it == s.end()) {
    if (required) Fail("no section " + name);
    return {};
  }
  if (it->second.type == kNoBits) return std::vector<uint8_t>(it->second.size, 0);
  return std::vector<uint8_t>(f.begin() + it->second.offset,
                              f.begin() + it->second.offset + it->second.size);
}

} // namespace

Module ReadElfModule(const std::vector<uint8_t>& file) {
  const auto sections = Sections(file);
  Module m;
  m.code.bytes = Contents(file, sections, ".text", true);
  m.data.bytes = Contents(file, sections, ".data", false);
  m.hasData = !m.data.bytes.empty();

  const std::vector<uint8_t> exports = Contents(file, sections, ".ne_exports", true);
  for (std::size_t p = 0; p < exports.size();) {
    const uint16_t ordinal = static_cast<uint16_t>(Read(exports, p, 2));
    const uint16_t offset = static_cast<uint16_t>(Read(exports, p + 2, 2));
    const bool resident = Read(exports, p + 4, 1) != 0;
    // The name follows the five fixed bytes: 02 00 10 00 01 41 00 is resident export 2, "A", at
    // offset 0x10, and moves p on by 7.
    p += 5;
    std::string name;
    for (; p < exports.size() && exports[p] != 0; ++p) name += static_cast<char>(exports[p]);
    if (p >= exports.size()) Fail("an export name in .ne_exports has no end");
    ++p;
    if (ordinal == 0) {
      m.entryPoint = offset;
      m.hasEntryPoint = true;
    } else {
      m.exports.push_back({ordinal, name, resident, offset});
    }
  }

  const std::vector<uint8_t> fixups = Contents(file, sections, ".ne_fixups", false);
  if (fixups.size() % 10 != 0) Fail(".ne_fixups is not whole records");
  for (std::size_t p = 0; p < fixups.size(); p += 10) {
    const uint16_t segment = static_cast<uint16_t>(Read(fixups, p, 2));
    const Relocation r = {static_cast<AddressType>(Read(fixups, p + 4, 1)),
                          static_cast<TargetType>(Read(fixups, p + 5, 1)),
                          static_cast<uint16_t>(Read(fixups, p + 2, 2)),
                          static_cast<uint16_t>(Read(fixups, p + 6, 2)),
                          static_cast<uint16_t>(Read(fixups, p + 8, 2))};
    if (segment == 1) {
      m.code.relocations.push_back(r);
    } else if (segment == 2 && m.hasData) {
      m.data.relocations.push_back(r);
    } else {
      Fail("a fixup names segment " + std::to_string(segment));
    }
  }

  const std::vector<uint8_t> modules = Contents(file, sections, ".ne_modules", false);
  std::string name;
  for (uint8_t b : modules) {
    if (b == 0) {
      // Relocations name an imported module by its position here, counted from 1, so the order
      // must stay that of the table.
      if (!name.empty()) m.imports.push_back(name);
      name.clear();
    } else {
      name += static_cast<char>(b);
    }
  }
  return m;
}

} // namespace ml::ne
