// The 18 exports of every driver library, by ordinal. A host should not link
// against these; it loads a library and binds them through the directory.
#pragma once

#include <cstdint>

#include "interface/abi.h"
#include "interface/channel.h"

extern "C" {
// Refills the one shared directory at each call. Entry k holds the function of ordinal k + 1, so
// PEAD, PSAD and WEP are not in it.
ML_EXPORT const ml::DirectoryEntry* ML_PASCAL DLLFUNCTIONDIRECTORY(int16_t ignored); // 1
// Wider than the other integer results: a channel offset by 32768 already exceeds int16_t at a
// reading of 0.
ML_EXPORT int32_t ML_PASCAL EA(int16_t channel);                                     // 2
ML_EXPORT const char* ML_PASCAL NEA(int16_t channel);                                // 3
ML_EXPORT double ML_PASCAL EAD(int16_t channel);                                     // 4
ML_EXPORT const char* ML_PASCAL NEAD(int16_t channel);                               // 5
ML_EXPORT int16_t ML_PASCAL SA(int16_t channel, int16_t value);                      // 6
ML_EXPORT const char* ML_PASCAL NSA(int16_t channel);                                // 7
ML_EXPORT double ML_PASCAL SAD(int16_t channel, double value);                       // 8
ML_EXPORT const char* ML_PASCAL NSAD(int16_t channel);                               // 9
ML_EXPORT int16_t ML_PASCAL EB(int16_t channel);                                     // 10
ML_EXPORT const char* ML_PASCAL NEB(int16_t channel);                                // 11
ML_EXPORT int16_t ML_PASCAL SB(int16_t channel, int16_t value);                      // 12
ML_EXPORT const char* ML_PASCAL NSB(int16_t channel);                                // 13
ML_EXPORT const char* ML_PASCAL DETAIL();                                            // 14
ML_EXPORT const char* ML_PASCAL TITRE();                                             // 15
// Takes the reading through EAD and returns the address of one cell shared by all channels, so
// copy the value before the next call.
ML_EXPORT double* ML_PASCAL PEAD(int16_t channel);                                   // 16
// Writes nothing to the meter: the cell, separate from PEAD's, receives SAD's -777 even when value
// is null.
ML_EXPORT double* ML_PASCAL PSAD(int16_t channel, const double* value);              // 17
// Ignores reason and returns 1 even when the chain is already empty.
ML_EXPORT int16_t ML_PASCAL WEP(int16_t reason);                                     // 18
}
