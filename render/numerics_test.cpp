// Numeric routines: fixed point, the lens-curve spline, lookat, 3 x 3
// matrices and the LU inversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "platform/report.h"
#include "render/render_internal.h"

namespace {

const char kFixedMessage[] =
    "out of range for float2fixed conversion\n(Source image dimension exceeds 4096)";

TEST(Float2Fixed, ConvertsTowardZeroAndReportsRange) {
  struct Case {
    float in;
    int32_t out;
    bool message;
  };
  const Case cases[] = {
      {1.5f, 786432, false},
      {-1.5f, -786432, false},
      {-0.75f, -393216, false},
      {0.0f, 0, false},
      {-0.0f, 0, false},
      {4095.999f, 2147483136, false},
      {-4096.0f, INT32_MIN, false},  // 4096 itself is not reported; -4096 fits exactly
      {1.0f / 524288.0f, 1, false},
      {-1.9e-6f, 0, false},         // below one step: toward zero
      {1.2345678f, 647269, false},  // trunc(0.2345678 * 2^19)
  };
  for (const Case& c : cases) {
    ReportCapture capture;
    EXPECT_EQ(float2fixed(c.in), c.out) << c.in;
    EXPECT_EQ(capture.messages().empty(), !c.message) << c.in;
  }
  for (float out_of_range : {4096.5f, -4097.0f, 1.0e20f, -1.0e20f}) {
    ReportCapture capture;
    (void)float2fixed(out_of_range);
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_NE(capture.last().find(kFixedMessage), std::string::npos) << capture.last();
  }
  {
    ReportCapture capture;
    (void)float2fixed(4096.5f);
    EXPECT_EQ(capture.last().substr(0, 11), "4096.500000");
  }
}

// The row resamplers' wide conversion: the same value as float2fixed wherever
// that one is in range, exact past 4096, saturated beyond its limit, silent.
TEST(Float2Fixed, WideConversionExtendsTheRange) {
  ReportCapture capture;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> any(-4095.999f, 4095.999f), small(-2.0f, 2.0f);
  for (int i = 0; i < 200000; i++) {
    float f = i % 2 ? any(random) : small(random);
    ASSERT_EQ(float2fixed_wide(f), float2fixed(f)) << f;
  }
  for (float f : {0.0f, -0.0f, 1.5f, -1.5f, -0.75f, -4096.0f, 1.0f / 524288.0f, -1.9e-6f}) {
    EXPECT_EQ(float2fixed_wide(f), float2fixed(f)) << f;
  }
  struct Case {
    float in;
    int64_t out;
  };
  const Case cases[] = {
      {4096.0f, int64_t{4096} << 19},  // float2fixed wraps this one to -2^31
      {4100.25f, (int64_t{4100} << 19) + 131072},
      {8191.999f, static_cast<int64_t>(std::trunc(8191.999f * 524288.0))},
      {-8192.0f, -(int64_t{8192} << 19)},
      {-4102.75f, -((int64_t{4102} << 19) + 393216)},  // toward zero, as float2fixed
      {kWideFixedLimit, static_cast<int64_t>(kWideFixedLimit) << 19},
      {1.0e20f, static_cast<int64_t>(kWideFixedLimit) << 19},
      {-1.0e20f, -(static_cast<int64_t>(kWideFixedLimit) << 19)},
      {NAN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(float2fixed_wide(c.in), c.out) << c.in;
  EXPECT_TRUE(capture.messages().empty());
}

// Control points (0, .25, .5, .75, 1) on both axes, end slopes 1: the identity.
TEST(Spline, DefaultPointsGiveTheIdentity) {
  const float x[5] = {0, 0.25f, 0.5f, 0.75f, 1};
  float y2[5];
  spline(x, x, 5, 1.0f, 1.0f, y2);
  for (float t = 0.0f; t <= 1.0f; t += 0.01f) EXPECT_NEAR(SPLINT(x, x, y2, 5, t), t, 1e-6f);
}

// A curve through points of a cubic with matching end slopes is that cubic.
TEST(Spline, ReproducesACubicThroughItsPoints) {
  auto f = [](float t) { return 0.5f * t + 0.8f * t * t - 0.3f * t * t * t; };
  auto df = [](float t) { return 0.5f + 1.6f * t - 0.9f * t * t; };
  const float x[5] = {0, 0.2f, 0.45f, 0.7f, 1};
  float y[5], y2[5];
  for (int i = 0; i < 5; i++) y[i] = f(x[i]);
  spline(x, y, 5, df(0), df(1), y2);
  for (float t = 0.0f; t <= 1.0f; t += 0.05f) EXPECT_NEAR(SPLINT(x, y, y2, 5, t), f(t), 1e-5f);
  // A natural end (slope above 9.9e29) leaves second derivative 0 at that end.
  spline(x, y, 5, 1e30f, 1e30f, y2);
  EXPECT_EQ(y2[0], 0.0f);
  EXPECT_EQ(y2[4], 0.0f);
}

TEST(Spline, RepeatedAbscissaIsReported) {
  // The last two points share x = 1; the bisection ends on that pair for x = 1.
  const float x[5] = {0, 0.25f, 0.5f, 1, 1};
  const float y[5] = {0, 0.25f, 0.5f, 0.9f, 1};
  const float y2[5] = {0, 0, 0, 0, 0};
  ReportCapture capture;
  EXPECT_NEAR(SPLINT(x, y, y2, 5, 0.75f), 0.7f, 1e-6f);  // a proper pair: no message
  EXPECT_TRUE(capture.messages().empty());
  (void)SPLINT(x, y, y2, 5, 1.0f);
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.last(), "Bad xa input to routine SPLINT");
}

// Too many points is reported to the caller (the message, false) and leaves
// y2 alone; the most points it takes are fitted.
TEST(Spline, TooManyPointsAreReported) {
  static float x[100], y[100], y2[100];
  for (int i = 0; i < 100; i++) x[i] = static_cast<float>(i), y[i] = 0.5f * x[i], y2[i] = 7.0f;
  ReportCapture capture;
  EXPECT_FALSE(spline(x, y, 100, 1.0f, 1.0f, y2));  // throws should it end the process
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.last(), "spline - too many points");
  for (float d : y2) ASSERT_EQ(d, 7.0f);
  capture.clear();
  EXPECT_TRUE(spline(x, y, kMaxSplinePoints, 0.5f, 0.5f, y2));
  EXPECT_TRUE(capture.messages().empty());
  for (int i = 0; i < kMaxSplinePoints; i++) EXPECT_NEAR(y2[i], 0.0f, 1e-3f) << i;  // a line
}

void expect_matrix(const float* m, const float* expected, float tolerance = 1e-6f) {
  for (int i = 0; i < 9; i++) EXPECT_NEAR(m[i], expected[i], tolerance) << "element " << i;
}

TEST(Lookat, OrientsTheLensAxis) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float m[9];
  const float ahead[3] = {0, 0, 1};
  lookat(ahead, 0.0f, m);
  expect_matrix(m, identity);

