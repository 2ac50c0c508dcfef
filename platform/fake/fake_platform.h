// Recording fake of the platform seam, for unit tests and fuzz targets.
// Every call is logged as data, time is a fake clock that moves only
// when the code under test reads it or waits, and each port can be given
// input on a schedule and made to fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ml::fake {

struct Incoming {
  uint64_t atMicros; // fake time from which the byte can be read
  uint8_t byte;
};

// The bytes queued on a port, oldest first: a ring that doubles when full and
// keeps its storage when emptied or assigned, so that bytes passing through
// allocate nothing once it has grown (the fuzz targets pass millions).
class InputQueue {
public:
  class Iterator {
  public:
    Iterator(const InputQueue* queue, std::size_t index) : queue_(queue), index_(index) {}
    const Incoming& operator*() const { return queue_->At(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

  private:
    const InputQueue* queue_;
    std::size_t index_;
  };

  InputQueue() = default;
  InputQueue(const InputQueue& other) { *this = other; }
  InputQueue& operator=(const InputQueue& other);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Incoming& front() const { return At(0); }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, count_}; }
  void reserve(std::size_t count);
  void push_back(const Incoming& in);
  void pop_front();
  void clear() { head_ = count_ = 0; }

private:
  // The capacity is a power of two, so a position wraps with a mask.
  const Incoming& At(std::size_t index) const {
    return slots_[(head_ + index) & (slots_.size() - 1)];
  }

  std::vector<Incoming> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

struct Port {
  // Faults: what OpenComm meets when it tries this port.
  bool present = true;
  bool busy = false;
  int16_t closeResult = 0;  // what CloseComm answers (the port closes only on 0)
  int16_t pendingError = 0; // returned by GetCommError while set
  int16_t readError = 0;    // when negative, every ReadComm returns it
  uint16_t outQueue = 0;    // cbOutQue reported by GetCommError

  bool open = false;
  int opens = 0;
  int closes = 0;
  InputQueue input;
  std::string written;     // bytes given to WriteComm
  std::string transmitted; // bytes given to TransmitCommChar
  bool configured = false;
  platform::DCB state; // last DCB that SetCommState applied
};

// One call as data: the function, its number arguments, its text argument
// or the bytes it moved, and its result. Per function:
//   OpenComm          args: in and out queue sizes   text: the device name
//   BuildCommDCB      text: the settings text
//   SetCommState      args: id, rate, data bits      text: parity letter, stop bits ("N1")
//   ReadComm          args: id, count                text: the bytes read
//   WriteComm         args: id                       text: the bytes given
//   TransmitCommChar  args: id                       text: the character
//   GetCommError      args: id, cbInQue, cbOutQue
//   CloseComm         args: id
//   WaitForInput      args: id, milliseconds
//   GetCurrentTime    result: the counter
//   GetTimeOfDay      result: hundredths since midnight
//   InPortByte        args: address              result: the value
//   OutPortByte       args: address, value
struct Call {
  std::string function;
  std::vector<int64_t> args;
  std::string text;
  int64_t result = 0;
  bool operator==(const Call&) const = default;
};

struct Platform {
  // Every call, while record is set.
  std::vector<Call> log;
  bool record = true;
  Port ports[4];

  uint64_t nowMicros = 0;
  uint32_t tickBase = 0;           // GetCurrentTime at nowMicros 0
  uint32_t dayBaseHundredths = 0;  // GetTimeOfDay at nowMicros 0
  uint32_t clockStepMicros = 1000; // every clock read moves time on this much
  // A step of the system's wall clock (summer time, an NTP step) from a fake
  // time on. The time of day that GetTimeOfDay gives never follows it.
  int64_t wallStepMicros = 0;
  uint64_t wallStepAtMicros = 0;

  uint8_t modemControl[2] = {0, 0}; // 0x3FC, 0x2FC
  // Called with each byte written or transmitted, so that a test can play
  // the meter's side of an exchange.
  void (*onSend)(int16_t id, uint8_t byte) = nullptr;
};

// The one fake instance behind the seam.
Platform& Fake();
// Back to a fresh fake: no calls, closed ports, time 0.
void Reset();

// Queues bytes on a port (0 is COM1), readable delayMicros after now.
void Feed(int port, std::string_view bytes, uint64_t delayMicros = 0);
// Sets the fake time of day; the millisecond counter is left alone.
void SetTimeOfDay(int hour, int minute, int second, int hundredths);
// Steps the wall clock by deltaMicros from fake time atMicros on.
void StepWallClock(int64_t deltaMicros, uint64_t atMicros);
// The wall clock's time of day now, steps included.
platform::TimeOfDay WallTimeOfDay();

// The recorded calls of one function, in order; the recorded calls without
// the clock reads and waits: what a driver did.
std::vector<Call> CallsOf(std::string_view function);
std::vector<Call> ActionLog();
// Forgets every recorded call.
void ClearCalls();

} // namespace ml::fake
