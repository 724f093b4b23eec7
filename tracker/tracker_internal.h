// Pieces of the tracker that its own files and tests share; not for players.
#pragma once

#include <cstdint>

#include "tracker/tracker.h"

// A ring of n samples with a cursor; starts with every sample at 16384 (1.0).
struct MovingAverage {
  static constexpr int kMaxSamples = 6;
  int32_t samples[kMaxSamples];
  int n;
  int cursor;
};
MovingAverage moving_average_make(int n);
// Stores the value at the cursor, advances it, and returns the mean of all n
// samples (truncated toward zero).
int32_t moving_average_push(MovingAverage& ring, int32_t value);

// One receive-and-recover step into `record`, then the next request; returns
// the receive status (0, 3 or 4).
int tracker_receive_step(TrackerRecord* record);

// Puts the protocol state back to its start (closing any port): filters,
// heading references, live record, last status. Tests only.
void tracker_reset();

// Stores one reading with its stamp at the fill index and advances it.
void history_store(const TrackerRecord& record, uint32_t stamp);
// Copies the record of the stored entry closest to now_ms - delay_ms and
// returns its ring index; -1 (record untouched) before any entry is stored.
int history_lookup(uint32_t now_ms, int32_t delay_ms, TrackerRecord* record);
// Empties the ring (the thread must not run). Tests only.
void history_reset();
