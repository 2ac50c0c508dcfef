#pragma once

#include <string>

namespace ml::host {

// The libraries speak Windows-1252; the terminal speaks UTF-8.
std::string AnsiToUtf8(const std::string& ansi);

} // namespace ml::host
