// The messages of one connection to the broker, oldest first, until the
// broker has acknowledged them. The run's thread adds rows and never waits
// on the broker; the connection's thread sends them in order and takes them
// off once acknowledged. A bound on the rows keeps memory in check while the
// broker is away: when it is reached, the oldest messages go, and are
// counted.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ml::host::mqtt {

struct Message {
  // Shared: every row of a meter goes to the same topic.
  std::shared_ptr<const std::string> topic;
  std::string payload;
  bool retain = false;
  bool row = false; // a reading: counts towards the bound and the dropped
};

class SendQueue {
public:
  explicit SendQueue(std::size_t rowCapacity) : capacity_(rowCapacity) {}

  // Adds at the end; drops the oldest while more rows wait than the bound.
  void Push(Message message);

  // The oldest message not yet sent on this connection, while fewer than
  // `window` wait for their acknowledgement; with its sequence number.
  std::optional<std::pair<std::uint64_t, Message>> NextToSend(std::size_t window);
  // The message was handed to the connection under this message id.
  void Sent(std::uint64_t sequence, int mid);
  // The broker acknowledged the message id: it and every acknowledged one
  // before it leave the queue.
  void Acknowledged(int mid);
  // The connection went away: what it did not acknowledge is sent again, in
  // order, on the next one.
  void Unsent();

  bool Empty() const;
  std::size_t Rows() const;    // rows waiting, sent or not
  long long Dropped() const;   // rows dropped at the bound
  long long Delivered() const; // rows acknowledged
  std::size_t capacity() const { return capacity_; }

private:
  struct Entry {
    std::uint64_t sequence;
    Message message;
    int mid = 0; // 0: not sent on this connection
    bool acknowledged = false;
  };

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::size_t capacity_;
  std::size_t rows_ = 0;
  std::size_t inFlight_ = 0;
  std::uint64_t next_ = 0;
  long long dropped_ = 0;
  long long delivered_ = 0;
};

} // namespace ml::host::mqtt
