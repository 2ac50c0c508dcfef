// A driver library as a card host sees it: loaded by file, its functions
// bound through the function directory after checking every signature text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/measurement.h"
#include "interface/abi.h"
#include "meters/meters.h"

namespace ml::host {

struct Functions {
  int32_t(ML_PASCAL* EA)(int16_t);
  const char*(ML_PASCAL* NEA)(int16_t);
  double(ML_PASCAL* EAD)(int16_t);
  const char*(ML_PASCAL* NEAD)(int16_t);
  int16_t(ML_PASCAL* SA)(int16_t, int16_t);
  const char*(ML_PASCAL* NSA)(int16_t);
  double(ML_PASCAL* SAD)(int16_t, double);
  const char*(ML_PASCAL* NSAD)(int16_t);
  int16_t(ML_PASCAL* EB)(int16_t);
  const char*(ML_PASCAL* NEB)(int16_t);
  int16_t(ML_PASCAL* SB)(int16_t, int16_t);
  const char*(ML_PASCAL* NSB)(int16_t);
  const char*(ML_PASCAL* Detail)();
  const char*(ML_PASCAL* Titre)();
};

// One directory entry as the library filled it, against what a host expects.
struct EntryCheck {
  int number;            // 1 to 15
  const char* function;  // the export it stands for: "EA" ... "TITRE"; "" for entry 15
  const char* expected;  // the signature text a host expects; "" for entry 15
  std::string signature; // what the library's entry says
  bool signaturePresent; // false: a null text pointer
  bool functionPresent;  // false: a null function pointer
  bool ok;
};

// How many libraries may be loaded with a variable pinned (Library::Pin) at
// one time: every meter of a run is one.
constexpr int kMaxPinned = 64;

class Library {
public:
  enum class Failure { kNone, kLoad, kNoDirectory, kMismatch };

  // Loads the library; on failure error() says why and functions() is unset.
  // A file that this process holds loaded already is loaded again from a
  // private copy in memory, so that each Library is an instance of its own:
  // its own state, its own port. The copy has no name in any folder and
  // goes with the process however it ends.
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool ok() const { return failure_ == Failure::kNone; }
  Failure failure() const { return failure_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  const Functions& functions() const { return functions_; }
  // The 15 entries as read, when the library has a directory.
  const std::vector<EntryCheck>& directory() const { return directory_; }
  // Whether this instance was loaded from a private copy of the file.
  bool copy() const { return copy_ >= 0; }

  // From now on the library's own getenv(variable) gives value, whatever
  // the process environment holds, while every other name it asks for is
  // answered as before. Several instances of one file then each keep the
  // device they were loaded with, even those that open their port anew at
  // every reading, and reading it takes no lock on the environment. False
  // with why() set when it cannot be done (too many pinned at once, or a
  // binding this loader does not know). A library that never calls getenv
  // needs nothing and is pinned at once.
  bool Pin(const std::string& variable, const std::string& value);
  bool pinned() const { return pinned_; }

private:
  void Check(const void* entries);
  void Bind(const void* entries);

  std::string path_;
  void* handle_ = nullptr;
  int copy_ = -1; // the descriptor of the private copy, kept while it is loaded
  int pinSlot_ = -1;
  bool pinned_ = false;
  Functions functions_{};
  std::vector<EntryCheck> directory_;
  Failure failure_ = Failure::kNone;
  std::string error_;
};

} // namespace ml::host
