// Reads the module that the 16-bit link leaves in a 32-bit ELF file: the
// code in .text, the data in .data, and three tables that the entry stubs
// assemble beside them:
//   .ne_exports  per export: ordinal (word), code offset (word), resident
//                flag (byte), name (zero-terminated); ordinal 0 is the
//                entry point and has no name
//   .ne_fixups   per site: segment (word, 1 code, 2 data), site offset
//                (word), address type (byte), target type (byte), target1
//                and target2 (words), as in the module's relocations
//   .ne_modules  the imported module names, zero-terminated, in order
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win16/ne/ne_image.h"

namespace ml::ne {

// Fills everything but the two names. Throws std::runtime_error for a file
// that is not such an ELF file or whose tables do not read.
Module ReadElfModule(const std::vector<uint8_t>& file);

} // namespace ml::ne
