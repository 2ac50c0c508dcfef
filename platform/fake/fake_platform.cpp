/*
 * Answers the serial, clock and I/O port calls of the platform seam from one global state, gFake.
 * Input bytes carry the fake time at which they become readable, so time decides what a driver
 * sees: clock reads and waits move nowMicros forward, and reads, counts and opens compare the
 * queued bytes with it. A test prepares ports, faults and clocks, runs the driver, then looks at
 * the log and at the bytes kept per port.
 */
#include "platform/fake/fake_platform.h"

#include <cstring>

#include "platform/comm_mode.h"
#include "platform/day_clock.h"

namespace ml::fake {
namespace {

Platform gFake;

bool Recording() { return gFake.record; }

// Keeps one call as data. Callers test Recording() first, so that nothing
// is built while nobody records: the fuzz targets make millions of calls.
void Note(Call call) { gFake.log.push_back(std::move(call)); }

// The common gate for calls that take an id: an id outside 0 to 3 and a port that is not open both
// give nullptr, so the callers need one test for either.
Port* OpenPort(int16_t id) {
  if (id < 0 || id >= 4 || !gFake.ports[id].open) return nullptr;
  return &gFake.ports[id];
}

// Counts up to the first byte that is not due yet, as ReadComm would get them. With arrival times
// 0, 5000 and 1000 at time 2000 the answer is 1, because the third byte is stuck behind the
// second.
std::size_t Waiting(const Port& port) {
  std::size_t n = 0;
  for (const Incoming& in : port.input) {
    if (in.atMicros > gFake.nowMicros) break;
    ++n;
  }
  return n;
}

// Whether the next byte can be read now; unlike Waiting, without counting
// the rest, so that a drain a byte at a time stays linear.
bool Readable(const Port& port) {
  return !port.input.empty() && port.input.front().atMicros <= gFake.nowMicros;
}

char ParityLetter(platform::Parity parity) {
  switch (parity) {
  case platform::Parity::kNone: return 'N';
  case platform::Parity::kOdd: return 'O';
  case platform::Parity::kEven: return 'E';
  case platform::Parity::kMark: return 'M';
  case platform::Parity::kSpace: return 'S';
  }
  return '?';
}

const char* StopText(platform::StopBits stop) {
  switch (stop) {
  case platform::StopBits::kOne: return "1";
  case platform::StopBits::kOneAndHalf: return "1.5";
  case platform::StopBits::kTwo: return "2";
  }
  return "?";
}

// The settings parser on a text, remembering the last two texts and what
// they gave: the parse is a function of the text alone, and the TES2730
// libraries build the same two texts at every reading, which made the parse
// the costliest thing the fake did for them.
bool ParseRemembered(const char* settings, platform::DCB* dcb) {
  struct Parsed {
    char text[40] = {};
    bool ok = false;
    platform::DCB dcb;
  };
  // Two slots filled in turn. They outlive Reset, which is harmless because the result depends on
  // the text alone. An empty text marks a free slot, so an empty settings text is parsed anew each
  // time.
  static Parsed remembered[2];
  static int next = 0;
  // Null goes straight to the parser, which refuses it; strcmp and strlen below need a real text.
  if (settings == nullptr || dcb == nullptr) return platform::ParseCommMode(settings, dcb);
  for (const Parsed& p : remembered) {
    if (p.text[0] != '\0' && std::strcmp(p.text, settings) == 0) {
      if (p.ok) *dcb = p.dcb;
      return p.ok;
    }
  }
  Parsed& p = remembered[next];
  p.ok = platform::ParseCommMode(settings, &p.dcb);
  if (p.ok) *dcb = p.dcb;
  if (std::strlen(settings) < sizeof p.text) {
    std::strcpy(p.text, settings);
    next = 1 - next;
  } else {
    // A text of 40 characters or more does not fit with its terminator. The slot's result has
    // already been overwritten, so its old text must go too, or that text would later be answered
    // with this result.
    p.text[0] = '\0';
  }
  return p.ok;
}

// The byte is stored before onSend runs, so a callback that looks at the port's sent bytes finds
// this one among them.
void Send(int16_t id, Port& port, uint8_t byte, std::string& sink) {
  sink += static_cast<char>(byte);
  if (gFake.onSend != nullptr) gFake.onSend(id, byte);
  (void)port;
}

} // namespace

// Copies byte by byte into the storage already here, so assigning an empty queue to one with 256
// slots keeps the 256. Without the self test, clear would empty the source before the copy.
InputQueue& InputQueue::operator=(const InputQueue& other) {
  if (this == &other) return *this;
  clear();
  for (const Incoming& in : other) push_back(in);
  return *this;
}

// Doubles from 64, so that a request for 100 gives 128 and the size stays a power of two, as the
// masks need. The bytes are laid out from slot 0 in queue order, which is why head_ restarts
// there; At must read them before the swap, while head_ and the old size still belong together.
void InputQueue::reserve(std::size_t count) {
  if (count <= slots_.size()) return;
  std::size_t capacity = slots_.empty() ? 64 : slots_.size();
  while (capacity < count) capacity *= 2;
  std::vector<Incoming> grown(capacity);
  for (std::size_t i = 0; i < count_; ++i) grown[i] = At(i);
  slots_.swap(grown);
  head_ = 0;
}

void InputQueue::push_back(const Incoming& in) {
  // Also covers a queue without storage: 0 equals 0, and reserve makes the first 64 slots before
  // the mask is formed.
  if (count_ == slots_.size()) reserve(count_ + 1);
  slots_[(head_ + count_) & (slots_.size() - 1)] = in;
  ++count_;
}

// The queue must not be empty, or count_ would wrap below zero. Both callers test Readable first.
void InputQueue::pop_front() {
  head_ = (head_ + 1) & (slots_.size() - 1);
  --count_;
}

Platform& Fake() { return gFake; }

// A copy of a fresh fake keeps the storage the queues and logs already have:
// the fuzz targets reset for every input.
void Reset() {
  // This also turns recording back on and removes onSend, so a test that wants either otherwise
  // sets it again after a reset.
  static const Platform kFresh;
  gFake = kFresh;
}

// The port must be 0 to 3. All bytes of one call share an arrival time, and they join the end of
// the queue even when that time is earlier than that of bytes ahead of them.
void Feed(int port, std::string_view bytes, uint64_t delayMicros) {
  InputQueue& input = gFake.ports[port].input;
  input.reserve(input.size() + bytes.size());
  for (char c : bytes) input.push_back({gFake.nowMicros + delayMicros, static_cast<uint8_t>(c)});
}

// Works back to the time of day at fake time 0, so that adding the elapsed time gives the wanted
// one. At 5 s, asking for 00:00:01.00 gives 100 + 8640000 - 500 = 8639600, and 500 hundredths
// later that wraps to 100. The added day keeps the unsigned difference from going below zero.
void SetTimeOfDay(int hour, int minute, int second, int hundredths) {
  const uint64_t elapsed = gFake.nowMicros / 10000u;
  const uint64_t wanted = ((hour * 60u + minute) * 60u + second) * 100u + hundredths;
  gFake.dayBaseHundredths =
      static_cast<uint32_t>((wanted + 8640000u - elapsed % 8640000u) % 8640000u);
}

void StepWallClock(int64_t deltaMicros, uint64_t atMicros) {
  gFake.wallStepMicros = deltaMicros;
  gFake.wallStepAtMicros = atMicros;
}

platform::TimeOfDay WallTimeOfDay() {
  const int64_t step = gFake.nowMicros >= gFake.wallStepAtMicros ? gFake.wallStepMicros : 0;
  const int64_t day = static_cast<int64_t>(platform::kMicrosPerDay);
  // The remainder of a negative step is negative, so a day is added before the last remainder. One
  // second after midnight, a step of -2 s gives 23:59:59.
  const int64_t wall = (static_cast<int64_t>(platform::DayMicros(
                            uint64_t{gFake.dayBaseHundredths} * 10000u, gFake.nowMicros)) +
                        step % day + day) %
                       day;
  return platform::TimeOfDayAt(static_cast<uint64_t>(wall));
}

std::vector<Call> CallsOf(std::string_view function) {
  std::vector<Call> out;
  for (const Call& call : gFake.log) {
    if (call.function == function) out.push_back(call);
  }
  return out;
}

std::vector<Call> ActionLog() {
  std::vector<Call> out;
  for (const Call& call : gFake.log) {
    if (call.function != "GetCurrentTime" && call.function != "GetTimeOfDay" &&
        call.function != "WaitForInput") {
      out.push_back(call);
    }
  }
  return out;
}

void ClearCalls() { gFake.log.clear(); }

} // namespace ml::fake

