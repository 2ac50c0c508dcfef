// Kept apart so that a library whose meter only talks (the MY77) carries no
// way to send.
#include <cstring>

#include "platform/platform.h"
#include "serial/link.h"

namespace ml::serial {

int16_t SerialWrite(const SerialLink& link, int16_t /*selector*/, const char* text) {
  const std::size_t length = std::strlen(text);
  return platform::WriteComm(link.handle, reinterpret_cast<const uint8_t*>(text),
                             static_cast<int16_t>(length > 0x7FFF ? 0x7FFF : length));
}

} // namespace ml::serial
