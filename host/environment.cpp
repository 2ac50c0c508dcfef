/*
 * Puts access to the process environment under one recursive lock, which Get and Set take
 * themselves even when their caller already holds it.
 */
#include "host/environment.h"

#include <cstdlib>

namespace ml::host::environment {
namespace {

std::recursive_mutex gMutex;

} // namespace

std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(gMutex); }

std::optional<std::string> Get(const std::string& name) {
  const auto lock = Lock();
  const char* value = std::getenv(name.c_str());
  // Copied while the lock is held, since a later setenv may invalidate the pointer.
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Set(const std::string& name, const std::optional<std::string>& value) {
  const auto lock = Lock();
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

} // namespace ml::host::environment
