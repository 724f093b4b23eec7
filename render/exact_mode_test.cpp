// The exact mode through the eight operations: which sources and modes go
// together, no range refusal, planning on every change of view, field of
// view, size, source and mode (the frames equal the engine's own, driven
// directly), 32-bit destinations in every mode, and the worker threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/exact.h"
#include "render/render_internal.h"

namespace {

PanoramaInfo fisheye(int32_t width, int32_t height) {
  PanoramaInfo info;
  info.width = width, info.height = height;
  info.uorigin = width / 2.0f, info.vorigin = height / 2.0f;
  info.radius = std::min(width, height) / 2.0f - 1;
  return info;
}

PanoramaInfo equirectangular(int32_t width, int32_t height) {
  PanoramaInfo info;
  info.width = width, info.height = height;
  info.equirectangular = 1;
  return info;
}

// Every pixel a different value, in each depth's format.
template <typename T>
std::vector<T> coded_picture(int32_t width, int32_t height, uint32_t mask) {
  std::vector<T> p(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<T>((i * 2654435761u) & mask);
  return p;
}

class ExactModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_renderer_state();
    ZRXSetThreads(2);
  }
  RendererState& s = renderer_state;
};

// Sources drawn only by the exact mode switch to it and keep it; the others
// leave the mode as it was and every mode stays open to them.
TEST_F(ExactModeTest, SourcesChooseTheModesTheyAllow) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  const uint8_t pixel = 0;
  struct Case {
    const char* what;
    PanoramaInfo info;
    bool exact_only;
  };
  PanoramaInfo strip = fisheye(4096, 1024);
  strip.cylinder = 1;
  PanoramaInfo wide_strip = fisheye(8192, 1024);
  wide_strip.cylinder = 1;
  const Case cases[] = {
      {"fisheye 4096", fisheye(4096, 4096), false},
      {"fisheye 4097 wide", fisheye(4097, 2000), true},
      {"fisheye 4097 high", fisheye(2000, 4097), true},
      {"cylinder 4096", strip, false},
      {"cylinder 8192", wide_strip, true},
      {"equirectangular small", equirectangular(64, 32), true},
      {"equirectangular 16384 x 8192", equirectangular(16384, 8192), true},
  };
  for (const Case& c : cases) {
    for (uint8_t start : {0, 1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << c.what << ", from mode " << int(start));
      ASSERT_EQ(ZRXSetSource(&pixel, fisheye(256, 256)), 0);
      ASSERT_EQ(ZRXSetRenderMode(start), 0);
      ASSERT_EQ(ZRXSetSource(&pixel, c.info), 0);
      EXPECT_EQ(s.mode, c.exact_only ? uint8_t{RENDER_EXACT} : start);
      for (uint8_t mode : {0, 1, 2}) {
        const uint8_t before = s.mode;
        EXPECT_EQ(ZRXSetRenderMode(mode), c.exact_only ? 2 : 0) << int(mode);
        EXPECT_EQ(s.mode, c.exact_only ? before : mode);
      }
      EXPECT_EQ(ZRXSetRenderMode(RENDER_EXACT), 0);
      EXPECT_EQ(s.mode, RENDER_EXACT);
      EXPECT_TRUE(s.exact_planned);
    }
  }
  // Beyond the exact mode's sizes: not installed, the mode unchanged.
  ASSERT_EQ(ZRXSetSource(&pixel, fisheye(256, 256)), 0);
  ASSERT_EQ(ZRXSetRenderMode(1), 0);
  EXPECT_EQ(ZRXSetSource(&pixel, equirectangular(16385, 8192)), 3);
  EXPECT_EQ(ZRXSetSource(&pixel, equirectangular(16384, 8193)), 3);
  EXPECT_EQ(s.mode, RENDER_ROWS);
  EXPECT_EQ(s.source_width, 256);
}

