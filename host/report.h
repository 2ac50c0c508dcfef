// `meterlink info` and `meterlink read`: what a library is, and one reading
// of its channels as a table or as JSON.
#pragma once

#include <string>
#include <vector>

#include "host/session.h"

namespace ml::host {

int RunInfo(Session& session, bool raw);

int RunRead(Session& session, const std::vector<std::string>& channels, bool json, bool raw);

} // namespace ml::host
