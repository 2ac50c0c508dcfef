/*
 * Lists the serial ports under /dev, each with the COM numbers whose device it is and whether a
 * UART is behind it, without opening any of them. Numbered nodes come first in natural order, then
 * the links in /dev/serial/by-id with their targets, so one device can appear twice. Links are
 * resolved before paths are compared.
 */
#include "host/acquire/ports.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/core.h>

#include "host/acquire/session.h"
#include "host/errors.h"

namespace ml::host {
namespace {

namespace fs = std::filesystem;

// ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
  // "ttyS10" splits into ("ttyS", 10) and "ttyUSB0" into ("ttyUSB", 0); pairs compare by prefix
  // first, then by number.
  const auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
    const long number = digits < s.size() ? std::stol(s.substr(digits)) : -1;
    return std::pair(s.substr(0, digits), number);
  };
  return split(a) < split(b);
}

// An absent device still gets a path to compare, since weakly_canonical accepts parts that do not
// exist.
fs::path Canonical(const std::string& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  return error ? fs::path(path) : canonical;
}

// A /dev/ttyS* is only a name until a UART answers behind it; the kernel
// tells which in sysfs, without opening the port.
bool HasUart(const fs::path& device) {
  std::ifstream type("/sys/class/tty/" + device.filename().string() + "/type");
  int value = -1;
  // Only a type read as 0 means no UART; a missing or unreadable file counts as having one.
  return !(type >> value) || value != 0;
}

} // namespace

std::vector<SerialDevice> ListSerialDevices() {
  std::vector<fs::path> coms;
  for (int com = 1; com <= kComPorts; ++com) coms.push_back(Canonical(ComDevice(com)));
  std::vector<SerialDevice> devices;
  const auto add = [&](const fs::path& path, std::string target) {
    SerialDevice d{path.string(), std::move(target), {}, true};
    const fs::path real = Canonical(d.path);
    for (int com = 1; com <= kComPorts; ++com) {
      if (coms[com - 1] == real) d.coms.push_back(com);
    }
    if (path.filename().string().starts_with("ttyS")) d.hasUart = HasUart(path);
    devices.push_back(std::move(d));
  };
  // With an error code, a directory that cannot be opened gives no entries instead of an
  // exception.
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
      const std::string p = prefix;
      // The size test keeps out a bare "ttyS", because all_of is true for an empty range.
      if (name.size() > p.size() && name.starts_with(p) &&
          std::all_of(name.begin() + static_cast<long>(p.size()), name.end(),
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        names.push_back(name);
      }
    }
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  for (const std::string& name : names) add(fs::path("/dev") / name, "");
  std::vector<fs::path> byId;
  for (const auto& entry : fs::directory_iterator("/dev/serial/by-id", error))
    byId.push_back(entry.path());
  std::sort(byId.begin(), byId.end());
  for (const fs::path& link : byId) add(link, Canonical(link.string()).string());
  return devices;
}

} // namespace ml::host
