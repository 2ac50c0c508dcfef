// `meterlink ports`: the serial devices and their COM ports.
#pragma once

namespace ml::host {

int RunPorts(bool all);

} // namespace ml::host