// A cropped equirectangular picture must lie within its full panorama (it may
// run round past the seam): one that does not is installed (the exact mode
// clamps its taps) with 2.
TEST_F(ExactModeTest, CropsOutsideTheirPanoramaAreReported) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  const uint8_t pixel = 0;
  struct Case {
    int32_t fw, fh, left, top;
    uint8_t result;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},         {1000, 500, 0, 0, 0},   {1000, 500, 936, 468, 0},
      {1000, 500, 999, 0, 0},  // round past the seam
      {1000, 500, 1000, 0, 2}, {1000, 500, 0, 469, 2}, {1000, 500, -1, 0, 2},
      {1000, 500, 0, -1, 2},   {32, 500, 0, 0, 2},     {1000, 20, 0, 0, 2},
  };
  for (const Case& c : cases) {
    PanoramaInfo info = equirectangular(64, 32);
    info.full_width = c.fw, info.full_height = c.fh, info.crop_left = c.left, info.crop_top = c.top;
    EXPECT_EQ(ZRXSetSource(&pixel, info), c.result) << c.fw << " " << c.left << " " << c.top;
    EXPECT_EQ(s.source_pixels, &pixel);
    EXPECT_EQ(s.mode, RENDER_EXACT);
  }
}

// In the exact mode every rotation is a view: behind a fisheye, at the poles
// of an equirectangular picture. Only a matrix that is not a rotation is
// refused, and it leaves the accepted view in place.
TEST_F(ExactModeTest, NoViewIsRefusedForRange) {
  ASSERT_EQ(ZRXInitialize(48, 64, 0), 0);
  std::vector<uint8_t> picture(256 * 256, 9);
  std::vector<uint8_t> frame(48 * 64, 1);
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye(256, 256)), 0);
  ASSERT_EQ(ZRXSetDestination(frame.data(), 8), 0);
  ASSERT_EQ(ZRXSetRenderMode(0), 0);
  EXPECT_EQ(ZRXSetViewAngles(0, 180, 0), 2);  // the back pole, in mode 0
  ASSERT_EQ(ZRXSetRenderMode(3), 0);
  EXPECT_EQ(ZRXSetFieldOfView(150, 120), 0);
  for (float tilt : {-90.0f, 0.0f, 90.0f}) {
    for (float pan : {0.0f, 90.0f, 180.0f}) {
      EXPECT_EQ(ZRXSetViewAngles(tilt, pan, 30), 0) << tilt << " " << pan;
      EXPECT_EQ(ZRXRenderFrame(0), 0);
    }
  }
  // Straight behind the lens: nothing of the picture, all black.
  ASSERT_EQ(ZRXSetFieldOfView(50, 40), 0);
  ASSERT_EQ(ZRXSetViewAngles(0, 180, 0), 0);
  ASSERT_EQ(ZRXRenderFrame(0), 0);
  for (uint8_t p : frame) ASSERT_EQ(p, 0);
  ASSERT_EQ(ZRXSetViewAngles(0, 0, 0), 0);
  ASSERT_EQ(ZRXRenderFrame(0), 0);
  EXPECT_EQ(frame[24 * 64 + 32], 9);

  float accepted[9];
  std::memcpy(accepted, s.view_matrix, sizeof accepted);
  const float scaled[9] = {1.1f, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(ZRXSetViewMatrix(scaled), 3);
  EXPECT_EQ(std::memcmp(accepted, s.view_matrix, sizeof accepted), 0);
}

