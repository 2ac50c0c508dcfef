// Helpers for end-to-end tests: a built library loaded as a host loads it,
// with its COM port pointed at a simulator's pseudo-terminal.
#pragma once

#include <memory>
#include <string>

#include "host/acquire/library.h"
#include "sim/simulator.h"

namespace ml::test {

// The path of a built library, e.g. LibraryPath("tansy1").
std::string LibraryPath(const std::string& name);

// Points COMn of libraries loaded from now on at a device.
void MapPort(int comPort, const std::string& device);

// Loads a library; fails the test when it does not bind.
std::unique_ptr<host::Library> Load(const std::string& name);

} // namespace ml::test
