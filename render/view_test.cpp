// View checks and mapping: the rotation and back-pole checks, the per-mode
// range checks, the projections and the angles-to-matrix construction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/report.h"
#include "render/render_internal.h"

namespace {

constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_renderer_state();
    ASSERT_EQ(ZRXInitialize(480, 640, 0), 0);
  }
  // A 512 x 512 fisheye whose lens circle lies inside the picture.
  void fisheye_source(float radius = 250, float lensangle = 0.5f) {
    PanoramaInfo info;
    info.width = info.height = 512;
    info.uorigin = info.vorigin = 256;
    info.radius = radius;
    info.lensangle = lensangle;
    ASSERT_EQ(ZRXSetSource(picture.data(), info), 0);
  }
  void cylinder_source() {
    PanoramaInfo info;
    info.width = 1024;
    info.height = 256;
    info.cylinder = 1;
    ASSERT_EQ(ZRXSetSource(picture.data(), info), 0);
  }
  RendererState& s = renderer_state;
  std::vector<uint8_t> picture = std::vector<uint8_t>(1024 * 512);
};

TEST(AnglesToViewMatrix, IsRzRyRx) {
  const float angles[3] = {0.3f, -0.7f, 0.2f};
  float m[9], rx[9], ry[9], rz[9], t[9], expected[9];
  angles_to_view_matrix(angles, m);
  // The right-handed rotations are the transposes of axis_rotation's.
  axis_rotation(rx, 0, -angles[0]);
  axis_rotation(ry, 1, -angles[1]);
  axis_rotation(rz, 2, -angles[2]);
  mat3_mul(t, ry, rx);
  mat3_mul(expected, rz, t);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(m[i], expected[i], 1e-6f) << i;
  // Pan alone turns the forward column towards +x.
  const float pan[3] = {0, 0.5f, 0};
  angles_to_view_matrix(pan, m);
  EXPECT_NEAR(m[2], std::sin(0.5f), 1e-6f);
  EXPECT_NEAR(m[8], std::cos(0.5f), 1e-6f);
}

TEST_F(ViewTest, LensMapCases) {
  fisheye_source(200, 0.5f);
  struct Case {
    const char* what;
    float x, y, z;
    float u, v;
  };
  const float r45 = std::sqrt(0.5f);
  const Case cases[] = {
      {"axis", 0, 0, 1, 256, 256},
      {"45 degrees right", r45, 0, r45, 356, 256},
      {"45 degrees down (rows grow)", 0, r45, r45, 256, 356},
      {"45 degrees up", 0, -r45, r45, 256, 156},
      {"on the rim", 1, 0, 0, 456, 256},
      {"beyond the rim lands on it", -0.6f, 0, -0.8f, 56, 256},
      {"straight back, x = 0 and y = 0", 0, 0, -1, 256, 56},
  };
  for (const Case& c : cases) {
    float u, v;
    lens_map(c.x, c.y, c.z, &u, &v);
    EXPECT_NEAR(u, c.u, 0.02f) << c.what;
    EXPECT_NEAR(v, c.v, 0.02f) << c.what;
  }
}

TEST_F(ViewTest, LensMapAppliesTheCustomCurve) {
  PanoramaInfo info;
  info.width = info.height = 512;
  info.uorigin = info.vorigin = 256;
  info.radius = 200;
  info.lensfalloff[3] = 0.6f;  // the middle point (0.5, 0.6): the centre is stretched
  ASSERT_EQ(ZRXSetSource(picture.data(), info), 0);
  float u, v;
  const float r45 = std::sqrt(0.5f);
  lens_map(r45, 0, r45, &u, &v);
  EXPECT_NEAR(u, 256 + 200 * 0.6f, 0.05f);
  lens_map(1, 0, 0, &u, &v);  // at the rim: no curve
  EXPECT_NEAR(u, 456, 0.02f);
}