// The engine's source as the test builds it from a PanoramaInfo, on its own.
ExactSource engine_source(const void* pixels, const PanoramaInfo& info) {
  ExactSource e;
  e.pixels = pixels;
  e.width = info.width, e.height = info.height;
  e.kind = info.equirectangular ? ExactSource::equirectangular
           : info.cylinder      ? ExactSource::cylinder
                                : ExactSource::fisheye;
  e.uorigin = info.uorigin, e.vorigin = info.vorigin, e.radius = info.radius;
  e.lensangle = info.lensangle;
  e.curve_custom = false;
  for (int i = 0; i < 6; i++)
    e.curve_custom = e.curve_custom || info.lensfalloff[i] != 0.25f * (i / 2 + 1);
  for (int i = 0; i < 3; i++) {
    e.curve_x[i + 1] = info.lensfalloff[2 * i];
    e.curve_y[i + 1] = info.lensfalloff[2 * i + 1];
  }
  if (e.curve_custom) spline(e.curve_x, e.curve_y, 5, 1.0f, 1.0f, e.curve_y2);
  e.full_width = info.full_width, e.full_height = info.full_height;
  e.crop_left = info.crop_left, e.crop_top = info.crop_top;
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  lookat(info.viewdir, 0.0f, m);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) e.orientation[3 * i + j] = m[3 * j + i];
  return e;
}

ExactView engine_view(int32_t rows, int32_t cols, bool flip, float hfov, float vfov, float tilt,
                      float pan, float roll) {
  ExactView w;
  w.rows = rows, w.cols = cols, w.flip = flip;
  w.hfov_deg = hfov, w.vfov_deg = vfov;
  const float angles[3] = {tilt * kRadiansPerDegree, pan * kRadiansPerDegree,
                           roll * kRadiansPerDegree};
  angles_to_view_matrix(angles, w.view_matrix);
  return w;
}

