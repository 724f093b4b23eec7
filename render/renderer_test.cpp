// The eight operations: result codes, their order of checks, and what each
// refusal leaves in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/report.h"
#include "render/render_internal.h"

namespace {

// Builds a square picture whose lens centre sits at its middle and whose radius is one less than
// half the side; for 256 that gives uorigin = vorigin = 128 and radius 127, and every other field
// keeps PanoramaInfo's defaults.
PanoramaInfo fisheye(int32_t size = 256) {
  PanoramaInfo info;
  info.width = info.height = size;
  info.uorigin = info.vorigin = size / 2.0f;
  info.radius = size / 2.0f - 1;
  return info;
}

// SetUp resets the one process-wide state, so each test starts uninitialised in mode 0. The
// picture is all 7s, so any 8-bit pixel drawn from it reads 7. The frame is 64 x 48 bytes,
// matching the 48-row, 64-column initialisations below.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_renderer_state(); }
  RendererState& s = renderer_state;
  std::vector<uint8_t> picture = std::vector<uint8_t>(256 * 256, 7);
  std::vector<uint8_t> frame = std::vector<uint8_t>(64 * 48, 0);
};

// ZRXSetRenderMode is the only operation that does not check initialised, so it stores the mode.
// Every other operation returns 1 before writing anything, so source_pixels stays null and hfov
// stays at the reset's zero.
TEST_F(OperationsTest, BeforeInitialiseOnlyTheModeIsAccepted) {
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(ZRXRenderFrame(0), 1);
  EXPECT_EQ(ZRXSetSource(picture.data(), fisheye()), 1);
  EXPECT_EQ(ZRXSetDestination(frame.data(), 8), 1);
  EXPECT_EQ(ZRXSetViewMatrix(identity), 1);
  EXPECT_EQ(ZRXSetViewAngles(0, 0, 0), 1);
  EXPECT_EQ(ZRXSetFieldOfView(50, 40), 1);
  EXPECT_EQ(ZRXSetRenderMode(1), 0);
  EXPECT_EQ(s.mode, RENDER_ROWS);
  EXPECT_EQ(s.source_pixels, nullptr);
  EXPECT_EQ(s.hfov, 0.0f);
}

// ZRXRenderFrame checks initialised, then the source (2), then the destination (4). A null
// destination is accepted by ZRXSetDestination, which checks only bits, yet the frame still
// refuses it with 4.
TEST_F(OperationsTest, RenderFrameChecksInOrder) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  EXPECT_EQ(ZRXRenderFrame(0), 2);  // no source yet (nor destination)
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye()), 0);
  EXPECT_EQ(ZRXRenderFrame(0), 4);
  ASSERT_EQ(ZRXSetDestination(nullptr, 8), 0);  // stored like any other address
  EXPECT_EQ(ZRXRenderFrame(0), 4);
  ASSERT_EQ(ZRXSetDestination(frame.data(), 8), 0);
  ASSERT_EQ(ZRXSetViewAngles(0, 0, 0), 0);
  EXPECT_EQ(ZRXRenderFrame(0), 0);
  // Every source pixel is 7, so any pixel the mode-0 grid draws reads 7.
  EXPECT_EQ(frame[0], 7);
}

// Sizes the tables cannot hold, or nothing to draw, are refused and change
// nothing; every size within the capacities is accepted.
TEST_F(OperationsTest, InitialiseKeepsWithinTheTables) {
  struct Case {
    int32_t rows, cols;
    uint8_t result;
  };
  // Covers both capacities exactly (4320 x 7680), one past each, zero and negative sizes, and the
  // one-row and one-column extremes.
  const Case cases[] = {{480, 640, 0},  {4320, 7680, 0}, {2, 2, 0},   {4321, 640, 2},
                        {480, 7681, 2}, {0, 640, 2},     {480, 0, 2}, {-1, 640, 2},
                        {480, -5, 2},   {1, 7680, 0},    {4320, 1, 0}};
  for (const Case& c : cases) {
    reset_renderer_state();
    ReportCapture capture;  // one-row or one-column grids report a singular fit
    EXPECT_EQ(ZRXInitialize(c.rows, c.cols, 0), c.result) << c.rows << "x" << c.cols;
    EXPECT_EQ(s.initialised, c.result == 0);
    if (c.result == 0) {
      EXPECT_EQ(s.cols_squared, c.cols * c.cols);
      EXPECT_EQ(s.hfov, 90.0f);
      EXPECT_EQ(s.vfov, 60.0f);
    } else {
      // The size check returns before any store, so rows keeps the reset's 0.
      EXPECT_EQ(s.rows, 0);
    }
  }
  // Refused again after a good one: the earlier size stays.
  ASSERT_EQ(ZRXInitialize(480, 640, 0), 0);
  // 5000 exceeds the row capacity and is refused before the stored 480 rows are touched.
  EXPECT_EQ(ZRXInitialize(5000, 640, 0), 2);
  EXPECT_EQ(s.rows, 480);
  EXPECT_TRUE(s.initialised);
}

