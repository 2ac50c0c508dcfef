/*
 * Clears path before checking the number, so a refused one leaves no stale text; an overlong
 * device name is cut to fit.
 */
#include "platform/com_devices.h"

#include <cstdio>
#include <cstdlib>

namespace ml::platform {

bool ComDevicePath(int com, char* path, std::size_t size) {
  if (size == 0) return false;
  path[0] = '\0';
  if (com < 1 || com > 9) return false;
  // 15 bytes: 13 for the prefix, one digit and the zero.
  char variable[sizeof kComVariablePrefix + 1];
  std::snprintf(variable, sizeof variable, "%s%d", kComVariablePrefix, com);
  const char* configured = std::getenv(variable);
  if (configured != nullptr && configured[0] != '\0') {
    std::snprintf(path, size, "%s", configured);
    return true;
  }
  std::snprintf(path, size, "/dev/ttyS%d", com - 1);
  return false;
}

} // namespace ml::platform
