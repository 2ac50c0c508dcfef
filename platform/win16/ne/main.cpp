// The build's NE writer: turns the linked 16-bit ELF file into a Windows 3.x
// module.
//   ne_writer --module NAME --description TEXT INPUT.elf OUTPUT.dll
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/win16/ne/elf_module.h"
#include "platform/win16/ne/ne_image.h"

// Returns 0 on success, 1 when reading, converting or writing fails, and 2 for an incomplete or
// overlong command line. Options and the two paths may be mixed, but the first path is the input.
int main(int argc, char** argv) {
  std::string module;
  std::string description;
  std::string input;
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--module" && i + 1 < argc) {
      module = argv[++i];
    } else if (arg == "--description" && i + 1 < argc) {
      description = argv[++i];
    } else if (input.empty()) {
      input = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      // A third path empties input, so that the check below prints the usage.
      input.clear();
      break;
    }
  }
  if (module.empty() || description.empty() || input.empty() || output.empty()) {
    std::fprintf(stderr,
                 "usage: ne_writer --module NAME --description TEXT INPUT.elf OUTPUT.dll\n");
    return 2;
  }
  try {
    std::ifstream in(input, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + input);
    const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    ml::ne::Module m = ml::ne::ReadElfModule(elf);
    m.name = module;
    m.description = description;
    // The image is complete in memory before the output is opened and truncated, so a rejected
    // module leaves an existing file as it was.
    const std::vector<uint8_t> image = ml::ne::WriteModule(m);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // A failed open also leaves the stream in its failed state, so this check covers that too.
    if (!out) throw std::runtime_error("cannot write " + output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ne_writer: %s: %s\n", input.c_str(), e.what());
    return 1;
  }
  return 0;
}
