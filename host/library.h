// A driver library as a card host sees it: loaded by file, its functions
// bound through the function directory after checking every signature text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "interface/abi.h"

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

// What the library name says about it: "tansy1" is the Metex M-3850 on COM1.
struct LibraryInfo {
  std::string name;   // "tansy1"
  std::string meter;  // simulator name: "m3850", "my77", "tes2730"
  int comPort;        // 1 or 2
};
std::optional<LibraryInfo> IdentifyLibrary(const std::string& nameOrPath);

class Library {
public:
  // Loads the library; on failure error() says why and functions() is unset.
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const Functions& functions() const { return functions_; }

private:
  void* handle_ = nullptr;
  Functions functions_{};
  std::string error_;
};

} // namespace ml::host
