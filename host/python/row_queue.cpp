#include "host/python/row_queue.h"

namespace ml::host::python {

bool RowQueue::Take(const Row& row) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || rows_.size() < kBound; });
  if (closed_) return false;
  rows_.push_back(row);
  changed_.notify_all();
  return true;
}

void RowQueue::Finish(const RunEnd& /*end*/) {
  const std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

std::optional<Row> RowQueue::Next(std::chrono::milliseconds slice) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, slice, [this] { return !rows_.empty() || finished_; });
  if (rows_.empty()) return std::nullopt;
  Row row = std::move(rows_.front());
  rows_.pop_front();
  changed_.notify_all();
  return row;
}

bool RowQueue::Drained() {
  const std::lock_guard lock(mutex_);
  return finished_ && rows_.empty();
}

void RowQueue::Close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool RowQueue::closed() {
  const std::lock_guard lock(mutex_);
  return closed_;
}

} // namespace ml::host::python
