// The page's own files, built into the command.
#pragma once

#include <string_view>
#include <vector>

namespace ml::host::web {

struct PageFile {
  std::string_view path; // "/app.js"
  std::string_view text;
};

const std::vector<PageFile>& PageFiles();

} // namespace ml::host::web
