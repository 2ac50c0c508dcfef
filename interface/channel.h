// The channel interface that a card host sees: the function directory, the
// not-available value, the name buffer and the result cells.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ml {

// A channel that does not exist, or a write that cannot be made.
constexpr int16_t kNotAvailable = -777;
constexpr double kNotAvailableDouble = -777.0;

constexpr std::size_t kDirectoryEntries = 15; // 14 filled, the last all zero
constexpr std::size_t kSignatureCount = 14;
constexpr std::size_t kSignatureSize = 101;
constexpr std::size_t kNameBufferSize = 22; // 21 characters and the zero

using AnyFunction = void (*)();

// Text pointer first, then function pointer, each of the platform's width.
struct DirectoryEntry {
  const char* signature;
  AnyFunction function;
};

// The texts and constants that make one build of a driver its own.
struct BuildTexts {
  const char* detail;         // DETAIL, Windows ANSI
  const char* titre;          // TITRE, Windows ANSI
  const char* titreSignature; // directory text of entry 14
  const char* nebName;        // "indisponible", or "" where the build names nothing
};

// Everything the interface keeps; all of it starts zeroed.
struct InterfaceState {
  DirectoryEntry directory[kDirectoryEntries];
  char signatures[kSignatureCount][kSignatureSize];
  char nameBuffer[kNameBufferSize];
  double peadCell;
  double psadCell;
};

// The signature texts of entries 1 to 13; entry 14 comes from BuildTexts.
extern const char* const kSignatureTexts[kSignatureCount - 1];

// Copies the signature texts into their buffers and points the entries at
// them and at functions[0..13]. Returns entry 1.
const DirectoryEntry* FillDirectory(InterfaceState& state, const BuildTexts& texts,
                                    const AnyFunction (&functions)[kSignatureCount]);

// Copies at most 21 characters of name and a zero into the name buffer and
// returns the buffer.
const char* CopyName(InterfaceState& state, const char* name);

} // namespace ml
