// The smoothing filters, the tilt-compensated heading and the conversion to a
// view matrix. Expected values were worked out by hand and with an independent
// model of the fixed-point steps.
#include <gtest/gtest.h>

#include <cmath>

#include "tracker/tracker.h"
#include "tracker/tracker_internal.h"

namespace {

class TrackerFilter : public ::testing::Test {
 protected:
  void SetUp() override { tracker_reset(); }
  void TearDown() override { tracker_reset(); }
};

struct Raw {
  int32_t x, y, z, p, r;
};
struct Smoothed {
  int32_t pitch, heading, roll;
};

void expect_filter(const std::vector<Raw>& inputs, const std::vector<Smoothed>& expected) {
  ASSERT_EQ(inputs.size(), expected.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    Smoothed got{};
    const Raw& in = inputs[i];
    tracker_filter(in.x, in.y, in.z, in.p, in.r, &got.pitch, &got.heading, &got.roll);
    EXPECT_EQ(got.pitch, expected[i].pitch) << "reply " << i;
    EXPECT_EQ(got.heading, expected[i].heading) << "reply " << i;
    EXPECT_EQ(got.roll, expected[i].roll) << "reply " << i;
  }
}

TEST(MovingAverage, StartsAtOneAndTruncatesTowardZero) {
  MovingAverage three = moving_average_make(3);
  EXPECT_EQ(moving_average_push(three, 0), (0 + 16384 + 16384) / 3);       // 10922
  EXPECT_EQ(moving_average_push(three, -40000), (0 - 40000 + 16384) / 3);  // -7872, not -7873
  EXPECT_EQ(moving_average_push(three, 7), (0 - 40000 + 7) / 3);
  // The cursor wraps: the fourth value replaces the first.
  EXPECT_EQ(moving_average_push(three, 300), (300 - 40000 + 7) / 3);
}

TEST_F(TrackerFilter, HalfTurnPitchIsScaledByTheFirmwareFactorBeforeSmoothing) {
  // 16384 (180 degrees) becomes truncate(16384 x 3.14154052734375) = 51471;
  // its mean with five initial samples is 133391 / 6 = 22231, in degrees
  // truncate(22231 x 57.2957763671875) = 1273742.
  expect_filter({{0, 0, 0, 16384, 0}}, {{1273742, 718317, 782259}});
}

TEST_F(TrackerFilter, SteadyTiltKeepsOneInitialSampleUntilTheSixthReply) {
  // 8192 -> 25735 per reply; after five the mean is (5 x 25735 + 16384) / 6 =
  // 24176 (1385182 in 1/16384 degree), after six it is 25735 itself.
  Raw level_90{0, 0, 0, 8192, 0};
  expect_filter({level_90, level_90, level_90, level_90, level_90, level_90},
                {{1028000, 878917, 782259},
                 {1117324, 802713, 625784},
                 {1206591, 0, 469367},
                 {1295915, 0, 312892},
                 {1385182, 0, 156417},
                 {1474506, 0, 0}});
}

TEST_F(TrackerFilter, TiltCompensatedHeadingOverMixedReplies) {
  expect_filter({{3000, -4000, 1200, -2000, 1000},
                 {3000, -4000, 1200, -2000, 1000},
                 {-2, 16384, -300, 910, -455},
                 {5000, 5000, 5000, 0, 0}},
                {{722270, 986003, 812224},
                 {505807, 788619, 685773},
                 {376662, 1209170, 515661},
                 {220187, 1320323, 359244}});
}

// Row-major Ry(y) x Rx(x) x Rz(z) in double, written out independently.
void reference_matrix(double x, double y, double z, double m[9]) {
  double rx[9] = {1, 0, 0, 0, std::cos(x), std::sin(x), 0, -std::sin(x), std::cos(x)};
  double ry[9] = {std::cos(y), 0, -std::sin(y), 0, 1, 0, std::sin(y), 0, std::cos(y)};
  double rz[9] = {std::cos(z), std::sin(z), 0, -std::sin(z), std::cos(z), 0, 0, 0, 1};
  double xz[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      xz[r * 3 + c] = 0;
      for (int k = 0; k < 3; ++k) xz[r * 3 + c] += rx[r * 3 + k] * rz[k * 3 + c];
    }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      m[r * 3 + c] = 0;
      for (int k = 0; k < 3; ++k) m[r * 3 + c] += ry[r * 3 + k] * xz[k * 3 + c];
    }
}

TEST(AnglesToMatrix, IsPanOfTiltOfRoll) {
  const double angles[][3] = {{0, 0, 0}, {0.3, 0, 0}, {0, -0.7, 0}, {0, 0, 1.1}, {0.2, 0.5, -0.4}};
  for (const auto& a : angles) {
    float got[9];
    double want[9];
    angles_to_matrix(static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]),
                     got);
    reference_matrix(a[0], a[1], a[2], want);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "element " << i;
  }
}

TEST_F(TrackerFilter, FirstHistoryConversionIsIdentityAndFixesTheHeading) {
  TrackerRecord first;
  first.heading = 30 * 16384;  // whatever the head reads first is straight ahead
  first.pitch = 12 * 16384;
  first.roll = -8 * 16384;
  float m[9];
  record_to_matrix(first, m);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], identity[i]);

  // Later: heading relative to the first, pitch and roll absolute, roll negated.
  TrackerRecord later;
  later.heading = 50 * 16384;
  later.pitch = 10 * 16384;
  later.roll = 5 * 16384;
  record_to_matrix(later, m);
  const double k = 0.01745299994945526;
  double want[9];
  reference_matrix(10 * k, 20 * k, -5 * k, want);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], want[i], 1e-5) << "element " << i;
}

}  // namespace
