// Server-Sent Events to many clients without ever holding up the reading:
// each client has a queue of its own, bounded, and a client whose queue is
// full is dropped rather than waited for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ml::host::web {

class Subscriber {
public:
  explicit Subscriber(std::size_t limitBytes) : limitBytes_(limitBytes) {}

  // The events that wait, in order and in one text, waiting up to `wait`
  // for one. False with an empty text
  // when nothing came in time; false with dropped() or closed() when the
  // client is to be let go.
  bool Next(std::string& event, std::chrono::milliseconds wait);
  // Adds an event; a queue over its limit is emptied and the client dropped.
  void Push(const std::string& event);
  void Close();
  bool dropped() const;
  bool closed() const;

private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  std::size_t bytes_ = 0;
  std::size_t limitBytes_;
  bool dropped_ = false;
  bool closed_ = false;
};

class Broadcaster {
public:
  // At most `clients` at once, each with `queueBytes` of events waiting.
  Broadcaster(std::size_t clients, std::size_t queueBytes)
      : clients_(clients), queueBytes_(queueBytes) {}

  // A new client, its first event already queued; null when there are as
  // many clients as allowed, or after Close.
  std::shared_ptr<Subscriber> Subscribe(const std::string& first);
  // To every client; never waits for one.
  void Publish(const std::string& event);
  // Lets every client go, now and from now on.
  void Close();
  std::size_t clients() const;
  std::size_t limit() const { return clients_; }
  // Clients dropped so far for not reading.
  std::size_t dropped() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  std::size_t clients_;
  std::size_t queueBytes_;
  std::size_t dropped_ = 0;
  bool closed_ = false;
};

// One event in the stream's framing: "event: NAME\ndata: ...\n\n". The data
// must be one line (JSON is).
std::string EventText(const std::string& name, const std::string& data);

} // namespace ml::host::web