  // Straight up: the vertical branch, Ry = identity, cx = 0, sx = 1.
  const float up[3] = {0, 1, 0};
  lookat(up, 0.0f, m);
  const float expected_up[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  expect_matrix(m, expected_up);

  // Any direction: m is a rotation whose transpose takes (-x, y, z) to the
  // lens axis +z (the x component enters mirrored, as the panorama files
  // written for this viewer expect).
  const float dir[3] = {0.3f, -0.4f, 0.6f};
  lookat(dir, 0.3f, m);
  float mt[9];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) mt[3 * i + j] = m[3 * j + i];
  }
  const float mirrored[3] = {-dir[0], dir[1], dir[2]};
  float axis[3];
  mat3_apply(axis, mt, mirrored);
  float len = std::sqrt(0.3f * 0.3f + 0.4f * 0.4f + 0.6f * 0.6f);
  EXPECT_NEAR(axis[0], 0.0f, 1e-6f);
  EXPECT_NEAR(axis[1], 0.0f, 1e-6f);
  EXPECT_NEAR(axis[2], len, 1e-6f);
  float p[9];
  mat3_mul(p, m, mt);
  expect_matrix(p, identity, 1e-6f);
}

TEST(Lookat, ZeroDirectionIsReportedAndLeavesTheOutput) {
  const float zero[3] = {0, 0, 0};
  float m[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  const float before[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  ReportCapture capture;
  lookat(zero, 0.0f, m);
  expect_matrix(m, before, 0.0f);
  EXPECT_EQ(capture.last(), "Lookfrom and lookat cannot be the same");
}

TEST(Matrix3, AxisRotationsMulAndApply) {
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  struct Case {
    int axis;
    float expected[9];
  };
  const Case cases[] = {
      {0, {1, 0, 0, 0, c, s, 0, -s, c}},
      {1, {c, 0, -s, 0, 1, 0, s, 0, c}},
      {2, {c, s, 0, -s, c, 0, 0, 0, 1}},
      {3, {1, 0, 0, 0, 1, 0, 0, 0, 1}},  // any other axis: the identity
  };
  for (const Case& k : cases) {
    float m[9];
    axis_rotation(m, k.axis, 0.3f);
    expect_matrix(m, k.expected);
  }
  const float a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  const float b[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
  float out[9];
  mat3_mul(out, a, b);
  const float ab[9] = {4, 9, 13, 13, 21, 28, 22, 34, 47};
  expect_matrix(out, ab, 0.0f);
  mat3_mul(out, out, b);  // in place
  const float abb[9] = {17, 40, 56, 47, 91, 125, 78, 149, 210};
  expect_matrix(out, abb, 0.0f);
  const float v[3] = {1, -1, 2};
  float r[3];
  mat3_apply(r, a, v);
  EXPECT_EQ(r[0], 5.0f);
  EXPECT_EQ(r[1], 11.0f);
  EXPECT_EQ(r[2], 19.0f);
}

TEST(MatrixInvert, InvertsWithPivoting) {
  float identity[25] = {}, y[25];
  for (int i = 0; i < 5; i++) identity[6 * i] = 1.0f;
  float a[25];
  std::copy(identity, identity + 25, a);
  matrix_invert(a, y, 5);
  for (int i = 0; i < 25; i++) EXPECT_EQ(y[i], identity[i]);

  // A matrix that needs row exchanges (zero leading element).
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  float m[25], copy[25];
  for (float& e : m) e = value(random);
  m[0] = 0.0f;
  std::copy(m, m + 25, copy);
  matrix_invert(copy, y, 5);
  for (int i = 0; i < 5; i++) {
    for (int j = 0; j < 5; j++) {
      double sum = 0;
      for (int k = 0; k < 5; k++) sum += double(m[5 * i + k]) * y[5 * k + j];
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-4) << i << "," << j;
    }
  }
}

TEST(MatrixInvert, ZeroRowIsReportedAndWorkGoesOn) {
  float a[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6}, y[9];
  ReportCapture capture;
  matrix_invert(a, y, 3);
  ASSERT_FALSE(capture.messages().empty());
  EXPECT_EQ(capture.messages()[0], "Singular matrix in routine LUDCMP\n");
}

TEST(Ludcmp, SignOfThePermutation) {
  // Swapping the rows of the identity needs one exchange.
  float a[4] = {0, 1, 1, 0};
  int indx[2];
  float d = 0;
  LUDCMP(a, 2, indx, &d);
  EXPECT_EQ(d, -1.0f);
  float b[2] = {3, 5};
  lu_back_substitute(a, 2, indx, b);
  EXPECT_EQ(b[0], 5.0f);
  EXPECT_EQ(b[1], 3.0f);
}

}  // namespace