// Through the operations, after each kind of change (view, field of view,
// size, source, mode) as the last operation before the frame, the frame is
// the one the engine draws when driven directly with the same picture and
// view; then at every depth and filter.
TEST_F(ExactModeTest, FramesEqualTheEngineDrivenDirectly) {
  const auto pictures8 = coded_picture<uint8_t>(600, 300, 0xff);
  const auto pictures16 = coded_picture<uint16_t>(600, 300, 0x7fff);
  const auto pictures32 = coded_picture<uint32_t>(600, 300, 0xffffff);
  const void* sources[3] = {pictures8.data(), pictures16.data(), pictures32.data()};
  PanoramaInfo lens = fisheye(300, 300);
  lens.lensfalloff[1] = 0.3f;  // a lens curve
  lens.viewdir[0] = 0.2f;      // and a turned lens
  lens.lensangle = 0.6f;
  PanoramaInfo strip = fisheye(600, 300);
  strip.cylinder = 1;
  const PanoramaInfo full = equirectangular(600, 300);
  PanoramaInfo crop = equirectangular(600, 300);
  crop.full_width = 1200, crop.full_height = 600, crop.crop_left = 1100, crop.crop_top = 100;
  struct Step {
    const char* what;
    const PanoramaInfo* info;
    int32_t rows, cols;
    uint8_t flip;
    float hfov, vfov, tilt, pan, roll;
    bool through_mode_1;  // leave the exact mode and come back
  };
  // ZRXInitialize starts the field of view at 90 x 60. The crop runs round
  // past the seam.
  const Step steps[] = {
      {"lens", &lens, 60, 80, 0, 90, 60, 5, 10, 0, false},
      {"view", &lens, 60, 80, 0, 90, 60, -20, 30, 25, false},
      {"field of view", &lens, 60, 80, 0, 40, 30, -20, 30, 25, false},
      {"size and flip", &lens, 71, 133, 1, 90, 60, -20, 30, 25, false},
      {"mode", &lens, 71, 133, 1, 90, 60, -20, 30, 25, true},
      {"source: cylinder", &strip, 71, 133, 1, 90, 60, -20, 30, 25, false},
      {"source: equirectangular", &full, 71, 133, 1, 90, 60, -20, 30, 25, false},
      {"view at the pole", &full, 71, 133, 1, 90, 60, 80, 170, -10, false},
      {"source: cropped over the seam", &crop, 71, 133, 1, 90, 60, 10, 170, 0, false},
  };
  Step now = {"", nullptr, 0, 0, 255, 0, 0, 0, 0, 0, false};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.rows != now.rows || step.cols != now.cols || step.flip != now.flip) {
      ASSERT_EQ(ZRXInitialize(step.rows, step.cols, step.flip), 0);
      ASSERT_EQ(s.hfov, step.hfov);
    }
    if (step.info != now.info) {
      ASSERT_EQ(ZRXSetSource(pictures32.data(), *step.info), 0);
    }
    if (step.through_mode_1) {
      ASSERT_EQ(ZRXSetRenderMode(1), 0);
    }
    if (s.mode != RENDER_EXACT) {
      ASSERT_EQ(ZRXSetRenderMode(3), 0);
    }
    if (step.hfov != s.hfov || step.vfov != s.vfov) {
      ASSERT_EQ(ZRXSetFieldOfView(step.hfov, step.vfov), 0);
    }
    if (step.tilt != now.tilt || step.pan != now.pan || step.roll != now.roll) {
      ASSERT_EQ(ZRXSetViewAngles(step.tilt, step.pan, step.roll), 0);
    }
    now = step;
    const ExactView view = engine_view(step.rows, step.cols, step.flip, step.hfov, step.vfov,
                                       step.tilt, step.pan, step.roll);
    const size_t n = static_cast<size_t>(step.rows) * step.cols;
    std::vector<uint32_t> got(n), want(n);
    bool after_the_change = true;  // the first frame, at 32 bits, follows the change
    for (int d : {2, 0, 1, 2}) {
      const int bits = 8 << d;
      for (uint8_t filter : {1, 0}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, filter " << int(filter));
        if (!after_the_change) {
          ASSERT_EQ(ZRXSetSource(sources[d], *step.info), 0);
        }
        after_the_change = false;
        std::fill(got.begin(), got.end(), 0xdeadbeef);
        std::fill(want.begin(), want.end(), 0xdeadbeef);
        ASSERT_EQ(ZRXSetDestination(got.data(), bits), 0);
        ASSERT_EQ(ZRXRenderFrame(filter), 0);
        ASSERT_TRUE(exact_plan_view(engine_source(sources[d], *step.info), view));
        exact_render(want.data(), bits, filter != 0);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), n * 4), 0);
        // Drawn: the frame is not the fill it started from.
        const size_t words = n * bits / 32;
        EXPECT_LT(std::count(got.begin(), got.begin() + words, 0xdeadbeefu), words / 2);
      }
    }
  }
}