TEST_F(ViewTest, CylinderMap) {
  cylinder_source();
  float u, v;
  cylinder_map(0, 0, 1, &u, &v);
  EXPECT_NEAR(u, 512 + 256, 0.05f);  // straight ahead at width / 2 + width / 4
  EXPECT_NEAR(v, 128, 1e-4f);
  cylinder_map(1, -0.5f, 0, &u, &v);  // right, raw y -0.5
  EXPECT_NEAR(u, 512, 1e-3f);
  EXPECT_NEAR(v, 64, 1e-4f);
  cylinder_map(-1, 0, -1e-7f, &u, &v);  // just across the seam
  EXPECT_NEAR(u, 0, 0.05f);
}

TEST_F(ViewTest, IdentityIsAcceptedAndCentredInGridAndRowModes) {
  fisheye_source();
  for (uint8_t mode : {0, 1}) {
    ASSERT_EQ(ZRXSetRenderMode(mode), 0);
    EXPECT_EQ(ZRXSetViewMatrix(kIdentity), 0) << int(mode);
  }
  ASSERT_EQ(ZRXSetRenderMode(0), 0);
  EXPECT_EQ(s.grid_samples.u[4], 256.0f);
  EXPECT_EQ(s.grid_samples.v[4], 256.0f);
}

