#include "host/output/web/broadcast.h"

#include <algorithm>

namespace ml::host::web {

bool Subscriber::Next(std::string& event, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, wait, [&] { return !queue_.empty() || dropped_ || closed_; });
  event.clear();
  if (dropped_ || closed_ || queue_.empty()) return false;
  // All that waits, in one piece: one write for a client that fell behind.
  for (const std::string& e : queue_) event += e;
  queue_.clear();
  bytes_ = 0;
  return true;
}

void Subscriber::Push(const std::string& event) {
  std::lock_guard lock(mutex_);
  if (dropped_ || closed_) return;
  if (bytes_ + event.size() > limitBytes_) {
    // Behind by a whole queue: it is not reading, and what it missed cannot
    // be made up; its memory goes now.
    dropped_ = true;
    queue_.clear();
    bytes_ = 0;
  } else {
    queue_.push_back(event);
    bytes_ += event.size();
  }
  wake_.notify_all();
}

void Subscriber::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  bytes_ = 0;
  wake_.notify_all();
}

bool Subscriber::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool Subscriber::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::shared_ptr<Subscriber> Broadcaster::Subscribe(const std::string& first) {
  std::lock_guard lock(mutex_);
  // Clients that went away leave their place.
  std::erase_if(subscribers_, [](const auto& s) { return s->closed() || s->dropped(); });
  if (closed_ || subscribers_.size() >= clients_) return nullptr;
  // The first event may be larger than the queue allows (a long history):
  // it is given room of its own.
  auto subscriber = std::make_shared<Subscriber>(queueBytes_ + first.size());
  subscriber->Push(first);
  subscribers_.push_back(subscriber);
  return subscriber;
}

void Broadcaster::Publish(const std::string& event) {
  std::lock_guard lock(mutex_);
  for (const auto& s : subscribers_) s->Push(event);
  const auto gone = std::remove_if(subscribers_.begin(), subscribers_.end(), [&](const auto& s) {
    if (s->dropped()) ++dropped_;
    return s->dropped() || s->closed();
  });
  subscribers_.erase(gone, subscribers_.end());
}

void Broadcaster::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& s : subscribers_) s->Close();
  subscribers_.clear();
}

std::size_t Broadcaster::clients() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

std::size_t Broadcaster::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::string EventText(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

} // namespace ml::host::web