// Result 3 means nothing was installed, so the earlier picture stays. Result 2 means the picture
// is installed but its geometry is refused.
TEST_F(OperationsTest, SourceResults) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  struct Case {
    const char* what;
    PanoramaInfo info;
    uint8_t result;
    bool installed;
  };
  auto with = [](auto change) {
    PanoramaInfo info = fisheye();
    change(info);
    return info;
  };
  // Heights above 4096 up to 16384 x 8192 are installed and switch the mode to exact. One above
  // either limit returns 3. For -0.0, the test -0.0 < 0 is false. An origin equal to the side
  // fails the < side test. A lensangle of exactly 1 passes, and the radius is never checked.
  const Case cases[] = {
      {"good", fisheye(), 0, true},
      {"height 4096", with([](PanoramaInfo& i) { i.height = 4096; }), 0, true},
      {"height 4097 (exact mode)", with([](PanoramaInfo& i) { i.height = 4097; }), 0, true},
      {"16384 x 8192", with([](PanoramaInfo& i) { i.width = 16384, i.height = 8192; }), 0, true},
      {"height 8193", with([](PanoramaInfo& i) { i.height = 8193; }), 3, false},
      {"width 16385", with([](PanoramaInfo& i) { i.width = 16385; }), 3, false},
      {"height 0", with([](PanoramaInfo& i) { i.height = 0; }), 3, false},
      {"width 0", with([](PanoramaInfo& i) { i.width = 0; }), 3, false},
      {"negative width", with([](PanoramaInfo& i) { i.width = -256; }), 3, false},
      {"uorigin unset", with([](PanoramaInfo& i) { i.uorigin = -1; }), 2, true},
      {"uorigin -0", with([](PanoramaInfo& i) { i.uorigin = -0.0f; }), 0, true},
      {"uorigin at width", with([](PanoramaInfo& i) { i.uorigin = 256; }), 2, true},
      {"vorigin unset", with([](PanoramaInfo& i) { i.vorigin = -1; }), 2, true},
      {"vorigin at height", with([](PanoramaInfo& i) { i.vorigin = 256; }), 2, true},
      {"lensangle negative", with([](PanoramaInfo& i) { i.lensangle = -0.1f; }), 2, true},
      {"lensangle 1", with([](PanoramaInfo& i) { i.lensangle = 1.0f; }), 0, true},
      {"lensangle above 1", with([](PanoramaInfo& i) { i.lensangle = 1.01f; }), 2, true},
      {"radius unset", with([](PanoramaInfo& i) { i.radius = -1; }), 0, true},
      {"cylinder ignores geometry", with([](PanoramaInfo& i) {
         // A cylinder returns 0 before any lens-geometry check runs, so nonsense geometry is
         // accepted.
         i.cylinder = 1, i.uorigin = -1, i.vorigin = 9999, i.radius = -1, i.lensangle = 7;
       }),
       0, true},
  };
  // A distinct one-byte address, so a refusal that keeps the earlier picture can be told apart
  // from one that installs the case's picture.
  const uint8_t earlier = 0;
  for (const Case& c : cases) {
    // Install a known earlier picture first, then the case.
    ASSERT_EQ(ZRXSetSource(&earlier, fisheye()), 0);
    EXPECT_EQ(ZRXSetSource(picture.data(), c.info), c.result) << c.what;
    EXPECT_EQ(s.source_pixels, c.installed ? picture.data() : static_cast<const void*>(&earlier))
        << c.what;
    if (c.installed) {
      EXPECT_EQ(s.source_height, c.info.height) << c.what;
    }
  }
}