// Each refusal leaves the accepted view and its samples in place.
TEST_F(ViewTest, RefusalsKeepTheAcceptedView) {
  fisheye_source();
  for (uint8_t mode : {0, 1}) {
    ASSERT_EQ(ZRXSetRenderMode(mode), 0);
    ASSERT_EQ(ZRXSetViewAngles(5, 10, 0), 0);
    // On the heap: the state is about a megabyte.
    const auto copy = std::make_unique<const RendererState>(s);
    const RendererState& before = *copy;
    float scaled[9];
    for (int i = 0; i < 9; i++) scaled[i] = kIdentity[i] * 1.01f;
    float sheared[9] = {1, 0.006f, 0, 0, 1, 0, 0, 0, 1};
    float turned[9];
    const float half_turn[3] = {0, 3.14159265f, 0};
    angles_to_view_matrix(half_turn, turned);
    EXPECT_EQ(ZRXSetViewMatrix(scaled), 3);
    EXPECT_EQ(ZRXSetViewMatrix(sheared), 3);
    EXPECT_EQ(ZRXSetViewMatrix(turned), 2);    // the back pole
    EXPECT_EQ(ZRXSetViewAngles(80, 0, 0), 2);  // off the lens
    EXPECT_EQ(std::memcmp(before.view_matrix, s.view_matrix, sizeof s.view_matrix), 0);
    EXPECT_EQ(std::memcmp(&before.grid_samples, &s.grid_samples, sizeof s.grid_samples), 0);
    EXPECT_EQ(std::memcmp(before.row_spans, s.row_spans, sizeof s.row_spans), 0);
  }
  // Within the rotation tolerance: accepted.
  float nearly[9] = {1.002f, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(ZRXSetViewMatrix(nearly), 0);
}

// A matrix within the rotation tolerance but slightly longer than a rotation
// makes rays near the lens axis a little longer than 1: they still land near
// the lens centre, so the row modes accept the view.
TEST_F(ViewTest, SlightlyLongRaysNearTheAxisLandAtTheCentre) {
  fisheye_source();
  ASSERT_EQ(ZRXSetRenderMode(1), 0);
  const float scaled[9] = {1.002f, 0, 0, 0, 1.002f, 0, 0, 0, 1.002f};
  ASSERT_EQ(ZRXSetViewMatrix(scaled), 0);
  const RowSpan& middle = s.row_spans[240];
  EXPECT_NEAR(middle.u[1], 256, 0.5f);
  EXPECT_NEAR(middle.v[1], 256, 0.5f);
}

// Mode 0 needs every grid sample inside the picture rectangle and the circle;
// mode 1 only checks the circle.
TEST_F(ViewTest, GridNeedsTheRectangleRowsOnlyTheCircle) {
  // A lens circle wider than the picture (radius 300 on 512): the corner of a
  // view can leave the rectangle while still inside the circle.
  fisheye_source(300, 0.5f);
  ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
  float tilt_grid = 0, tilt_rows = 0;
  for (float t = 0; t < 80; t += 0.5f) {
    ASSERT_EQ(ZRXSetRenderMode(0), 0);
    if (ZRXSetViewAngles(t, 0, 0) == 0) tilt_grid = t;
    ASSERT_EQ(ZRXSetRenderMode(1), 0);
    if (ZRXSetViewAngles(t, 0, 0) == 0) tilt_rows = t;
  }
  EXPECT_GT(tilt_rows, tilt_grid + 5);
  ASSERT_EQ(ZRXSetRenderMode(0), 0);
  ASSERT_EQ(ZRXSetViewAngles(tilt_grid, 0, 0), 0);
  // The refusal came at the rectangle's edge (tilting down: the bottom).
  float max_v = 0;
  for (int n = 0; n < 9; n++) max_v = std::max(max_v, s.grid_samples.v[n]);
  EXPECT_LT(max_v, 512.0f);
  EXPECT_GT(max_v, 512.0f - 15);
}

TEST_F(ViewTest, CylinderRefusesOnlyTooSteepViews) {
  cylinder_source();
  ASSERT_EQ(ZRXSetRenderMode(2), 0);
  ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
  for (float pan = -360; pan <= 360; pan += 7.5f) EXPECT_EQ(ZRXSetViewAngles(0, pan, 0), 0) << pan;
  EXPECT_EQ(ZRXSetViewAngles(20, 0, 0), 0);
  EXPECT_EQ(ZRXSetViewAngles(40, 0, 0), 2);
  EXPECT_EQ(ZRXSetViewAngles(-40, 0, 0), 2);
  // The last accepted (tilt 20) stays: its top row lies at or below 0.1 of the height.
  for (int r = 0; r < 480; r++) EXPECT_GE(s.row_spans[r].v[1], 0.1f * 256 - 2) << r;
}

TEST_F(ViewTest, NoBackPoleCheckOnACylinder) {
  cylinder_source();
  ASSERT_EQ(ZRXSetRenderMode(2), 0);
  float turned[9];
  const float half_turn[3] = {0, 3.14159265f, 0};
  angles_to_view_matrix(half_turn, turned);
  EXPECT_EQ(ZRXSetViewMatrix(turned), 0);
}

// With viewdir x not 0 the lens axis is (-x, y, z); the view along that axis
// is accepted and lands on the lens centre, its opposite is the back pole.
TEST_F(ViewTest, TiltedLensAxis) {
  PanoramaInfo info;
  info.width = info.height = 512;
  info.uorigin = info.vorigin = 256;
  info.radius = 250;
  const float d[3] = {0.5f, 0.0f, 0.8660254f};  // 30 degrees off +z
  std::copy(d, d + 3, info.viewdir);
  ASSERT_EQ(ZRXSetSource(picture.data(), info), 0);
  ASSERT_EQ(ZRXSetViewAngles(0, -30, 0), 0);
  EXPECT_NEAR(s.grid_samples.u[4], 256, 0.05f);
  EXPECT_NEAR(s.grid_samples.v[4], 256, 0.05f);
  EXPECT_EQ(ZRXSetViewAngles(0, 150, 0), 2);
}

TEST_F(ViewTest, EmptyGeometryRefusesFisheyeModes) {
  for (uint8_t mode : {0, 1}) {
    ASSERT_EQ(ZRXSetRenderMode(mode), 0);
    EXPECT_EQ(ZRXSetViewMatrix(kIdentity), 2) << int(mode);
  }
}

}  // namespace
