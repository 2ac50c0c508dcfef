/*
 * Builds the table through which a host finds the functions, and the text buffer for names, both
 * inside the caller's InterfaceState. Returned pointers therefore stay valid as long as that
 * state, but a later call rewrites what they show.
 */
#include <cstring>

#include "interface/channel.h"

namespace ml {

const char* const kSignatureTexts[kSignatureCount - 1] = {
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
};

namespace {

void CopySignature(char (&buffer)[kSignatureSize], const char* text) {
  std::strncpy(buffer, text, kSignatureSize - 1);
  // strncpy writes no zero when the text has 100 characters or more.
  buffer[kSignatureSize - 1] = '\0';
}

} // namespace

const DirectoryEntry* FillDirectory(InterfaceState& state, const BuildTexts& texts,
                                    const AnyFunction (&functions)[kSignatureCount]) {
  for (std::size_t k = 0; k < kSignatureCount; ++k) {
    // The last round, k = 13, is past the 13 shared texts and takes the build's own.
    CopySignature(state.signatures[k],
                  k + 1 < kSignatureCount ? kSignatureTexts[k] : texts.titreSignature);
    state.directory[k].signature = state.signatures[k];
    state.directory[k].function = functions[k];
  }
  return &state.directory[0];
}

const char* CopyName(InterfaceState& state, const char* name) {
  std::size_t n = 0;
  // Stops at n = 21 at the latest, leaving the last byte for the zero.
  while (n + 1 < kNameBufferSize && name[n] != '\0') {
    state.nameBuffer[n] = name[n];
    ++n;
  }
  state.nameBuffer[n] = '\0';
  return state.nameBuffer;
}

} // namespace ml
