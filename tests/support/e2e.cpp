/*
 * Locates built libraries under ML_LIBRARY_DIR and redirects their COM ports through this
 * process's environment.
 */
#include "tests/support/e2e.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ml::test {

std::string LibraryPath(const std::string& name) {
  return std::string(ML_LIBRARY_DIR) + "/" + name + ".so";
}

void MapPort(int comPort, const std::string& device) {
  const std::string variable = "METERLINK_COM" + std::to_string(comPort);
  setenv(variable.c_str(), device.c_str(), 1);
}

std::unique_ptr<host::Library> Load(const std::string& name) {
  auto library = std::make_unique<host::Library>(LibraryPath(name));
  // Records a failure without stopping, so callers get a non-null object and must still check
  // ok().
  EXPECT_TRUE(library->ok()) << library->error();
  return library;
}

} // namespace ml::test
