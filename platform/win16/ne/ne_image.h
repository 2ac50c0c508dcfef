// A 16-bit Windows module (NE) as the build tool writes it: one code segment,
// at most one data segment, names, exports and relocations. Written from the
// published layout of the format; the loader reads nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ml::ne {

// Relocation address types: what the loader writes at the site.
enum AddressType : uint8_t {
  kAddressSelector = 2,   // the 16-bit selector of the target
  kAddressFarPointer = 3, // offset, then selector
  kAddressOffset = 5,     // the 16-bit offset of the target
};

// Relocation target types.
enum TargetType : uint8_t {
  kTargetInternal = 0,      // a segment of this module (target1), offset target2
  kTargetImportOrdinal = 1, // module reference target1 (from 1), ordinal target2
};

struct Relocation {
  AddressType addressType;
  TargetType targetType;
  uint16_t site; // offset of the site inside its segment
  uint16_t target1;
  uint16_t target2;
};

struct Segment {
  std::vector<uint8_t> bytes;
  uint16_t allocation = 0; // bytes in memory; 0 means the bytes' own size
  std::vector<Relocation> relocations;
};

struct Export {
  uint16_t ordinal;
  std::string name; // stored as given: the loader looks names up in capitals
  bool resident;    // in the resident name table, else the non-resident one
  uint16_t offset;  // in the code segment
};

struct Module {
  std::string name;        // first entry of the resident name table
  std::string description; // first entry of the non-resident name table
  Segment code;
  bool hasData = false;
  Segment data;
  uint16_t entryPoint = 0; // offset of the initialisation in the code segment
  bool hasEntryPoint = false;
  std::vector<Export> exports;
  std::vector<std::string> imports; // module reference 1, 2, ... in order
};

// Header fields that the writer fixes.
constexpr uint16_t kLibraryFlags = 0x8000;   // a library, not a task
constexpr uint16_t kSingleDataFlag = 0x0001; // one data segment shared by all users
constexpr uint16_t kProtectedModeFlag = 0x0008;
constexpr uint16_t k386Flag = 0x0040;
constexpr uint16_t kFpuFlag = 0x0080;
constexpr uint8_t kTargetWindows = 2;
constexpr uint16_t kAlignmentShift = 4;
constexpr uint16_t kWindowsVersion = 0x030A; // 3.10
constexpr uint16_t kNeHeaderOffset = 0x80;   // after the DOS stub

// Segment flags.
constexpr uint16_t kSegmentData = 0x0001;
constexpr uint16_t kSegmentMoveable = 0x0010;
constexpr uint16_t kSegmentPreload = 0x0040;
constexpr uint16_t kSegmentRelocations = 0x0100;

// Entry flags: exported, and uses the single data segment.
constexpr uint8_t kEntryExported = 0x01;
constexpr uint8_t kEntrySharedData = 0x02;

// The whole file. Throws std::runtime_error for a module that the format
// cannot hold (a segment over 64 KiB, a name over 255 bytes, a duplicate or
// zero ordinal, a site outside its segment).
std::vector<uint8_t> WriteModule(const Module& module);

} // namespace ml::ne
