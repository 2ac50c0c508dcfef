// The process environment, from which the libraries read their COM mapping
// as they load (later reads of it are pinned to each library's own device,
// Library::Pin). glibc's getenv does not stand a setenv or unsetenv on
// another thread: every access of the command, and every call into a
// library or into the C library that reads the environment, takes this one
// lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace ml::host::environment {

// Held across a call that reads the environment: loading a library, a
// reading of one that opens its port at each reading, the local time. The
// holder may call Get and Set.
std::unique_lock<std::recursive_mutex> Lock();

std::optional<std::string> Get(const std::string& name);
// Sets the variable, or removes it for an unset value.
void Set(const std::string& name, const std::optional<std::string>& value);

} // namespace ml::host::environment
