// The exports shared by every driver library. Outputs and binary channels do
// not exist on a multimeter: they answer the not-available value or a name.
#include "interface/exports.h"

#include "interface/library.h"

using ml::kNotAvailable;
using ml::kNotAvailableDouble;

namespace {

const char kEmptyName[] = "";

} // namespace

extern "C" {

const ml::DirectoryEntry* ML_PASCAL DLLFUNCTIONDIRECTORY(int16_t /*ignored*/) {
  static const ml::AnyFunction kFunctions[ml::kSignatureCount] = {
      reinterpret_cast<ml::AnyFunction>(&EA),     reinterpret_cast<ml::AnyFunction>(&NEA),
      reinterpret_cast<ml::AnyFunction>(&EAD),    reinterpret_cast<ml::AnyFunction>(&NEAD),
      reinterpret_cast<ml::AnyFunction>(&SA),     reinterpret_cast<ml::AnyFunction>(&NSA),
      reinterpret_cast<ml::AnyFunction>(&SAD),    reinterpret_cast<ml::AnyFunction>(&NSAD),
      reinterpret_cast<ml::AnyFunction>(&EB),     reinterpret_cast<ml::AnyFunction>(&NEB),
      reinterpret_cast<ml::AnyFunction>(&SB),     reinterpret_cast<ml::AnyFunction>(&NSB),
      reinterpret_cast<ml::AnyFunction>(&DETAIL), reinterpret_cast<ml::AnyFunction>(&TITRE),
  };
  return ml::FillDirectory(ml::library::Interface(), ml::library::kTexts, kFunctions);
}

int32_t ML_PASCAL EA(int16_t channel) { return ml::library::ReadEA(channel); }
const char* ML_PASCAL NEA(int16_t channel) { return ml::library::NameEA(channel); }
double ML_PASCAL EAD(int16_t channel) { return ml::library::ReadEAD(channel); }
const char* ML_PASCAL NEAD(int16_t channel) { return ml::library::NameEAD(channel); }

int16_t ML_PASCAL SA(int16_t /*channel*/, int16_t /*value*/) { return kNotAvailable; }
const char* ML_PASCAL NSA(int16_t /*channel*/) { return kEmptyName; }
double ML_PASCAL SAD(int16_t /*channel*/, double /*value*/) { return kNotAvailableDouble; }
const char* ML_PASCAL NSAD(int16_t /*channel*/) { return kEmptyName; }
int16_t ML_PASCAL EB(int16_t /*channel*/) { return kNotAvailable; }
const char* ML_PASCAL NEB(int16_t /*channel*/) { return ml::library::kTexts.nebName; }
int16_t ML_PASCAL SB(int16_t /*channel*/, int16_t /*value*/) { return kNotAvailable; }
const char* ML_PASCAL NSB(int16_t /*channel*/) { return kEmptyName; }
const char* ML_PASCAL DETAIL() { return ml::library::kTexts.detail; }
const char* ML_PASCAL TITRE() { return ml::library::kTexts.titre; }

double* ML_PASCAL PEAD(int16_t channel) {
  ml::InterfaceState& state = ml::library::Interface();
  state.peadCell = EAD(channel);
  return &state.peadCell;
}

double* ML_PASCAL PSAD(int16_t channel, const double* value) {
  ml::InterfaceState& state = ml::library::Interface();
  // A null pointer has no value to read; the answer is the same either way.
  state.psadCell = SAD(channel, value == nullptr ? 0.0 : *value);
  return &state.psadCell;
}

int16_t ML_PASCAL WEP(int16_t /*reason*/) {
  ml::RunExitChain(ml::library::Exits());
  return 1;
}

} // extern "C"
