// A library read on a thread of its own. Every call of the library runs on
// that thread, so its calls never overlap, while several libraries read at
// the same time and a silent meter holds up no other.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/acquire/channels.h"
#include "host/acquire/device.h"
#include "host/acquire/session.h"

namespace ml::host {

// Which channels to read, as --channel gave them.
struct ChannelChoice {
  std::vector<std::string> wanted; // empty: the double channels; "all": every channel
  double namesEvery = 0;           // seconds between the names that cost an exchange
  bool once = false;               // a single reading (read): nothing to wait for after it
  // False when only the measurement is shown: with no channel wanted, only
  // EAD0 is then read.
  bool cards = true;
};

class LibraryWorker {
public:
  using Clock = std::chrono::steady_clock;

  // label: how messages name the library ("the library" when it is alone).
  LibraryWorker(Session& session, ChannelChoice choice, std::string label);
  ~LibraryWorker();
  LibraryWorker(const LibraryWorker&) = delete;
  LibraryWorker& operator=(const LibraryWorker&) = delete;

  // Finds the channels and checks the choice against them; the future
  // throws HostError for a channel the library does not offer.
  std::future<void> Prepare();
  // One reading of the chosen channels; readings() holds it once the
  // future is ready.
  std::future<void> Read();
  const std::vector<Reading>& readings() const { return readings_; }
  // The meter's measurement, made of EAD0 (read for it also when not chosen).
  const Measurement& measurement() const { return measurement_; }

  const Session& session() const { return session_; }
  // Set once Prepare is done.
  const std::vector<Channel>& channels() const { return channels_; }
  // Whether any reading so far was the meter's answer.
  bool answered() const { return answered_; }
  long long taken() const { return taken_; }
  // "sorel2 cannot read nF; sorel1 can" once a reading was of a unit this
  // library's build gives no number for; empty otherwise.
  const std::string& unreadable() const { return unreadable_; }
  // Whether the device is away (or back but not usable) at the last reading.
  bool gone() const { return state_ != LineState::kPresent; }
  // The longest a reading took.
  double slowestSeconds() const { return slowest_; }

private:
  std::future<void> Post(std::function<void()> job);
  void Run();
  // Finds the channels, chooses those wanted and makes the reader of them.
  void FindChannels();
  // The forms whose channels are looked for: the double ones by default.
  std::vector<Form> FormsWanted() const;
  // The channels of those offered that --channel chose; throws HostError
  // naming one not offered.
  std::vector<Named> Chosen(const Functions& f, const std::vector<Named>& offered) const;
  // The reader of the chosen channels, with EAD0 for the measurement.
  void StartReader(const Functions& f, std::vector<Named> named);
  // One reading, as the device's state allows.
  void TakeReading();
  std::vector<Reading> ReadChannels();
  bool Answered(const std::vector<Reading>& readings) const;
  // The device is there again after it went: the library loaded anew when
  // it held the old line. False, and said once, while it cannot be used.
  bool ComeBack();
  // After a reading of a library that opens its port for each: throws when
  // another program took the port, says once when there was no descriptor
  // left to open it with.
  void CheckHeld();
  void Reload();
  // Marks this reading 'no device', saying once that the device went.
  void MarkGone();
  void MarkNoDevice();

  Session& session_;
  ChannelChoice choice_;
  std::string label_;
  const meters::Meter& meter_; // its facts, or what is assumed of an unknown library
  ValueRules rules_;
  DeviceWatch watch_;
  // The device behind the library's port, as the readings found it: there;
  // gone (unplugged, hung up); back but not usable yet (held by another
  // program, say), tried again at each reading.
  enum class LineState { kPresent, kGone, kHeld };
  LineState state_ = LineState::kPresent;
  std::vector<Channel> channels_;
  std::optional<ChannelReader> reader_;
  std::vector<Reading> readings_;
  bool measureHidden_ = false; // EAD0 is read for the measurement alone
  std::string measureName_;    // the MY77's NEA0, read with the values
  Measurement measurement_;
  bool answered_ = false;
  bool starved_ = false; // the port could not be opened for want of a descriptor
  long long taken_ = 0;
  std::string unreadable_;
  double slowest_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::packaged_task<void()> job_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The chosen channels, checked against what the library offers now; empty
// for every channel. Throws HostError naming a channel that is not there.
// label names the library in the message.
std::vector<Channel> ChooseChannels(const std::vector<std::string>& wanted,
                                    const std::vector<Named>& offered,
                                    const std::string& label = "the library");

using Workers = std::vector<std::unique_ptr<LibraryWorker>>;

// One worker per session; messages name its library, or say "the library"
// when it is alone.
Workers StartWorkers(const std::vector<Session*>& sessions, const ChannelChoice& choice);

// Calls Prepare or Read of every worker, so that the libraries work at the
// same time, and waits for all, calling redraw meanwhile; the first failure
// is thrown once all are done, so that no call is left running.
void OnAll(
    Workers& workers, std::future<void> (LibraryWorker::*call)(),
    const std::function<void()>& redraw = [] {});

// Says on standard error, one line each, which meters never answered, and
// which showed a unit their library's build gives no number for.
void ReportNeverAnswered(const Workers& workers);

} // namespace ml::host
