// The Python iterator as an output of a run: the run's loop hands it each
// row on its own thread, and the iterator takes them in order on the
// interpreter's, so that a slow loop body stretches no interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "host/output/output.h"

namespace ml::host::python {

class RowQueue : public Output {
public:
  // Rows kept for the iterator before the run waits for it: a loop body
  // that keeps up never sees the bound, one that does not holds the run
  // rather than the memory.
  static constexpr std::size_t kBound = 4096;

  bool Take(const Row& row) override;
  void Finish(const RunEnd& end) override;

  // The next row, waiting at most `slice` for one; unset when none came.
  std::optional<Row> Next(std::chrono::milliseconds slice);
  // Whether the run has ended and every row has been taken.
  bool Drained();
  // Asks the run to stop: no row is taken after this, and a run waiting for
  // room goes on at once.
  void Close();
  bool closed();

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Row> rows_;
  bool finished_ = false;
  bool closed_ = false;
};

} // namespace ml::host::python
