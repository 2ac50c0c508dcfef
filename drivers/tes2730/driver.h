// The TES2730 driver as the library binding sees it (interface/binding.h).
#pragma once

#include "drivers/tes2730/report.h"

namespace ml {
namespace driver = tes2730;
} // namespace ml

namespace ml::tes2730 {

// Defined by the deliverable (vireo1, vireo2).
extern const Build kBuild;

} // namespace ml::tes2730