namespace ml::platform {

using fake::gFake;

int16_t OpenComm(const char* deviceName, uint16_t inQueueSize, uint16_t outQueueSize) {
  int16_t result = kOpenBadName;
  const std::string_view name = deviceName == nullptr ? "" : deviceName;
  // Upper case is required here, unlike in the settings text: "com1" gets kOpenBadName.
  if (name.size() == 4 && name.starts_with("COM") && name[3] >= '1' && name[3] <= '4') {
    const int index = name[3] - '1';
    fake::Port& port = gFake.ports[index];
    if (!port.present) {
      result = kOpenNoDevice;
    } else if (port.busy || port.open) {
      result = kOpenInUse;
    } else {
      port.open = true;
      ++port.opens;
      // As the real backends: the port opens with an empty input queue.
      // What has arrived is dropped; what is still on the line (fed for a
      // later time) comes in as it would.
      while (fake::Readable(port)) port.input.pop_front();
      result = static_cast<int16_t>(index);
    }
  }
  if (fake::Recording()) {
    fake::Note({"OpenComm", {inQueueSize, outQueueSize}, std::string(name), result});
  }
  return result;
}

int16_t BuildCommDCB(const char* settings, DCB* dcb) {
  // A failed parse leaves *dcb untouched, whether the answer is remembered or new.
  const int16_t result = fake::ParseRemembered(settings, dcb) ? 0 : -1;
  if (fake::Recording()) {
    fake::Note({"BuildCommDCB", {}, settings == nullptr ? "" : settings, result});
  }
  return result;
}

int16_t SetCommState(const DCB* dcb) {
  fake::Port* port = dcb == nullptr ? nullptr : fake::OpenPort(dcb->id);
  int16_t result = port == nullptr ? kBadId : 0;
  // As the real backends: a DCB that names no rate or size changes nothing.
  if (port != nullptr && (dcb->baudRate == 0 || dcb->byteSize < 5 || dcb->byteSize > 8)) {
    result = kOpenFailed;
    // Dropping the pointer skips the change below but still lets the refused call reach the log.
    port = nullptr;
  }
  if (port != nullptr) {
    port->configured = true;
    port->state = *dcb;
  }
  if (dcb == nullptr) {
    if (fake::Recording()) {
      fake::Note({"SetCommState", {}, "", -1});
    }
  } else {
    if (fake::Recording()) {
      fake::Note({"SetCommState",
                  {dcb->id, dcb->baudRate, dcb->byteSize},
                  fake::ParityLetter(dcb->parity) + std::string(fake::StopText(dcb->stopBits)),
                  result});
    }
  }
  return result;
}

int16_t ReadComm(int16_t id, uint8_t* buffer, int16_t count) {
  fake::Port* port = fake::OpenPort(id);
  int16_t result = kBadId;
  // The fault is tested before the queue is touched, so bytes waiting behind a read error are
  // still there once the test clears it.
  if (port != nullptr && port->readError < 0) {
    result = port->readError;
  } else if (port != nullptr) {
    result = 0;
    while (result < count && fake::Readable(*port)) {
      buffer[result++] = port->input.front().byte;
      port->input.pop_front();
    }
  }
  if (fake::Recording()) {
    // A negative result is an error code and not a length, so the log then gets an empty text.
    const std::size_t n = result > 0 ? static_cast<std::size_t>(result) : 0;
    fake::Note(
        {"ReadComm", {id, count}, std::string(reinterpret_cast<const char*>(buffer), n), result});
  }
  return result;
}

int16_t WriteComm(int16_t id, const uint8_t* buffer, int16_t count) {
  fake::Port* port = fake::OpenPort(id);
  const int16_t result = port == nullptr ? kBadId : count;
  // Logged before the bytes go out, because onSend may itself make calls that are recorded; the
  // write then stands ahead of them.
  if (fake::Recording()) {
    fake::Note({"WriteComm",
                {id},
                std::string(reinterpret_cast<const char*>(buffer),
                            count < 0 ? 0 : static_cast<std::size_t>(count)),
                result});
  }
  if (port != nullptr) {
    for (int16_t i = 0; i < count; ++i) fake::Send(id, *port, buffer[i], port->written);
  }
  return result;
}

int16_t TransmitCommChar(int16_t id, char character) {
  fake::Port* port = fake::OpenPort(id);
  const int16_t result = port == nullptr ? kBadId : 0;
  if (fake::Recording()) {
    fake::Note({"TransmitCommChar", {id}, std::string(1, character), result});
  }
  if (port != nullptr) fake::Send(id, *port, static_cast<uint8_t>(character), port->transmitted);
  return result;
}

int16_t GetCommError(int16_t id, COMSTAT* stat) {
  fake::Port* port = fake::OpenPort(id);
  int16_t result = kCommErrorIo;
  COMSTAT counts;
  if (port != nullptr) {
    // Reading the error does not clear it: it is reported again until the test changes
    // pendingError.
    result = port->pendingError;
    counts.cbInQue = static_cast<uint16_t>(fake::Waiting(*port));
    counts.cbOutQue = port->outQueue;
  }
  if (stat != nullptr) *stat = counts;
  if (fake::Recording()) {
    fake::Note({"GetCommError", {id, counts.cbInQue, counts.cbOutQue}, "", result});
  }
  return result;
}

int16_t CloseComm(int16_t id) {
  fake::Port* port = fake::OpenPort(id);
  int16_t result = kBadId;
  if (port != nullptr) {
    result = port->closeResult;
    // Any other closeResult leaves the port open, so a driver can try again. Queued input survives
    // a close; the next OpenComm drops what is due by then.
    if (result == 0) {
      port->open = false;
      port->configured = false;
      ++port->closes;
    }
  }
  if (fake::Recording()) {
    fake::Note({"CloseComm", {id}, "", result});
  }
  return result;
}

void WaitForInput(int16_t id, uint32_t maxMilliseconds) {
  if (fake::Recording()) {
    fake::Note({"WaitForInput", {id, maxMilliseconds}, "", 0});
  }
  uint64_t until = gFake.nowMicros + uint64_t{maxMilliseconds} * 1000u;
  fake::Port* port = fake::OpenPort(id);
  // The wait ends at the earliest of its limit, the first queued byte and, for a short wait, the
  // next hundredth. From 12000 with a limit of 22000, a short wait stops at 20000, or at 15000 if
  // a byte is due then.
  if (port != nullptr && !port->input.empty() && port->input.front().atMicros < until) {
    until = port->input.front().atMicros;
  }
  if (maxMilliseconds <= platform::kHundredthMilliseconds) {
    // The fake time of day turns over at every whole 10 ms of fake time.
    const uint64_t nextHundredth = (gFake.nowMicros / 10000u + 1) * 10000u;
    if (nextHundredth < until) until = nextHundredth;
  }
  // A byte that is already due puts until at or before now; without this test the clock would run
  // backwards.
  if (until > gFake.nowMicros) gFake.nowMicros = until;
}

uint32_t GetCurrentTime() {
  // Time moves before the reading, so with a step above 0 a loop that polls the clock without
  // waiting still reaches its deadline.
  gFake.nowMicros += gFake.clockStepMicros;
  // The cast wraps at 32 bits, and tickBase lets a test place the wrap: a base of 0xFFFFFFFF reads
  // 0 after one millisecond.
  const uint32_t now = static_cast<uint32_t>(gFake.tickBase + gFake.nowMicros / 1000u);
  if (fake::Recording()) {
    fake::Note({"GetCurrentTime", {}, "", now});
  }
  return now;
}

TimeOfDay GetTimeOfDay() {
  gFake.nowMicros += gFake.clockStepMicros;
  // As the real backends do: the time of day at the start, moved on by the
  // time gone since, whatever the wall clock did meanwhile.
  const TimeOfDay t =
      TimeOfDayAt(DayMicros(uint64_t{gFake.dayBaseHundredths} * 10000u, gFake.nowMicros));
  if (fake::Recording()) {
    // The result is one number in hundredths: 01:02:03.04 is logged as 372304.
    fake::Note(
        {"GetTimeOfDay", {}, "", ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths});
  }
  return t;
}

uint8_t InPortByte(uint16_t address) {
  // An address other than the two registers reads as 0xFF; those two give back what OutPortByte
  // last stored, or 0 after a reset.
  uint8_t value = 0xFF;
  if (address == 0x3FC) value = gFake.modemControl[0];
  if (address == 0x2FC) value = gFake.modemControl[1];
  if (fake::Recording()) {
    fake::Note({"InPortByte", {address}, "", value});
  }
  return value;
}

void OutPortByte(uint16_t address, uint8_t value) {
  if (address == 0x3FC) gFake.modemControl[0] = value;
  if (address == 0x2FC) gFake.modemControl[1] = value;
  if (fake::Recording()) {
    fake::Note({"OutPortByte", {address, value}, "", 0});
  }
}

} // namespace ml::platform
