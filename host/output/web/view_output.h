// The web view as an output of a run: the meters once the channels are
// found, then each row, handed to the view that the server reads.
#pragma once

#include <memory>

#include "host/output/output.h"

namespace ml::host::web {

class View;

std::unique_ptr<Output> ViewOutput(View& view);

} // namespace ml::host::web
