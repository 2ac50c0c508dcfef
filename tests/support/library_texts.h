// The texts of each built library, byte for byte in Windows ANSI: what
// DETAIL, TITRE, directory entry 14 and NEB(0) return. Shared by the Linux
// and the Windows end-to-end tests.
#pragma once

#include <cstring>

namespace ml::test {

struct ExpectedTexts {
  const char* library;
  const char* detail;
  const char* titre;
  const char* titreSignature;
  const char* neb;
};

inline constexpr ExpectedTexts kExpectedTexts[] = {
    {"tansy1", "DLL pour Metex M-3850 en com1:, par Orvane, le 20 juillet 95",
     "Metex M-3850 en Com1:", "PURE PASCAL asciiz titre()", ""},
    {"tansy2", "DLL pour Metex M-3850 en com2:, par Orvane, le 20 juillet 95",
     "Metex M-3850 en com2:", "PURE PASCAL asciiz Titre()", ""},
    {"sorel1", "DLL pour my77 en com1:, par Orvane, le 27 mars 95",
     "MY77 en Com1:", "PURE PASCAL asciiz Titre()", "indisponible"},
    {"sorel2", "DLL pour my77 en com2:, par Orvane, le 27 mars 95",
     "MY77 en Com2:", "PURE PASCAL asciiz Titre()", "indisponible"},
    {"vireo1", "DLL pour multim\xE8tre TES2730 en com1:, par Orvane, le 13 f\xE9vrier 98",
     "TES2730 en Com1:", "PURE PASCAL asciiz Titre()", "indisponible"},
    {"vireo2", "DLL pour multim\xE8tre TES2730 en com2:, par Orvane, le 13 f\xE9vrier 98",
     "TES2730 en Com2:", "PURE PASCAL asciiz Titre()", "indisponible"},
};

// The exports of every library, by ordinal from 1.
// clang-format off
inline constexpr const char* kExportNames[18] = {
    "DLLFUNCTIONDIRECTORY", "EA", "NEA", "EAD", "NEAD", "SA", "NSA", "SAD", "NSAD",
    "EB", "NEB", "SB", "NSB", "DETAIL", "TITRE", "PEAD", "PSAD", "WEP",
};
// clang-format on

// The function directory's entries 1 to 14: the signature text and the
// export it lists. Entry 14's text is each library's titreSignature.
// Written out here rather than taken from the libraries' own table, so
// that a byte changed there shows.
struct DirectoryEntryText {
  const char* signature;
  const char* exportName;
};
// clang-format off
inline constexpr DirectoryEntryText kDirectoryEntries[13] = {
    {"PURE PASCAL int EA(int)", "EA"},
    {"PURE PASCAL asciiz NEA(int)", "NEA"},
    {"PURE PASCAL double EAD(int)", "EAD"},
    {"PURE PASCAL asciiz NEAD(int)", "NEAD"},
    {"PURE PASCAL int SA(int,int)", "SA"},
    {"PURE PASCAL asciiz NSA(int)", "NSA"},
    {"PURE PASCAL double SAD(int,double)", "SAD"},
    {"PURE PASCAL asciiz NSAD(int)", "NSAD"},
    {"PURE PASCAL int EB(int)", "EB"},
    {"PURE PASCAL asciiz NEB(int)", "NEB"},
    {"PURE PASCAL INT SB(int,int)", "SB"},
    {"PURE PASCAL asciiz NSB(int)", "NSB"},
    {"PURE PASCAL asciiz Detail()", "DETAIL"},
};
// clang-format on

// The texts of a library by name, or null.
inline const ExpectedTexts* FindExpectedTexts(const char* library) {
  for (const ExpectedTexts& texts : kExpectedTexts) {
    if (std::strcmp(texts.library, library) == 0) return &texts;
  }
  return nullptr;
}

} // namespace ml::test
