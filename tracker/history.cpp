// Orientation history for delayed viewing. A background thread reads tracker
// replies without pause and stores each with its time in a ring of RINGBUFSIZE
// entries; the frame driver picks the entry closest to now minus the delay.
// The lock is held only while one finished reading is stored or while the ring
// is scanned and one record copied, never while the thread waits for the
// tracker.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "tracker/tracker.h"
#include "tracker/tracker_internal.h"

namespace {

struct History {
  std::mutex lock;
  RingEntry ring[RINGBUFSIZE];
  int filled = 0;      // entries holding a reading; they are 0..filled-1 (guarded)
  int ring_index = 0;  // the entry filled next (guarded)
  std::thread thread;  // main thread only
  std::atomic<bool> stop{false};
};

History history;

// The thread: one entry per reply, paced by the tracker.
void trkProc() {
  TrackerRecord current;
  bool have_reading = false;
  while (!history.stop.load()) {
    bool good = tracker_receive_step(&current) == TRACKER_OK;
    have_reading = have_reading || good;
    // A failed reply leaves `current` at the last good reading, which is what
    // the head was last known to do at this moment; before any good reading
    // there is nothing worth storing.
    if (have_reading) history_store(current, msec_clock());
  }
}

}  // namespace

void history_store(const TrackerRecord& record, uint32_t stamp) {
  std::lock_guard<std::mutex> guard(history.lock);
  RingEntry& entry = history.ring[history.ring_index];
  entry.record = record;
  entry.stamp = stamp;
  history.ring_index = history.ring_index + 1 == RINGBUFSIZE ? 0 : history.ring_index + 1;
  if (history.filled < RINGBUFSIZE) ++history.filled;
}

int history_lookup(uint32_t now_ms, int32_t delay_ms, TrackerRecord* record) {
  uint32_t target = now_ms - static_cast<uint32_t>(delay_ms);
  std::lock_guard<std::mutex> guard(history.lock);
  int chosen = -1;
  int64_t best = 0;
  for (int i = 0; i < history.filled; ++i) {
    // The difference as a signed 32-bit number keeps the choice right across
    // the clock's wrap.
    int64_t distance = std::llabs(static_cast<int32_t>(history.ring[i].stamp - target));
    if (chosen < 0 || distance < best) {  // ties keep the lower index
      chosen = i;
      best = distance;
    }
  }
  if (chosen >= 0) *record = history.ring[chosen].record;
  return chosen;
}

void history_reset() {
  std::lock_guard<std::mutex> guard(history.lock);
  for (RingEntry& e : history.ring) e = RingEntry{};
  history.filled = 0;
  history.ring_index = 0;
}

bool history_start() {
  if (history.thread.joinable()) return false;
  history.stop.store(false);
  try {
    history.thread = std::thread(trkProc);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void history_stop() {
  if (!history.thread.joinable()) return;
  history.stop.store(true);
  history.thread.join();
}

void history_view_matrix(uint32_t now_ms, int32_t delay_ms, float matrix[9]) {
  TrackerRecord record;
  if (history_lookup(now_ms, delay_ms, &record) < 0) {
    // Nothing read yet: straight ahead, as the first conversion would give,
    // without fixing the heading reference on an empty entry.
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) matrix[i] = identity[i];
    return;
  }
  record_to_matrix(record, matrix);
}
