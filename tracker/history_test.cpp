// The history ring's lookup: nearest stamp, ties, wrap of the ring and of the
// clock. The thread itself runs against the simulator in protocol_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>

#include "tracker/tracker.h"
#include "tracker/tracker_internal.h"

namespace {

class HistoryRing : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker_reset();
    history_reset();
  }
  void TearDown() override { history_reset(); }

  // Stores entries with the given stamps; entry i carries field_x = id + i.
  void store(std::initializer_list<uint32_t> stamps, int id = 0) {
    for (uint32_t s : stamps) {
      TrackerRecord r;
      r.field_x = id++;
      history_store(r, s);
    }
  }
  // (index, field_x) of the entry chosen for now - delay.
  std::pair<int, int32_t> pick(uint32_t now, int32_t delay) {
    TrackerRecord r;
    r.field_x = -999;
    int index = history_lookup(now, delay, &r);
    return {index, r.field_x};
  }
};

TEST_F(HistoryRing, PicksTheEntryNearestToNowMinusTheDelay) {
  for (int i = 0; i < RINGBUFSIZE; ++i) store({1000u + 15u * i}, i);  // 1000 .. 2485
  // 300 ms before 2485 is 2185, stamped exactly on entry 79.
  EXPECT_EQ(pick(2485, 300), std::make_pair(79, 79));
  EXPECT_EQ(pick(2492, 300), std::make_pair(79, 79));  // 2192: 7 after 79, 8 before 80
  EXPECT_EQ(pick(2494, 300), std::make_pair(80, 80));  // 2194: 9 after 79, 6 before 80
  // Asking further back than the ring reaches gives the oldest entry.
  EXPECT_EQ(pick(2485, 2000), std::make_pair(0, 0));
  // Live-like: no delay gives the newest.
  EXPECT_EQ(pick(2485, 0), std::make_pair(99, 99));
}

TEST_F(HistoryRing, EqualDistancesGoToTheLowerIndex) {
  const struct {
    std::initializer_list<uint32_t> stamps;
    uint32_t target;
    int expected;
  } cases[] = {
      {{100, 110}, 105, 0},       // before, after
      {{110, 100}, 105, 0},       // after, before
      {{50, 110, 100}, 105, 1},   // the tie is between 1 and 2
      {{50, 100, 100}, 100, 1},   // same stamp twice
      {{200, 210, 190}, 200, 0},  // an exact hit beats the tie around it
  };
  for (const auto& c : cases) {
    history_reset();
    store(c.stamps);
    EXPECT_EQ(pick(c.target, 0).first, c.expected) << "target " << c.target;
  }
}

TEST_F(HistoryRing, The101stReadingOverwritesEntry0) {
  for (int i = 0; i < RINGBUFSIZE + 1; ++i) store({5000u + 10u * i}, i);
  // Reading 100 (from 0) went to entry 0 with the newest stamp; entry 1 still
  // holds reading 1.
  EXPECT_EQ(pick(6000, 0), std::make_pair(0, 100));
  EXPECT_EQ(pick(6000, 6000 - 5010), std::make_pair(1, 1));
  // Reading 0 is gone: its time now finds the oldest left, reading 1.
  EXPECT_EQ(pick(5000, 0), std::make_pair(1, 1));
  store({7000}, 101);
  EXPECT_EQ(pick(7000, 0), std::make_pair(1, 101));
}

TEST_F(HistoryRing, StampsAcrossTheClockWrapCompareBySignedDifference) {
  store({0xFFFFFFF0u, 0xFFFFFFFFu, 5u, 20u});
  EXPECT_EQ(pick(10, 0).first, 2);   // 10: nearest 5
  EXPECT_EQ(pick(10, 20).first, 0);  // 0xFFFFFFF6: nearest 0xFFFFFFF0
  EXPECT_EQ(pick(10, 12).first, 1);  // 0xFFFFFFFE
}

TEST_F(HistoryRing, BeforeAnyReadingTheViewIsStraightAheadAndTheReferenceStaysFree) {
  float m[9];
  EXPECT_EQ(pick(100, 50).first, -1);
  history_view_matrix(100, 50, m);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], identity[i]);

  // Early in the run the clock is small, so now - delay lies "before" the
  // program started; unfilled entries (stamp 0) must not win over the real
  // one, nor fix the heading reference at zero.
  TrackerRecord r;
  r.heading = 40 * 16384;
  history_store(r, 90);
  history_view_matrix(100, 1200, m);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], identity[i]);  // first conversion
  history_store(r, 95);
  history_view_matrix(100, 0, m);  // same heading as the reference: still straight ahead
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], identity[i], 1e-6);
}

}  // namespace
