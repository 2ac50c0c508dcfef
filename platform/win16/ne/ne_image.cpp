#include "platform/win16/ne/ne_image.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace ml::ne {
namespace {

class Bytes {
public:
  std::vector<uint8_t> data;
  void Byte(uint8_t b) { data.push_back(b); }
  void Word(uint16_t w) {
    Byte(static_cast<uint8_t>(w & 0xFF));
    Byte(static_cast<uint8_t>(w >> 8));
  }
  void Dword(uint32_t d) {
    Word(static_cast<uint16_t>(d & 0xFFFF));
    Word(static_cast<uint16_t>(d >> 16));
  }
  void Append(const std::vector<uint8_t>& more) {
    data.insert(data.end(), more.begin(), more.end());
  }
  void PatchWord(std::size_t at, uint16_t w) {
    data[at] = static_cast<uint8_t>(w & 0xFF);
    data[at + 1] = static_cast<uint8_t>(w >> 8);
  }
  void PatchDword(std::size_t at, uint32_t d) {
    PatchWord(at, static_cast<uint16_t>(d & 0xFFFF));
    PatchWord(at + 2, static_cast<uint16_t>(d >> 16));
  }
  void AlignTo(std::size_t alignment) {
    while (data.size() % alignment != 0) Byte(0);
  }
  std::size_t Size() const { return data.size(); }
};

void Fail(const std::string& what) { throw std::runtime_error(what); }

// A length-prefixed name and its ordinal, as both name tables hold them.
void Name(Bytes& out, const std::string& name, uint16_t ordinal) {
  if (name.empty() || name.size() > 255) Fail("a name must have 1 to 255 bytes: \"" + name + "\"");
  out.Byte(static_cast<uint8_t>(name.size()));
  for (char c : name) out.Byte(static_cast<uint8_t>(c));
  out.Word(ordinal);
}

// The DOS program in front of the module: says what the file is and ends.
void DosStub(Bytes& out) {
  static const char kMessage[] = "This is a Windows 3.x library.\r\n$";
  out.Word(0x5A4D); // "MZ"
  out.Word(0);      // bytes in the last page: set below
  out.Word(1);      // pages
  out.Word(0);      // relocations
  out.Word(4);      // header paragraphs
  out.Word(0);      // minimum extra paragraphs
  out.Word(0xFFFF); // maximum extra paragraphs
  out.Word(0);      // SS
  out.Word(0xB8);   // SP
  out.Word(0);      // checksum
  out.Word(0);      // IP
  out.Word(0);      // CS
  out.Word(0x40);   // relocation table
  out.Word(0);      // overlay
  while (out.Size() < 0x3C) out.Byte(0);
  out.Dword(kNeHeaderOffset);
  // At 0x40, loaded at CS:0: push cs; pop ds; mov dx, message; mov ah, 9;
  // int 21h; mov ax, 4C01h; int 21h.
  const uint8_t code[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                          0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
  for (uint8_t b : code) out.Byte(b);
  for (const char* p = kMessage; *p != '\0'; ++p) out.Byte(static_cast<uint8_t>(*p));
  if (out.Size() > kNeHeaderOffset) Fail("the DOS stub overlaps the header");
  const std::size_t programSize = out.Size();
  out.PatchWord(2, static_cast<uint16_t>(programSize));
  while (out.Size() < kNeHeaderOffset) out.Byte(0);
}

void CheckSegment(const Segment& s, const char* what) {
  if (s.bytes.size() > 0x10000) Fail(std::string(what) + " segment is over 64 KiB");
  if (s.allocation != 0 && s.allocation < s.bytes.size()) {
    Fail(std::string(what) + " segment allocates less than its bytes");
  }
  for (const Relocation& r : s.relocations) {
    const std::size_t width = r.addressType == kAddressFarPointer ? 4 : 2;
    if (r.site + width > s.bytes.size()) Fail(std::string(what) + " relocation site outside");
  }
}

uint16_t SegmentFlags(const Segment& s, bool data) {
  uint16_t flags = kSegmentMoveable | kSegmentPreload;
  if (data) flags |= kSegmentData;
  if (!s.relocations.empty()) flags |= kSegmentRelocations;
  return flags;
}

} // namespace

std::vector<uint8_t> WriteModule(const Module& module) {
  CheckSegment(module.code, "the code");
  if (module.hasData) CheckSegment(module.data, "the data");
  std::map<uint16_t, const Export*> byOrdinal;
  for (const Export& e : module.exports) {
    if (e.ordinal == 0) Fail("export " + e.name + " has ordinal 0");
    if (!byOrdinal.emplace(e.ordinal, &e).second)
      Fail("two exports have ordinal " + std::to_string(e.ordinal));
    if (e.offset >= module.code.bytes.size()) Fail("export " + e.name + " lies outside the code");
  }
  for (const Segment* s : {&module.code, &module.data}) {
    for (const Relocation& r : s->relocations) {
      if (r.targetType == kTargetImportOrdinal &&
          (r.target1 == 0 || r.target1 > module.imports.size())) {
        Fail("a relocation names no imported module");
      }
    }
  }

  const std::vector<const Segment*> segments =
      module.hasData ? std::vector<const Segment*>{&module.code, &module.data}
                     : std::vector<const Segment*>{&module.code};

  Bytes out;
  DosStub(out);

  // The tables after the header, relative to it.
  Bytes tables;
  const uint16_t segmentTable = 0x40;
  std::vector<std::size_t> segmentEntries;
  for (const Segment* s : segments) {
    segmentEntries.push_back(segmentTable + tables.Size());
    tables.Word(0); // sector: set once the segment is placed
    tables.Word(static_cast<uint16_t>(s->bytes.size()));
    tables.Word(SegmentFlags(*s, s == &module.data));
    tables.Word(s->allocation == 0 ? static_cast<uint16_t>(s->bytes.size()) : s->allocation);
  }
  // No resource table: its offset is that of the resident name table.
  const uint16_t residentNames = static_cast<uint16_t>(segmentTable + tables.Size());
  Name(tables, module.name, 0);
  for (const auto& [ordinal, e] : byOrdinal) {
    if (e->resident) Name(tables, e->name, ordinal);
  }
  tables.Byte(0);
  const uint16_t moduleReferences = static_cast<uint16_t>(segmentTable + tables.Size());
  // Offsets into the imported-names table, which starts with an empty name.
  uint16_t nameOffset = 1;
  for (const std::string& import : module.imports) {
    tables.Word(nameOffset);
    nameOffset = static_cast<uint16_t>(nameOffset + 1 + import.size());
  }
  const uint16_t importedNames = static_cast<uint16_t>(segmentTable + tables.Size());
  tables.Byte(0);
  for (const std::string& import : module.imports) {
    if (import.empty() || import.size() > 255)
      Fail("an imported module name must have 1 to 255 bytes");
    tables.Byte(static_cast<uint8_t>(import.size()));
    for (char c : import) tables.Byte(static_cast<uint8_t>(c));
  }
  // Entry table: moveable bundles for the ordinals in use, empty bundles
  // over the gaps.
  const uint16_t entryTable = static_cast<uint16_t>(segmentTable + tables.Size());
  uint16_t next = 1;
  uint16_t moveableEntries = 0;
  auto it = byOrdinal.begin();
  while (it != byOrdinal.end()) {
    while (next < it->first) {
      const uint16_t gap = static_cast<uint16_t>(std::min<int>(it->first - next, 255));
      tables.Byte(static_cast<uint8_t>(gap));
      tables.Byte(0);
      next = static_cast<uint16_t>(next + gap);
    }
    auto run = it;
    uint16_t count = 0;
    while (run != byOrdinal.end() && run->first == next + count && count < 255) {
      ++run;
      ++count;
    }
    tables.Byte(static_cast<uint8_t>(count));
    tables.Byte(0xFF); // moveable segment entries
    for (; it != run; ++it) {
      tables.Byte(kEntryExported | (module.hasData ? kEntrySharedData : 0));
      tables.Byte(0xCD); // int 3Fh, for the loader of a real-mode Windows
      tables.Byte(0x3F);
      tables.Byte(1); // the code segment
      tables.Word(it->second->offset);
      ++moveableEntries;
    }
    next = static_cast<uint16_t>(next + count);
  }
  tables.Byte(0);
  const uint16_t entryTableLength =
      static_cast<uint16_t>(segmentTable + tables.Size() - entryTable);

  // The header.
  const std::size_t header = out.Size();
  out.Word(0x454E); // "NE"
  out.Byte(5);      // linker version
  out.Byte(10);     // linker revision
  out.Word(entryTable);
  out.Word(entryTableLength);
  out.Dword(0); // checksum
  uint16_t flags = kLibraryFlags | kProtectedModeFlag | k386Flag | kFpuFlag;
  if (module.hasData) flags |= kSingleDataFlag;
  out.Word(flags);
  out.Word(module.hasData ? 2 : 0); // automatic data segment
  out.Word(0);                      // local heap: none
  out.Word(0);                      // stack: a library runs on its caller's
  out.Word(module.hasEntryPoint ? module.entryPoint : 0);
  out.Word(module.hasEntryPoint ? 1 : 0);
  out.Dword(0); // SS:SP
  out.Word(static_cast<uint16_t>(segments.size()));
  out.Word(static_cast<uint16_t>(module.imports.size()));
  const std::size_t nonResidentSize = out.Size();
  out.Word(0);
  out.Word(segmentTable);
  out.Word(residentNames); // resource table: empty
  out.Word(residentNames);
  out.Word(moduleReferences);
  out.Word(importedNames);
  const std::size_t nonResidentOffset = out.Size();
  out.Dword(0);
  out.Word(moveableEntries);
  out.Word(kAlignmentShift);
  out.Word(0); // resource segments
  out.Byte(kTargetWindows);
  out.Byte(0); // other flags
  out.Word(0); // fast-load area
  out.Word(0);
  out.Word(0); // minimum code swap
  out.Word(kWindowsVersion);
  out.Append(tables.data);

  // The non-resident name table: the description, then the other exports.
  Bytes nonResident;
  Name(nonResident, module.description, 0);
  for (const auto& [ordinal, e] : byOrdinal) {
    if (!e->resident) Name(nonResident, e->name, ordinal);
  }
  nonResident.Byte(0);
  out.PatchDword(nonResidentOffset, static_cast<uint32_t>(out.Size()));
  out.PatchWord(nonResidentSize, static_cast<uint16_t>(nonResident.Size()));
  out.Append(nonResident.data);

  // The segments, each aligned, with its relocations behind it.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = *segments[i];
    out.AlignTo(1u << kAlignmentShift);
    const std::size_t start = out.Size();
    if ((start >> kAlignmentShift) > 0xFFFF) Fail("the file is too large for its alignment");
    out.PatchWord(header + segmentEntries[i], static_cast<uint16_t>(start >> kAlignmentShift));
    std::vector<uint8_t> bytes = s.bytes;
    // Every site ends its own chain: the loader follows a chain through
    // the words it finds at the sites, and 0xFFFF ends it.
    for (const Relocation& r : s.relocations) {
      bytes[r.site] = 0xFF;
      bytes[r.site + 1] = 0xFF;
    }
    out.Append(bytes);
    if (!s.relocations.empty()) {
      out.Word(static_cast<uint16_t>(s.relocations.size()));
      for (const Relocation& r : s.relocations) {
        out.Byte(r.addressType);
        out.Byte(r.targetType);
        out.Word(r.site);
        if (r.targetType == kTargetInternal) {
          out.Byte(static_cast<uint8_t>(r.target1));
          out.Byte(0);
        } else {
          out.Word(r.target1);
        }
        out.Word(r.target2);
      }
    }
  }
  return out.data;
}

} // namespace ml::ne
