// `meterlink info`: what a library is, and the channels its meter offers.
#pragma once

#include "host/acquire/session.h"

namespace ml::host {

int RunInfo(Session& session, bool raw);

} // namespace ml::host