// A fisheye with its centre unset is refused with 2 but installed: once a
// view is accepted (here in the cylinder mode, which ignores the lens), frames
// draw from it.
TEST_F(OperationsTest, InvalidGeometryStillInstallsThePicture) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  PanoramaInfo info = fisheye();
  info.uorigin = -1;
  ASSERT_EQ(ZRXSetSource(picture.data(), info), 2);
  ASSERT_EQ(ZRXSetDestination(frame.data(), 8), 0);
  // In mode 0 the lens projection maps rays through uorigin -1, so update_view refuses with 2.
  EXPECT_EQ(ZRXSetViewAngles(0, 0, 0), 2);  // the lens circle is nowhere
  // Mode 2 uses the cylinder projection, which does not use the lens centre, so the view is
  // accepted.
  ASSERT_EQ(ZRXSetRenderMode(2), 0);
  ASSERT_EQ(ZRXSetViewAngles(0, 0, 0), 0);
  EXPECT_EQ(ZRXRenderFrame(0), 0);
  // Checks the centre pixel, at row 24 and column 32 of the 64-wide frame.
  EXPECT_EQ(frame[24 * 64 + 32], 7);
}

// The orientation and back_direction are written before the size check, so a refused source still
// replaces them.
TEST_F(OperationsTest, OversizedSourceStillReplacesTheOrientation) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  PanoramaInfo info = fisheye();
  info.height = 9000;
  info.viewdir[0] = 0, info.viewdir[1] = 1, info.viewdir[2] = 0;
  EXPECT_EQ(ZRXSetSource(picture.data(), info), 3);
  EXPECT_NEAR(s.source_orientation[5], -1.0f, 1e-6f);  // transpose of lookat((0, 1, 0))
  // back_direction[1] is -source_orientation[7] times the viewdir length, which is 1 here.
  EXPECT_NEAR(s.back_direction[1], -1.0f, 1e-6f);
}

// Installing an upward viewdir first leaves a non-identity orientation that the zero viewdir must
// replace. m starts as the identity, and lookat reports the message and leaves m unchanged.
TEST_F(OperationsTest, ZeroViewdirFallsBackToTheIdentity) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  PanoramaInfo up = fisheye();
  up.viewdir[0] = 0, up.viewdir[1] = 1, up.viewdir[2] = 0;
  ASSERT_EQ(ZRXSetSource(picture.data(), up), 0);
  PanoramaInfo info = fisheye();
  info.viewdir[2] = 0;
  ReportCapture capture;
  EXPECT_EQ(ZRXSetSource(picture.data(), info), 0);
  EXPECT_EQ(capture.last(), "Lookfrom and lookat cannot be the same");
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; i++) EXPECT_EQ(s.source_orientation[i], identity[i]) << i;
  // Views can still be set and drawn.
  ASSERT_EQ(ZRXSetDestination(frame.data(), 8), 0);
  EXPECT_EQ(ZRXSetViewAngles(0, 0, 0), 0);
  EXPECT_EQ(ZRXRenderFrame(0), 0);
}

TEST_F(OperationsTest, LensCurveSwitchesOnForAnyChangedPoint) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  PanoramaInfo info = fisheye();
  ASSERT_EQ(ZRXSetSource(picture.data(), info), 0);
  EXPECT_FALSE(s.lens_curve.custom);
  for (int i = 0; i < 6; i++) {
    PanoramaInfo changed = fisheye();
    // Still on the identity line when both of a pair move together; one value suffices.
    changed.lensfalloff[i] += 0.05f;
    ASSERT_EQ(ZRXSetSource(picture.data(), changed), 0);
    EXPECT_TRUE(s.lens_curve.custom) << i;
    EXPECT_EQ(s.lens_curve.x[0], 0.0f);
    EXPECT_EQ(s.lens_curve.y[4], 1.0f);
    // Point 1 + i/2 takes x from lensfalloff[2k] and y from lensfalloff[2k + 1], with k = i/2. For
    // example, i = 3 gives point 2 from lensfalloff[2] and [3], so the pair's sum carries the 0.05
    // change.
    EXPECT_EQ(s.lens_curve.x[1 + i / 2] + s.lens_curve.y[1 + i / 2],
              changed.lensfalloff[i / 2 * 2] + changed.lensfalloff[i / 2 * 2 + 1]);
  }
  // Points moved along the identity line: still the spline, and it is the identity.
  PanoramaInfo along = fisheye();
  // 0.3 differs from the 0.25 default, so custom is set. All five points lie on y = x and both end
  // slopes are 1, so the spline is that line, all y2 are 0, and SPLINT(0.6) gives 0.6.
  along.lensfalloff[0] = along.lensfalloff[1] = 0.3f;
  ASSERT_EQ(ZRXSetSource(picture.data(), along), 0);
  EXPECT_TRUE(s.lens_curve.custom);
  EXPECT_NEAR(SPLINT(s.lens_curve.x, s.lens_curve.y, s.lens_curve.y2, 5, 0.6f), 0.6f, 1e-6f);
  // Back to the defaults: off again.
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye()), 0);
  EXPECT_FALSE(s.lens_curve.custom);
}

