// `meterlink read`: one reading of its channels as a table or as JSON.
#pragma once

#include <string>
#include <vector>

#include "host/acquire/session.h"

namespace ml::host {

// One reading of each library, all at the same time: a block each, or one
// JSON object (an array of them for several libraries).
int RunRead(const std::vector<Session*>& sessions, const std::vector<std::string>& channels,
            bool json, bool raw);

} // namespace ml::host
