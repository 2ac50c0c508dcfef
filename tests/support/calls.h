// The recording fake's calls as data, for the tests to compare with: one
// constructor per platform function, with the fields fake::Call gives it,
// and how gtest prints a call.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "platform/fake/fake_platform.h"

namespace ml::fake {

inline void PrintTo(const Call& call, std::ostream* out) {
  *out << call.function << '(';
  for (std::size_t i = 0; i < call.args.size(); ++i) *out << (i > 0 ? "," : "") << call.args[i];
  *out << ") \"";
  for (unsigned char c : call.text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      *out << c;
    } else {
      const char* digits = "0123456789ABCDEF";
      *out << "\\x" << digits[c >> 4] << digits[c & 15];
    }
  }
  *out << "\" = " << call.result;
}

} // namespace ml::fake

namespace ml::call {

inline fake::Call OpenComm(const char* name, int64_t in, int64_t out, int64_t result) {
  return {"OpenComm", {in, out}, name, result};
}
inline fake::Call BuildCommDCB(const char* settings, int64_t result = 0) {
  return {"BuildCommDCB", {}, settings, result};
}
// parityAndStop: the parity letter and the stop bits, "N1", "N2", "E1.5".
inline fake::Call SetCommState(int64_t id, int64_t baud, int64_t dataBits,
                               const char* parityAndStop, int64_t result = 0) {
  return {"SetCommState", {id, baud, dataBits}, parityAndStop, result};
}
inline fake::Call ReadComm(int64_t id, int64_t count, int64_t result, std::string bytes = "") {
  return {"ReadComm", {id, count}, std::move(bytes), result};
}
inline fake::Call WriteComm(int64_t id, std::string bytes, int64_t result) {
  return {"WriteComm", {id}, std::move(bytes), result};
}
inline fake::Call TransmitCommChar(int64_t id, char character, int64_t result = 0) {
  return {"TransmitCommChar", {id}, std::string(1, character), result};
}
inline fake::Call GetCommError(int64_t id, int64_t inQueue, int64_t outQueue, int64_t result = 0) {
  return {"GetCommError", {id, inQueue, outQueue}, "", result};
}
inline fake::Call CloseComm(int64_t id, int64_t result = 0) {
  return {"CloseComm", {id}, "", result};
}
inline fake::Call WaitForInput(int64_t id, int64_t milliseconds) {
  return {"WaitForInput", {id, milliseconds}, "", 0};
}
inline fake::Call InPortByte(int64_t address, int64_t value) {
  return {"InPortByte", {address}, "", value};
}
inline fake::Call OutPortByte(int64_t address, int64_t value) {
  return {"OutPortByte", {address, value}, "", 0};
}

} // namespace ml::call
