// The Metex M-3850 driver as the library binding sees it (interface/binding.h).
#pragma once

#include "drivers/m3850/m3850.h"

namespace ml {
namespace driver = m3850;
} // namespace ml

namespace ml::m3850 {

// Defined by the deliverable (tansy1, tansy2).
extern const Build kBuild;

} // namespace ml::m3850