TEST_F(OperationsTest, DestinationFieldOfViewAndModeRefusalsChangeNothing) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  ASSERT_EQ(ZRXSetDestination(frame.data(), 16), 0);
  // Bits are checked before any store, so the earlier frame and its 16 bits stay.
  EXPECT_EQ(ZRXSetDestination(picture.data(), 24), 2);
  EXPECT_EQ(s.destination_pixels, frame.data());
  EXPECT_EQ(s.destination_bits, 16);

  struct Fov {
    float h, v;
    uint8_t result;
  };
  // Both bounds are exclusive, so 0 and 180 are refused. NaN fails the > 0 comparison and is
  // refused too.
  for (Fov f : {Fov{180, 60, 2}, Fov{90, 0, 2}, Fov{-10, 60, 2}, Fov{90, 180, 2}, Fov{NAN, 60, 2},
                Fov{179.9f, 0.1f, 0}, Fov{50, 37.5f, 0}}) {
    float h = s.hfov, v = s.vfov;
    float ray = s.grid_rays[0][0];
    EXPECT_EQ(ZRXSetFieldOfView(f.h, f.v), f.result) << f.h << " " << f.v;
    if (f.result != 0) {
      EXPECT_EQ(s.hfov, h);
      EXPECT_EQ(s.vfov, v);
      EXPECT_EQ(s.grid_rays[0][0], ray);
    } else {
      EXPECT_EQ(s.hfov, f.h);
      // 0.0087265 is kRadiansPerHalfDegree, so the corner ray's x is -sin(hfov / 2). For hfov 50
      // that is -sin(25°), about -0.4226.
      EXPECT_NEAR(s.grid_rays[0][0], -std::sin(f.h * 0.0087265f), 1e-6f);
    }
  }
  ASSERT_EQ(ZRXSetRenderMode(2), 0);
  // Any mode above RENDER_EXACT (3) returns 1 and leaves the cylinder mode in place.
  EXPECT_EQ(ZRXSetRenderMode(4), 1);
  EXPECT_EQ(ZRXSetRenderMode(255), 1);
  EXPECT_EQ(s.mode, RENDER_CYLINDER);
  EXPECT_EQ(ZRXSetRenderMode(3), 0);
  EXPECT_EQ(s.mode, RENDER_EXACT);
}

// A field of view or mode change re-applies the accepted view at once.
TEST_F(OperationsTest, FieldOfViewAndModeRemapTheView) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye()), 0);
  ASSERT_EQ(ZRXSetViewAngles(10, 5, 0), 0);
  const float corner = s.grid_samples.u[0];
  ASSERT_EQ(ZRXSetFieldOfView(30, 20), 0);
  EXPECT_GT(s.grid_samples.u[0], corner);  // narrower: the corner moves inwards
  ASSERT_EQ(ZRXSetRenderMode(1), 0);
  // The row mode maps its first row's left end from the same corner direction, so it lands within
  // 2 of mode 0's corner sample.
  EXPECT_NEAR(s.row_spans[0].u[0], s.grid_samples.u[0], 2.0f);
  // reapply_view maps every row at the mode change, so the last row's right end is already filled
  // before any frame is drawn.
  EXPECT_NE(s.row_spans[47].v[2], 0.0f);
}

}  // namespace
