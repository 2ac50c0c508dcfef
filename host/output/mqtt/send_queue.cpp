/*
 * Holds messages in sequence order from Push until their acknowledgement, with every method here
 * under the one mutex. The sender takes a copy from NextToSend, hands it over and records its id
 * with Sent; Acknowledged then frees the slot in the window.
 */
#include "host/output/mqtt/send_queue.h"

namespace ml::host::mqtt {

void SendQueue::Push(Message message) {
  const std::lock_guard lock(mutex_);
  if (message.row) ++rows_;
  entries_.push_back({next_++, std::move(message)});
  // Messages that are not rows go too when they are older: with a bound of 2, a config and three
  // rows lose the config, then the first row.
  while (rows_ > capacity_ && !entries_.empty()) {
    const Entry& oldest = entries_.front();
    if (oldest.message.row) {
      --rows_;
      ++dropped_;
    }
    // A message dropped in flight gives its slot back; its late acknowledgement then matches
    // nothing.
    if (oldest.mid != 0 && !oldest.acknowledged) --inFlight_;
    entries_.pop_front();
  }
}

std::optional<std::pair<std::uint64_t, Message>> SendQueue::NextToSend(std::size_t window) {
  const std::lock_guard lock(mutex_);
  if (inFlight_ >= window) return std::nullopt;
  // The messages in flight are at the front: the scan passes at most the
  // window's worth.
  for (const Entry& e : entries_) {
    if (e.mid == 0) return std::pair{e.sequence, e.message};
  }
  return std::nullopt;
}

void SendQueue::Sent(std::uint64_t sequence, int mid) {
  const std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    if (e.sequence == sequence) {
      e.mid = mid;
      ++inFlight_;
      return;
    }
    if (e.sequence > sequence) return; // dropped meanwhile
  }
}

void SendQueue::Acknowledged(int mid) {
  const std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    // Sending goes from the front, so nothing in flight lies behind an unsent message.
    if (e.mid == 0) break;
    if (e.mid == mid && !e.acknowledged) {
      e.acknowledged = true;
      --inFlight_;
      break;
    }
  }
  // With 1, 2 and 3 in flight, an acknowledged 2 stays until 1 is acknowledged too.
  while (!entries_.empty() && entries_.front().acknowledged) {
    if (entries_.front().message.row) {
      --rows_;
      ++delivered_;
    }
    entries_.pop_front();
  }
}

void SendQueue::Unsent() {
  const std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    if (e.mid == 0) break;
    if (!e.acknowledged) e.mid = 0;
  }
  inFlight_ = 0;
}

bool SendQueue::Empty() const {
  const std::lock_guard lock(mutex_);
  return entries_.empty();
}

std::size_t SendQueue::Rows() const {
  const std::lock_guard lock(mutex_);
  return rows_;
}

long long SendQueue::Dropped() const {
  const std::lock_guard lock(mutex_);
  return dropped_;
}

long long SendQueue::Delivered() const {
  const std::lock_guard lock(mutex_);
  return delivered_;
}

} // namespace ml::host::mqtt
