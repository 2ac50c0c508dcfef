// The serial devices present and the COM port each one is to the libraries.
#pragma once

#include <string>
#include <vector>

namespace ml::host {

// COM1 to COM4: the ports a library may be built for, and more.
constexpr int kComPorts = 4;

struct SerialDevice {
  std::string path;   // /dev/ttyUSB0, or a /dev/serial/by-id name
  std::string target; // what a by-id name points at; empty otherwise
  std::vector<int> coms;
  bool hasUart = true; // false: a /dev/ttyS* with no hardware behind it
};

std::vector<SerialDevice> ListSerialDevices();

} // namespace ml::host
