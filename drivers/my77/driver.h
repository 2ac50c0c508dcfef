// The MY77 driver as the library binding sees it (interface/binding.h).
#pragma once

#include "drivers/my77/my77.h"

namespace ml {
namespace driver = my77;
} // namespace ml

namespace ml::my77 {

// Defined by the deliverable (sorel1, sorel2).
extern const Build kBuild;

} // namespace ml::my77