// Modes 0..2 draw 32-bit pictures with the same nearest gather as 16-bit
// ones: with each pixel's index coded in its value, the 32-bit frame reads
// the very pixels the 16-bit frame reads, at every pixel.
TEST_F(ExactModeTest, SpecifiedModesGatherThirtyTwoBitPixels) {
  const int32_t w = 512, h = 512;
  std::vector<uint32_t> picture32(static_cast<size_t>(w) * h);
  std::vector<uint16_t> picture16(picture32.size());
  for (size_t i = 0; i < picture32.size(); i++) {
    picture32[i] = static_cast<uint32_t>(i) | 0x00a00000u;
    picture16[i] = static_cast<uint16_t>(i);
  }
  PanoramaInfo lens = fisheye(w, h);
  lens.radius = 250;
  PanoramaInfo strip = fisheye(w, h);
  strip.cylinder = 1;
  ASSERT_EQ(ZRXInitialize(120, 160, 0), 0);
  ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
  const size_t n = 120 * 160;
  std::vector<uint32_t> frame32(n);
  std::vector<uint16_t> frame16(n);
  struct Case {
    uint8_t mode;
    const PanoramaInfo* info;
    float tilt, pan;
  };
  for (const Case& c : {Case{0, &lens, 10, 5}, Case{1, &lens, -15, 20}, Case{2, &strip, 0, 170}}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
    for (uint8_t filter : {0, 1}) {
      ASSERT_EQ(ZRXSetSource(picture16.data(), *c.info), 0);
      ASSERT_EQ(ZRXSetRenderMode(c.mode), 0);
      ASSERT_EQ(ZRXSetViewAngles(c.tilt, c.pan, 0), 0);
      ASSERT_EQ(ZRXSetDestination(frame16.data(), 16), 0);
      ASSERT_EQ(ZRXRenderFrame(0), 0);
      ASSERT_EQ(ZRXSetSource(picture32.data(), *c.info), 0);
      ASSERT_EQ(ZRXSetDestination(frame32.data(), 32), 0);
      std::fill(frame32.begin(), frame32.end(), 0);
      ASSERT_EQ(ZRXRenderFrame(filter), 0);  // 32 bits: nearest in these modes
      int mismatches = 0;
      for (size_t i = 0; i < n; i++) {
        const uint32_t p = frame32[i];
        if (((p & 0xff000000u) != 0 || (p >> 16) < 0xa0 ||
             static_cast<uint16_t>(p) != frame16[i]) &&
            mismatches++ < 5) {
          ADD_FAILURE() << "pixel " << i << ": " << std::hex << p << " against " << frame16[i];
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// The largest destination in every mode: each draws it to its last pixel.
TEST_F(ExactModeTest, LargestDestinationIsDrawnWhole) {
  const int32_t rows = kMaxDestinationRows, cols = kMaxDestinationCols;
  ASSERT_EQ(ZRXInitialize(rows, cols, 0), 0);
  std::vector<uint8_t> picture(1024 * 1024, 5);
  std::vector<uint8_t> frame(static_cast<size_t>(rows) * cols);
  PanoramaInfo lens = fisheye(1024, 1024);
  lens.lensangle = 0.7f;
  ASSERT_EQ(ZRXSetSource(picture.data(), lens), 0);
  ASSERT_EQ(ZRXSetDestination(frame.data(), 8), 0);
  ASSERT_EQ(ZRXSetFieldOfView(90, 50.625f), 0);
  for (uint8_t mode : {0, 1, 3}) {
    std::fill(frame.begin(), frame.end(), 1);
    ASSERT_EQ(ZRXSetRenderMode(mode), 0);
    ASSERT_EQ(ZRXSetViewAngles(0, 0, 0), 0);
    ASSERT_EQ(ZRXRenderFrame(0), 0);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 5), static_cast<ptrdiff_t>(frame.size()))
        << int(mode);
  }
}

// The frame does not depend on the number of worker threads.
TEST_F(ExactModeTest, ThreadsSetTheWorkersAndKeepTheFrame) {
  const int32_t rows = 300, cols = 400;
  ASSERT_EQ(ZRXInitialize(rows, cols, 0), 0);
  const auto picture = coded_picture<uint32_t>(2000, 1000, 0xffffff);
  ASSERT_EQ(ZRXSetSource(picture.data(), equirectangular(2000, 1000)), 0);
  ASSERT_EQ(ZRXSetViewAngles(30, 100, 10), 0);
  std::vector<uint32_t> one(static_cast<size_t>(rows) * cols), many(one.size());
  ZRXSetThreads(1);
  EXPECT_EQ(exact_threads(), 1);
  ASSERT_EQ(ZRXSetDestination(one.data(), 32), 0);
  ASSERT_EQ(ZRXRenderFrame(1), 0);
  for (int32_t count : {2, 5, 0, 100}) {
    ZRXSetThreads(count);
    EXPECT_EQ(exact_threads(), std::clamp(count, 1, 64));
    std::fill(many.begin(), many.end(), 0);
    ASSERT_EQ(ZRXSetDestination(many.data(), 32), 0);
    ASSERT_EQ(ZRXRenderFrame(1), 0);
    EXPECT_EQ(many, one) << count;
  }
}

}  // namespace
