// `meterlink read`: one reading of its channels as a table or as JSON.
#pragma once

#include <string>
#include <vector>

#include <optional>
#include "host/acquire/session.h"
#include "host/output/mqtt/settings.h"

namespace ml::host {

// One reading of each library, all at the same time: a block each, or one
// JSON object (an array of them for several libraries); with `mqtt` also
// published to the broker.
int RunRead(const std::vector<Session*>& sessions, const std::vector<std::string>& channels,
            bool json, bool raw, const std::optional<mqtt::MqttSettings>& mqtt = std::nullopt);

} // namespace ml::host
