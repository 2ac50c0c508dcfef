// The NE writer on a tiny module: a code segment with a selector and an
// imported far-pointer site, a data segment that allocates more than its
// bytes, three exports with a gap in the ordinals and one of them resident.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win16/ne/ne_image.h"

namespace ml::ne {
namespace {

Module Tiny() {
  Module m;
  m.name = "TINY";
  m.description = "tiny.DLL";
  m.code.bytes.assign(32, 0x90);
  m.code.relocations = {
      {kAddressSelector, kTargetInternal, 4, 2, 0},
      {kAddressFarPointer, kTargetImportOrdinal, 10, 1, 213},
  };
  m.hasData = true;
  m.data.bytes.assign(16, 0xAA);
  m.data.allocation = 64;
  m.entryPoint = 24;
  m.hasEntryPoint = true;
  m.exports = {{1, "ONE", false, 0}, {2, "TWO", true, 8}, {4, "FOUR", false, 16}};
  m.imports = {"USER"};
  return m;
}

uint32_t At(const std::vector<uint8_t>& f, std::size_t offset, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | f.at(offset + i);
  return v;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& f, std::size_t offset, std::size_t n) {
  return std::vector<uint8_t>(f.begin() + offset, f.begin() + offset + n);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

struct Field {
  const char* name;
  std::size_t offset; // from the NE header
  int width;
  uint32_t value;
};

// Worked out by hand from the format: tables right after the 64-byte header.
const Field kHeader[] = {
    {"signature", 0x00, 2, 0x454E},
    {"entry table", 0x04, 2, 0x66},
    {"entry table length", 0x06, 2, 25},
    {"flags: library, single data, protected mode, 386, x87", 0x0C, 2, 0x80C9},
    {"automatic data segment", 0x0E, 2, 2},
    {"heap", 0x10, 2, 0},
    {"stack", 0x12, 2, 0},
    {"IP of the entry point", 0x14, 2, 24},
    {"its segment", 0x16, 2, 1},
    {"SS:SP", 0x18, 4, 0},
    {"segments", 0x1C, 2, 2},
    {"module references", 0x1E, 2, 1},
    {"non-resident names size", 0x20, 2, 25},
    {"segment table", 0x22, 2, 0x40},
    {"resource table (empty)", 0x24, 2, 0x50},
    {"resident names", 0x26, 2, 0x50},
    {"module reference table", 0x28, 2, 0x5E},
    {"imported names", 0x2A, 2, 0x60},
    {"non-resident names (file offset)", 0x2C, 4, 0xFF},
    {"moveable entries", 0x30, 2, 3},
    {"alignment shift", 0x32, 2, 4},
    {"resource segments", 0x34, 2, 0},
    {"target OS: Windows", 0x36, 1, 2},
    {"expected Windows version", 0x3E, 2, 0x030A},
};

TEST(NeWriter, HeaderFields) {
  const std::vector<uint8_t> f = WriteModule(Tiny());
  ASSERT_EQ(At(f, 0, 2), 0x5A4Du);
  ASSERT_EQ(At(f, 0x3C, 4), kNeHeaderOffset);
  for (const Field& field : kHeader) {
    EXPECT_EQ(At(f, kNeHeaderOffset + field.offset, field.width), field.value) << field.name;
  }
}

TEST(NeWriter, Tables) {
  const std::vector<uint8_t> f = WriteModule(Tiny());
  const std::size_t ne = kNeHeaderOffset;
  // Segment table: sector, length, flags, allocation.
  EXPECT_EQ(Slice(f, ne + 0x40, 16),
            Bytes({0x12, 0, 32, 0, 0x50, 0x01, 32, 0, 0x16, 0, 16, 0, 0x51, 0, 64, 0}));
  // Resident names: the module name with ordinal 0, then the resident export.
  EXPECT_EQ(Slice(f, ne + 0x50, 14),
            Bytes({4, 'T', 'I', 'N', 'Y', 0, 0, 3, 'T', 'W', 'O', 2, 0, 0}));
  // One module reference, at offset 1 of the imported names.
  EXPECT_EQ(Slice(f, ne + 0x5E, 8), Bytes({1, 0, 0, 4, 'U', 'S', 'E', 'R'}));
  // Entries 1 and 2, an empty bundle for 3, entry 4: moveable, exported,
  // shared data, code segment 1.
  EXPECT_EQ(Slice(f, ne + 0x66, 25),
            Bytes({2, 0xFF, 3, 0xCD, 0x3F, 1, 0,    0,    3, 0xCD, 0x3F, 1, 8,
                   0, 1,    0, 1,    0xFF, 3, 0xCD, 0x3F, 1, 16,   0,    0}));
  // Non-resident names: the description with ordinal 0, then the others.
  EXPECT_EQ(Slice(f, 0xFF, 25), Bytes({8,   't', 'i', 'n', 'y', '.', 'D', 'L', 'L', 0, 0, 3, 'O',
                                       'N', 'E', 1,   0,   4,   'F', 'O', 'U', 'R', 4, 0, 0}));
}

TEST(NeWriter, SegmentsAndRelocations) {
  const std::vector<uint8_t> f = WriteModule(Tiny());
  // The code at sector 0x12, each site ending its own chain.
  EXPECT_EQ(At(f, 0x120, 4), 0x90909090u);
  EXPECT_EQ(At(f, 0x124, 2), 0xFFFFu);
  EXPECT_EQ(At(f, 0x12A, 2), 0xFFFFu);
  EXPECT_EQ(At(f, 0x12C, 2), 0x9090u);
  EXPECT_EQ(Slice(f, 0x140, 18), Bytes({2, 0, 2, 0, 4, 0, 2, 0, 0, 0, 3, 1, 10, 0, 1, 0, 213, 0}));
  // The data at sector 0x16, no relocations, and nothing after it.
  EXPECT_EQ(Slice(f, 0x160, 16), std::vector<uint8_t>(16, 0xAA));
  EXPECT_EQ(f.size(), 0x170u);
}

TEST(NeWriter, CodeOnlyModule) {
  Module m = Tiny();
  m.hasData = false;
  m.data = {};
  m.hasEntryPoint = false;
  m.code.relocations.erase(m.code.relocations.begin());
  const std::vector<uint8_t> f = WriteModule(m);
  EXPECT_EQ(At(f, kNeHeaderOffset + 0x0C, 2), 0x80C8u) << "no single-data flag";
  EXPECT_EQ(At(f, kNeHeaderOffset + 0x0E, 2), 0u);
  EXPECT_EQ(At(f, kNeHeaderOffset + 0x14, 4), 0u) << "no entry point";
  EXPECT_EQ(At(f, kNeHeaderOffset + 0x1C, 2), 1u);
  const std::size_t entries = kNeHeaderOffset + At(f, kNeHeaderOffset + 0x04, 2);
  EXPECT_EQ(f[entries + 2], 1) << "entries do not claim shared data";
}

TEST(NeWriter, RefusesWhatTheFormatCannotHold) {
  struct Bad {
    const char* what;
    void (*spoil)(Module&);
  };
  const Bad kBad[] = {
      {"ordinal 0", [](Module& m) { m.exports[0].ordinal = 0; }},
      {"two exports with one ordinal", [](Module& m) { m.exports[1].ordinal = 1; }},
      {"an export outside the code", [](Module& m) { m.exports[0].offset = 32; }},
      {"a code segment over 64 KiB", [](Module& m) { m.code.bytes.resize(0x10001); }},
      {"a site outside its segment", [](Module& m) { m.code.relocations[1].site = 29; }},
      {"an import of no module", [](Module& m) { m.code.relocations[1].target1 = 2; }},
      {"a name of 256 bytes", [](Module& m) { m.exports[0].name.assign(256, 'X'); }},
      {"an empty module name", [](Module& m) { m.name.clear(); }},
      {"allocation below the bytes", [](Module& m) { m.data.allocation = 8; }},
  };
  for (const Bad& bad : kBad) {
    Module m = Tiny();
    bad.spoil(m);
    EXPECT_THROW(WriteModule(m), std::runtime_error) << bad.what;
  }
}

} // namespace
} // namespace ml::ne
