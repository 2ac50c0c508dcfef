// One connection to the broker, on a thread of its own: it connects,
// sends the queue in order, takes each message off once the broker has it,
// and after a loss connects again with a short backoff and sends again what
// was not acknowledged. The run's thread only adds to the queue, so a slow
// or absent broker never holds the readings.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/output/mqtt/broker_url.h"
#include "host/output/mqtt/send_queue.h"

struct mosquitto;

namespace ml::host::mqtt {

// How the broker answered the first attempt to reach it.
enum class Reach {
  kConnected,
  kRefused,     // it answered and refused the login or the client
  kUnreachable, // nothing answered, or not within the time
};

struct ReachResult {
  Reach reach;
  std::string reason; // "Connection refused", "not authorised"
};

// What the links had to say while the run went on, said by the run's thread
// (standard error and the live line are its own): an outage once, until a
// connection is made again.
class LinkNotes {
public:
  // The first attempt found no broker, and said so already.
  void StartedWithout() { outage_ = true; }
  void Lost(const std::string& reason);
  void Refused(const std::string& reason);
  void Connected();
  // The lines to say now, each without "meterlink: ".
  std::vector<std::string> Take();

private:
  std::mutex mutex_;
  bool outage_ = false;
  bool refusedSaid_ = false;
  std::vector<std::string> pending_;
};

struct LinkSettings {
  BrokerUrl url;
  std::string clientId;
  // The will and the last word of the link: "offline", retained.
  std::string availabilityTopic;
  std::size_t rowCapacity = 0;
};

// Tries the broker once, for at most `patience`: before a run, to say at its
// start whether the broker is there and takes the login.
ReachResult Probe(const BrokerUrl& url, const std::string& clientId,
                  std::chrono::milliseconds patience);

class BrokerLink {
public:
  BrokerLink(LinkSettings settings, std::shared_ptr<LinkNotes> notes);
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  // Queues a message; never waits for the broker.
  void Publish(Message message);
  // A retained message sent again at the start of every connection, before
  // the queue: the availability, the announcements.
  void Keep(Message message);

  struct Outcome {
    long long delivered = 0;
    long long dropped = 0; // at the queue's bound
    long long unsent = 0;  // still waiting when the link gave up at the end
  };
  // The end: the availability goes "offline" after the last row, and the
  // link waits until the broker has everything, or until `patience` passes
  // without the broker taking anything (then the will says "offline").
  Outcome Close(std::chrono::milliseconds patience);

private:
  void Run();

  LinkSettings settings_;
  std::shared_ptr<LinkNotes> notes_;
  SendQueue queue_;
  std::mutex keptMutex_;
  std::vector<Message> kept_;
  int wake_ = -1; // an eventfd: a message came, or the end
  std::atomic<bool> closing_{false};
  std::chrono::milliseconds patience_{0};
  std::thread thread_;
};

} // namespace ml::host::mqtt
