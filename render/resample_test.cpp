// Resamplers. The main tool is a position-coded 16-bit picture: each pixel's
// value is its own index (row x width + column), so a frame drawn with
// nearest sampling shows, pixel by pixel, which source pixel it read. The
// tests predict those positions independently from the view's samples (a
// double-precision least-squares fit for mode 0; the closed form of the
// 13.19 fixed-point stepping for the row modes) and compare every pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/report.h"
#include "render/exact_projection.h"
#include "render/render_internal.h"

namespace {

std::vector<uint16_t> position_picture(int32_t width, int32_t height) {
  std::vector<uint16_t> p(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<uint16_t>(i);
  return p;
}

PanoramaInfo fisheye_info(int32_t size, float radius, float lensangle = 0.5f) {
  PanoramaInfo info;
  info.width = info.height = size;
  info.uorigin = info.vorigin = size / 2.0f;
  info.radius = radius;
  info.lensangle = lensangle;
  return info;
}

PanoramaInfo cylinder_info(int32_t width, int32_t height) {
  PanoramaInfo info;
  info.width = width;
  info.height = height;
  info.cylinder = 1;
  return info;
}

// ---------------------------------------------------------------------------
// Independent predictions
// ---------------------------------------------------------------------------

// Mode 0: least squares in double over the nine grid points.
struct GridFit {
  double cu[5], cv[5];
};

GridFit fit_grid(const RendererState& s) {
  const double hc = (s.cols - 1) * 0.5, hr = (s.rows - 1) * 0.5;
  double n[5][5] = {}, bu[5] = {}, bv[5] = {};
  for (int p = 0; p < 9; p++) {
    double x = (p % 3) * hc, y = (p / 3) * hr;
    const double a[5] = {1, x, y, x * x, y * y};
    for (int k = 0; k < 5; k++) {
      for (int l = 0; l < 5; l++) n[k][l] += a[k] * a[l];
      bu[k] += a[k] * s.grid_samples.u[p];
      bv[k] += a[k] * s.grid_samples.v[p];
    }
  }
  // Gaussian elimination with partial pivoting, both right-hand sides at once.
  for (int c = 0; c < 5; c++) {
    int best = c;
    for (int r = c + 1; r < 5; r++) {
      if (std::fabs(n[r][c]) > std::fabs(n[best][c])) best = r;
    }
    std::swap(n[c], n[best]);
    std::swap(bu[c], bu[best]);
    std::swap(bv[c], bv[best]);
    for (int r = c + 1; r < 5; r++) {
      double f = n[r][c] / n[c][c];
      for (int k = c; k < 5; k++) n[r][k] -= f * n[c][k];
      bu[r] -= f * bu[c];
      bv[r] -= f * bv[c];
    }
  }
  GridFit fit;
  for (int c = 4; c >= 0; c--) {
    double su = bu[c], sv = bv[c];
    for (int k = c + 1; k < 5; k++) su -= n[c][k] * fit.cu[k], sv -= n[c][k] * fit.cv[k];
    fit.cu[c] = su / n[c][c];
    fit.cv[c] = sv / n[c][c];
  }
  return fit;
}

// A rounded part and whether single-precision rounding could have landed it
// on the other side of .5.
struct Part {
  int64_t value;
  bool near_half;
};

Part round_part(double value) {
  double t = std::trunc(value + 0.5);
  double frac = value + 0.5 - std::floor(value + 0.5);
  return {static_cast<int64_t>(t), frac < 0.03 || frac > 0.97};
}

// Row modes: the 13.19 quadratic of one row in closed form.
struct RowSteps {
  int64_t u0, du, ddu, v0, dv, ddv;
};

int64_t to_fixed(float f) {  // toward zero, as the resampler's conversion
  return static_cast<int64_t>(std::trunc(static_cast<double>(f) * 524288.0));
}

RowSteps row_steps(const RowSpan& span, int32_t cols) {
  const float n = static_cast<float>(cols), n2 = static_cast<float>(cols * cols);
  const float bu = (4.0f * span.u[1] - 3.0f * span.u[0] - span.u[2]) / n;
  const float au = 2.0f * (span.u[0] - 2.0f * span.u[1] + span.u[2]) / n2;
  const float bv = (4.0f * span.v[1] - 3.0f * span.v[0] - span.v[2]) / n;
  const float av = 2.0f * (span.v[0] - 2.0f * span.v[1] + span.v[2]) / n2;
  return {to_fixed(span.u[0]), to_fixed(bu + au), to_fixed(2.0f * au),
          to_fixed(span.v[0]), to_fixed(bv + av), to_fixed(2.0f * av)};
}

inline int64_t at_step(int64_t p0, int64_t dp, int64_t ddp, int64_t k) {
  return p0 + k * dp + k * (k - 1) / 2 * ddp;
}

// Column and row read by pixel k of the row.
void row_position(const RowSteps& r, int64_t k, int64_t* col, int64_t* row) {
  *col = at_step(r.u0, r.du, r.ddu, k) >> 19;
  *row = at_step(r.v0, r.dv, r.ddv, k) >> 19;
}

// The seam rule, applied by the test to the spans as they were before a frame.
void bridge_seam(RowSpan& span, float width) {
  if (span.u[1] < span.u[0] && span.u[1] < span.u[2]) {
    span.u[2] -= width;
  } else if (span.u[1] > span.u[0] && span.u[2] < span.u[1]) {
    span.u[0] += width;
  }
}

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------

class ResampleTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_renderer_state(); }
  void initialise(int32_t rows, int32_t cols) {
    ASSERT_EQ(ZRXInitialize(rows, cols, 0), 0);
    frame16.assign(static_cast<size_t>(rows) * cols, 0xffff);
    frame8.assign(static_cast<size_t>(rows) * cols, 0xff);
  }
  uint16_t pixel(int32_t x, int32_t y) const {
    return frame16[static_cast<size_t>(y) * s.cols + x];
  }
  void render16(uint8_t filter = 0) {
    ASSERT_EQ(ZRXSetDestination(frame16.data(), 16), 0);
    ASSERT_EQ(ZRXRenderFrame(filter), 0);
  }

  // Every pixel of a mode-0 frame against the fit; returns the share of
  // pixels whose prediction sat at a rounding boundary.
  double check_grid_frame() {
    const GridFit fit = fit_grid(s);
    const int64_t w = s.source_width;
    int64_t near = 0, mismatches = 0;
    for (int32_t y = 0; y < s.rows; y++) {
      Part rv = round_part(y * (fit.cv[2] + y * fit.cv[4]) + fit.cv[0]);
      Part ru = round_part(y * (fit.cu[2] + y * fit.cu[4]) + fit.cu[0]);
      for (int32_t x = 0; x < s.cols; x++) {
        Part cv = round_part(x * (fit.cv[1] + x * fit.cv[3]));
        Part cu = round_part(x * (fit.cu[1] + x * fit.cu[3]));
        int64_t row = rv.value + cv.value, col = ru.value + cu.value;
        int64_t got = pixel(x, y), got_row = got / w, got_col = got % w;
        int64_t slack_r = rv.near_half + cv.near_half, slack_c = ru.near_half + cu.near_half;
        if (slack_r || slack_c) near++;
        if (std::llabs(got_row - row) > slack_r || std::llabs(got_col - col) > slack_c) {
          if (mismatches++ < 5) {
            ADD_FAILURE() << "pixel " << x << "," << y << " read " << got_col << "," << got_row
                          << " predicted " << col << "," << row;
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
    return double(near) / (double(s.rows) * s.cols);
  }

  // Every pixel of a row-mode frame against the closed-form stepping.
  void check_row_frame(const std::vector<RowSpan>& before) {
    const int64_t w = s.source_width;
    int64_t mismatches = 0;
    for (int32_t y = 0; y < s.rows; y++) {
      RowSpan span = before[y];
      if (s.cylinder) bridge_seam(span, static_cast<float>(w));
      for (int k = 0; k < 3; k++) {
        ASSERT_EQ(span.u[k], s.row_spans[y].u[k]) << "row " << y;  // written back
      }
      RowSteps r = row_steps(span, s.cols);
      for (int32_t x = 0; x < s.cols; x++) {
        int64_t col, row;
        row_position(r, x, &col, &row);
        int64_t predicted = row * w + col;  // linear: may reach the next row on a cylinder
        if (pixel(x, y) != predicted && mismatches++ < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " read " << pixel(x, y) << " predicted "
                        << predicted;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }

  RendererState& s = renderer_state;
  std::vector<uint16_t> frame16;
  std::vector<uint8_t> frame8;
};

// ---------------------------------------------------------------------------
// Every pixel against its predicted position, each mode
// ---------------------------------------------------------------------------

struct View {
  float tilt, pan, roll;
};

TEST_F(ResampleTest, GridFramesReadThePredictedPixels) {
  const auto picture = position_picture(256, 256);
  initialise(480, 640);
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye_info(256, 127)), 0);
  ASSERT_EQ(ZRXSetRenderMode(0), 0);
  ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
  // (Not the straight view: its symmetric samples put the row parts' constant
  // within 0.01 of a rounding boundary, so every pixel would have that slack.)
  for (View v : {View{2, 3, 0}, View{15, -20, 10}, View{-30, 25, -5}, View{5, 40, 30}}) {
    SCOPED_TRACE(testing::Message() << "view " << v.tilt << "," << v.pan << "," << v.roll);
    ASSERT_EQ(ZRXSetViewAngles(v.tilt, v.pan, v.roll), 0);
    render16();
    ASSERT_EQ(s.clamped_entries, 0);
    double near = check_grid_frame();
    EXPECT_LT(near, 0.3);  // most pixels are decided exactly, none is off by more than one
  }
}

TEST_F(ResampleTest, RowFramesReadThePredictedPixels) {
  const auto picture = position_picture(256, 256);
  initialise(480, 640);
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye_info(256, 127, 0.6f)), 0);
  ASSERT_EQ(ZRXSetRenderMode(1), 0);
  ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
  for (View v : {View{0, 0, 0}, View{15, -20, 10}, View{-40, 35, -5}, View{60, 0, 45}}) {
    SCOPED_TRACE(testing::Message() << "view " << v.tilt << "," << v.pan << "," << v.roll);
    ASSERT_EQ(ZRXSetViewAngles(v.tilt, v.pan, v.roll), 0);
    std::vector<RowSpan> before(s.row_spans, s.row_spans + s.rows);
    render16();
    ASSERT_EQ(s.guarded_rows, 0);
    check_row_frame(before);
  }
}

// Including views across the seam, where a row's columns run past either end
// and the linear index reaches into the neighbouring source row.
TEST_F(ResampleTest, CylinderFramesReadThePredictedPixels) {
  const auto picture = position_picture(512, 128);
  initialise(480, 640);
  ASSERT_EQ(ZRXSetSource(picture.data(), cylinder_info(512, 128)), 0);
  ASSERT_EQ(ZRXSetRenderMode(2), 0);
  ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
  bool reached_before = false, reached_after = false;
  for (View v : {View{0, 0, 0}, View{10, 60, 5}, View{-8, -90, 0}, View{0, -80, 0},
                 View{5, -100, -3}, View{0, 270, 0}}) {
    SCOPED_TRACE(testing::Message() << "view " << v.tilt << "," << v.pan << "," << v.roll);
    ASSERT_EQ(ZRXSetViewAngles(v.tilt, v.pan, v.roll), 0);
    std::vector<RowSpan> before(s.row_spans, s.row_spans + s.rows);
    render16();
    ASSERT_EQ(s.guarded_rows, 0);
    check_row_frame(before);
    for (int32_t y = 0; y < s.rows; y++) {
      reached_before |= std::min(s.row_spans[y].u[0], s.row_spans[y].u[2]) < 0;
      reached_after |= std::max(s.row_spans[y].u[0], s.row_spans[y].u[2]) > 512;
    }
    // Drawn again from the same view: the spans are already bridged and stay.
    std::vector<RowSpan> bridged(s.row_spans, s.row_spans + s.rows);
    render16();
    check_row_frame(bridged);
  }
  EXPECT_TRUE(reached_before);
  EXPECT_TRUE(reached_after);
}

// Cylinders wider than 2048 columns across the seam: the bridged end column
// lies beyond 4096 for the widest. Two pictures code each pixel's column and
// row (a picture this size has more pixels than a 16-bit value can number), so
// every pixel's linear index is checked against the closed-form stepping; no
// message may appear. Under the sanitizers the 8-bit and bilinear frames of
// the same views check that nothing is read outside the picture.
TEST_F(ResampleTest, WideCylindersAcrossTheSeamReadThePredictedPixels) {
  for (int32_t width : {4096, 3000, 2049}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    const int32_t height = 512;
    std::vector<uint16_t> columns(static_cast<size_t>(width) * height);
    std::vector<uint16_t> rows(columns.size());
    for (size_t i = 0; i < columns.size(); i++) {
      columns[i] = static_cast<uint16_t>(i % width);
      rows[i] = static_cast<uint16_t>(i / width);
    }
    const std::vector<uint8_t> picture8(columns.size(), 7);
    reset_renderer_state();
    initialise(480, 640);
    ASSERT_EQ(ZRXSetSource(columns.data(), cylinder_info(width, height)), 0);
    ASSERT_EQ(ZRXSetRenderMode(2), 0);
    ASSERT_EQ(ZRXSetFieldOfView(90, 37.5f), 0);
    float highest = 0, lowest = 0;
    for (View v : {View{0, -90, 0}, View{6, -85, 4}, View{-5, -97, -2}, View{0, -60, 0},
                   View{0, -120, 0}, View{3, 270, 0}}) {
      SCOPED_TRACE(testing::Message() << "view " << v.tilt << "," << v.pan << "," << v.roll);
      ReportCapture capture;
      ASSERT_EQ(ZRXSetViewAngles(v.tilt, v.pan, v.roll), 0);
      std::vector<RowSpan> before(s.row_spans, s.row_spans + s.rows);
      ASSERT_EQ(ZRXSetSource(columns.data(), cylinder_info(width, height)), 0);
      render16();
      const std::vector<uint16_t> column_frame = frame16;
      ASSERT_EQ(s.guarded_rows, 0);
      ASSERT_EQ(ZRXSetSource(rows.data(), cylinder_info(width, height)), 0);
      render16();  // the spans are bridged now and stay so
      ASSERT_EQ(s.guarded_rows, 0);
      int64_t mismatches = 0;
      for (int32_t y = 0; y < s.rows; y++) {
        RowSpan span = before[y];
        bridge_seam(span, static_cast<float>(width));
        for (int k = 0; k < 3; k++) ASSERT_EQ(span.u[k], s.row_spans[y].u[k]) << "row " << y;
        highest = std::max({highest, span.u[0], span.u[2]});
        lowest = std::min({lowest, span.u[0], span.u[2]});
        RowSteps r = row_steps(span, s.cols);
        for (int32_t x = 0; x < s.cols; x++) {
          int64_t col, row;
          row_position(r, x, &col, &row);
          const size_t i = static_cast<size_t>(y) * s.cols + x;
          int64_t got = int64_t{frame16[i]} * width + column_frame[i];
          if (got != row * width + col && mismatches++ < 5) {
            ADD_FAILURE() << "pixel " << x << "," << y << " read " << got << " predicted "
                          << row * width + col;
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
      render16(1);  // bilinear: inside the picture too
      ASSERT_EQ(ZRXSetSource(picture8.data(), cylinder_info(width, height)), 0);
      ASSERT_EQ(ZRXSetDestination(frame8.data(), 8), 0);
      ASSERT_EQ(ZRXRenderFrame(0), 0);
      ASSERT_EQ(s.guarded_rows, 0);
      for (uint8_t p : frame8) ASSERT_EQ(p, 7);
      EXPECT_TRUE(capture.messages().empty()) << capture.last();
    }
    // The seam was crossed both ways; the widest reaches past 4096.
    EXPECT_LT(lowest, 0);
    EXPECT_GT(highest, width);
    if (width == 4096) {
      EXPECT_GT(highest, 4096 + 200);
    }
  }
}

// Inside +-4096 the row modes step exactly as the 32-bit 13.19 stepping from
// float2fixed does: the same index for every pixel, inside the picture or
// (through the guard's clamping) outside it, on a fisheye and on a cylinder.
TEST_F(ResampleTest, RowStepsInsideTheOldRangeAreThe32BitSteps) {
  const auto picture = position_picture(256, 256);
  initialise(64, 200);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> near(-100.0f, 360.0f), far(-3000.0f, 3000.0f);
  int64_t guarded = 0;
  for (bool cylinder : {false, true}) {
    SCOPED_TRACE(cylinder ? "cylinder" : "fisheye");
    ASSERT_EQ(ZRXSetSource(picture.data(),
                           cylinder ? cylinder_info(256, 256) : fisheye_info(256, 127, 0.6f)),
              0);
    ASSERT_EQ(ZRXSetRenderMode(cylinder ? 2 : 1), 0);
    for (int32_t y = 0; y < s.rows; y++) {
      auto pick = [&] { return y % 8 == 7 ? far(random) : near(random); };
      // Increasing columns, so that the seam rule leaves the span alone.
      float u[3] = {pick(), pick(), pick()};
      std::sort(u, u + 3);
      s.row_spans[y] = RowSpan{{u[0], u[1], u[2]}, {pick(), pick(), pick()}};
    }
    std::vector<RowSpan> spans(s.row_spans, s.row_spans + s.rows);
    render16();
    guarded += s.guarded_rows;
    const int64_t last = 256 * 256 - 1;
    for (int32_t y = 0; y < s.rows; y++) {
      const RowSpan& span = spans[y];
      const float n = static_cast<float>(s.cols), n2 = n * n;
      const float bu = (4.0f * span.u[1] - 3.0f * span.u[0] - span.u[2]) / n;
      const float au = 2.0f * (span.u[0] - 2.0f * span.u[1] + span.u[2]) / n2;
      const float bv = (4.0f * span.v[1] - 3.0f * span.v[0] - span.v[2]) / n;
      const float av = 2.0f * (span.v[0] - 2.0f * span.v[1] + span.v[2]) / n2;
      uint32_t du = static_cast<uint32_t>(float2fixed(bu + au));
      uint32_t ddu = static_cast<uint32_t>(float2fixed(2.0f * au));
      uint32_t dv = static_cast<uint32_t>(float2fixed(bv + av));
      uint32_t ddv = static_cast<uint32_t>(float2fixed(2.0f * av));
      uint32_t u = static_cast<uint32_t>(float2fixed(span.u[0]));
      uint32_t v = static_cast<uint32_t>(float2fixed(span.v[0]));
      for (int32_t x = 0; x < s.cols; x++) {
        int64_t c = static_cast<int32_t>(u) >> 19, r = static_cast<int32_t>(v) >> 19;
        int64_t expected =
            cylinder ? std::clamp<int64_t>(r * 256 + c, 0, last)
                     : std::clamp<int64_t>(r, 0, 255) * 256 + std::clamp<int64_t>(c, 0, 255);
        ASSERT_EQ(pixel(x, y), expected) << x << "," << y;
        u += du, du += ddu, v += dv, dv += ddv;
      }
    }
  }
  EXPECT_GT(guarded, 0);  // both the plain and the guarded rows were compared
  EXPECT_LT(guarded, 2 * 64);
}

// Positions past 4096 but within the wide range are addressed exactly, also
// by the guarded rows; only values beyond it are reported, once per frame
// however many rows carry them, and the frame stays inside the picture.
TEST_F(ResampleTest, OutOfRangeIsReportedOncePerFrame) {
  const auto picture = position_picture(128, 64);
  initialise(6, 50);
  PanoramaInfo fisheye = fisheye_info(64, 30);
  fisheye.width = 128, fisheye.uorigin = 64;
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye), 0);
  ASSERT_EQ(ZRXSetRenderMode(1), 0);
  {
    ReportCapture capture;
    for (int32_t y = 0; y < s.rows; y++) {
      s.row_spans[y] = y % 2 ? RowSpan{{-9000, -8000, -7000}, {20, 30, 40}}
                             : RowSpan{{20, 21, 22}, {9000, 9100, 9400}};
    }
    render16();
    EXPECT_TRUE(capture.messages().empty()) << capture.last();
    EXPECT_EQ(s.guarded_rows, s.rows);
    for (int32_t y = 0; y < s.rows; y++) {
      RowSteps r = row_steps(s.row_spans[y], s.cols);
      for (int32_t x = 0; x < s.cols; x++) {
        int64_t col, row;
        row_position(r, x, &col, &row);
        ASSERT_EQ(pixel(x, y),
                  std::clamp<int64_t>(row, 0, 63) * 128 + std::clamp<int64_t>(col, 0, 127))
            << x << "," << y;
      }
    }
  }
  ReportCapture capture;
  for (int32_t y = 0; y < s.rows; y++) {
    s.row_spans[y] = y < 3 ? RowSpan{{1.0e6f, 1.0e6f + 64, 1.0e6f + 128}, {30, 30, 30}}
                           : RowSpan{{10, 20, 30}, {-5.0e7f, 0, 5.0e7f}};
  }
  for (int frame = 1; frame <= 2; frame++) {
    render16();
    ASSERT_EQ(capture.messages().size(), static_cast<size_t>(frame));
    EXPECT_NE(capture.last().find("out of range for float2fixed conversion\n(Source image "
                                  "dimension exceeds 4096)"),
              std::string::npos)
        << capture.last();
    EXPECT_EQ(capture.last().substr(0, 14), "1000000.000000");  // the first value met
    EXPECT_EQ(s.guarded_rows, s.rows);
    for (uint16_t p : frame16) ASSERT_LT(p, 128 * 64);
  }
}

// flip turns the view upside down: the frame is the unflipped one mirrored
// top to bottom (up to single-precision rounding in the row tables).
TEST_F(ResampleTest, FlipMirrorsTheFrame) {
  const auto picture = position_picture(256, 256);
  for (uint8_t mode : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(mode));
    std::vector<uint16_t> frames[2];
    for (uint8_t flip : {0, 1}) {
      reset_renderer_state();
      ASSERT_EQ(ZRXInitialize(120, 160, flip), 0);
      frame16.assign(120 * 160, 0);
      ASSERT_EQ(ZRXSetSource(picture.data(), fisheye_info(256, 127)), 0);
      ASSERT_EQ(ZRXSetRenderMode(mode), 0);
      ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
      ASSERT_EQ(ZRXSetViewAngles(12, -17, 8), 0);
      render16();
      frames[flip] = frame16;
    }
    int same = 0;
    for (int32_t y = 0; y < 120; y++) {
      for (int32_t x = 0; x < 160; x++) {
        uint16_t a = frames[0][y * 160 + x], b = frames[1][(119 - y) * 160 + x];
        same += a == b;
        // Never more than a pixel apart.
        ASSERT_LE(std::abs(a % 256 - b % 256), 1) << x << "," << y;
        ASSERT_LE(std::abs(a / 256 - b / 256), 1) << x << "," << y;
      }
    }
    EXPECT_GT(same, 120 * 160 * 95 / 100);
  }
}

// ---------------------------------------------------------------------------
// Interpolation error against the exact projection of each pixel's own ray
// ---------------------------------------------------------------------------

struct ErrorStats {
  double max_continuous = 0, mean_continuous = 0, max_drawn = 0;
};

// The renderer's position for each pixel (before the final rounding to a
// pixel) against the exact position of the pixel's own ray; and, when a
// position-coded frame is given, the distance from the exact position to the
// centre of the pixel drawn.
ErrorStats interpolation_error(const std::vector<uint16_t>* frame) {
  const RendererState& s = renderer_state;
  const ExactView exact = exact_view_setup(s.view_matrix);
  const double w = s.source_width;
  ErrorStats e;
  GridFit fit = s.mode == RENDER_GRID ? fit_grid(s) : GridFit{};
  for (int32_t y = 0; y < s.rows; y++) {
    RowSpan span = s.row_spans[y];
    if (s.cylinder) bridge_seam(span, static_cast<float>(w));
    RowSteps r = s.mode == RENDER_GRID ? RowSteps{} : row_steps(span, s.cols);
    for (int32_t x = 0; x < s.cols; x++) {
      double u, v;
      if (s.mode == RENDER_GRID) {
        u = fit.cu[0] + fit.cu[1] * x + fit.cu[2] * y + fit.cu[3] * x * x + fit.cu[4] * y * y;
        v = fit.cv[0] + fit.cv[1] * x + fit.cv[2] * y + fit.cv[3] * x * x + fit.cv[4] * y * y;
      } else {
        u = at_step(r.u0, r.du, r.ddu, x) / 524288.0;
        v = at_step(r.v0, r.dv, r.ddv, x) / 524288.0;
      }
      float eu, ev;
      exact_position(exact, x, y, &eu, &ev);
      double du = u - eu, dv = v - ev;
      if (s.cylinder) du -= w * std::round(du / w);  // the same place around the cylinder
      double d = std::hypot(du, dv);
      e.max_continuous = std::max(e.max_continuous, d);
      e.mean_continuous += d;
      if (frame) {
        int64_t value = (*frame)[static_cast<size_t>(y) * s.cols + x];
        double col = value % s.source_width + 0.5, row = value / s.source_width + 0.5;
        double dc = col - eu;
        if (s.cylinder) dc -= w * std::round(dc / w);
        e.max_drawn = std::max(e.max_drawn, std::max(std::fabs(dc), std::fabs(row - ev)));
      }
    }
  }
  e.mean_continuous /= double(s.rows) * s.cols;
  return e;
}

// The default view (50 x 37.5 degrees, 640 x 480, looking along the lens
// axis) in each mode, on the test pictures and, continuous positions only, on
// full-size pictures (2048 x 2048 fisheye, 4096 x 1024 cylinder).
TEST_F(ResampleTest, InterpolationErrorOfTheDefaultView) {
  struct Case {
    const char* what;
    uint8_t mode;
    PanoramaInfo small, large;
    double bound_small, bound_large;  // continuous error, source pixels
  };
  const Case cases[] = {
      {"mode 0", 0, fisheye_info(256, 127), fisheye_info(2048, 1020), 2.0, 14.0},
      {"mode 1", 1, fisheye_info(256, 127), fisheye_info(2048, 1020), 1.1, 8.0},
      {"mode 2", 2, cylinder_info(512, 128), cylinder_info(4096, 1024), 1.1, 8.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_renderer_state();
    initialise(480, 640);
    const auto picture = position_picture(c.small.width, c.small.height);
    ASSERT_EQ(ZRXSetSource(picture.data(), c.small), 0);
    ASSERT_EQ(ZRXSetRenderMode(c.mode), 0);
    ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
    ASSERT_EQ(ZRXSetViewAngles(0, 0, 0), 0);
    render16();
    ErrorStats small = interpolation_error(&frame16);

    const std::vector<uint16_t> large_picture(1);  // never drawn: positions only
    ASSERT_EQ(ZRXSetSource(large_picture.data(), c.large), 0);
    ASSERT_EQ(ZRXSetViewAngles(0, 0, 0), 0);
    ErrorStats large = interpolation_error(nullptr);

    std::printf(
        "[ interpolation error, %s ] %dx%d picture: max %.3f mean %.3f px, drawn pixel "
        "within %.3f px of the exact position; %dx%d picture: max %.3f mean %.3f px\n",
        c.what, c.small.width, c.small.height, small.max_continuous, small.mean_continuous,
        small.max_drawn, c.large.width, c.large.height, large.max_continuous,
        large.mean_continuous);
    EXPECT_LT(small.max_continuous, c.bound_small);
    EXPECT_LT(large.max_continuous, c.bound_large);
    // Nearest sampling adds at most half a pixel in the row modes (the pixel
    // containing the position); mode 0 rounds its row and column parts
    // separately to whole pixels and then takes that pixel, up to 1.5.
    EXPECT_LE(small.max_drawn, small.max_continuous + (c.mode == 0 ? 1.5 : 0.5) + 1e-3);
  }
}

// ---------------------------------------------------------------------------
// Resampler cases
// ---------------------------------------------------------------------------

TEST_F(ResampleTest, GridOfOnePointFillsTheFrameWithIt) {
  const auto picture = position_picture(64, 64);
  initialise(48, 64);
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye_info(64, 31)), 0);
  for (int n = 0; n < 9; n++) s.grid_samples.u[n] = 20.3f, s.grid_samples.v[n] = 41.7f;
  render16();
  for (uint16_t p : frame16) ASSERT_EQ(p, 42 * 64 + 20);  // both parts rounded to nearest
}

// Samples linear across the grid: no x^2, y^2 terms, an exact affine frame
// (up to the separate rounding of the row and column parts).
TEST_F(ResampleTest, LinearGridIsAnAffineFrame) {
  const auto picture = position_picture(256, 256);
  initialise(101, 201);
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye_info(256, 127)), 0);
  const double hc = 100, hr = 50;
  for (int n = 0; n < 9; n++) {
    double x = (n % 3) * hc, y = (n / 3) * hr;
    s.grid_samples.u[n] = float(30 + 0.75 * x + 0.25 * y);
    s.grid_samples.v[n] = float(20 - 0.1 * x + 1.5 * y);
  }
  render16();
  GridFit fit = fit_grid(s);
  EXPECT_NEAR(fit.cu[3], 0, 1e-12);
  EXPECT_NEAR(fit.cv[4], 0, 1e-12);
  check_grid_frame();
  EXPECT_EQ(pixel(0, 0), 20 * 256 + 30);
  // Row part v 20 + 150, column part -20 + 0.5 truncated toward zero to -19.
  EXPECT_EQ(pixel(200, 100), 151 * 256 + 205);
}

TEST_F(ResampleTest, EvenlySpacedRowStepsLinearly) {
  const auto picture = position_picture(256, 256);
  initialise(2, 100);
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye_info(256, 127)), 0);
  ASSERT_EQ(ZRXSetRenderMode(1), 0);
  s.row_spans[0] = RowSpan{{10, 60, 110}, {20, 45, 70}};  // one pixel right, half down per column
  s.row_spans[1] = s.row_spans[0];
  render16();
  RowSteps r = row_steps(s.row_spans[0], 100);
  EXPECT_EQ(r.ddu, 0);
  EXPECT_EQ(r.ddv, 0);
  for (int32_t x = 0; x < 100; x++) EXPECT_EQ(pixel(x, 0), (20 + x / 2) * 256 + 10 + x) << x;
}

TEST_F(ResampleTest, CylinderSeamBridging) {
  const auto picture = position_picture(512, 128);
  initialise(1, 64);
  struct Case {
    bool cylinder;
    RowSpan in;
    float out_u[3];
  };
  const float w = 512;
  const Case cases[] = {
      {true, {{10, 2, w - 6}, {64, 64, 64}}, {10, 2, -6}},
      {true, {{4, w - 2, w - 10}, {64, 64, 64}}, {w + 4, w - 2, w - 10}},
      {true, {{30, 20, 10}, {64, 64, 64}}, {30, 20, 10}},
      {true, {{10, 20, 30}, {64, 64, 64}}, {10, 20, 30}},
      {false, {{10, 2, w - 6}, {64, 64, 64}}, {10, 2, w - 6}},  // never on a fisheye
  };
  for (const Case& c : cases) {
    ASSERT_EQ(
        ZRXSetSource(picture.data(), c.cylinder ? cylinder_info(512, 128) : fisheye_info(128, 60)),
        0);
    ASSERT_EQ(ZRXSetRenderMode(c.cylinder ? 2 : 1), 0);
    s.row_spans[0] = c.in;
    render16();
    for (int k = 0; k < 3; k++) EXPECT_EQ(s.row_spans[0].u[k], c.out_u[k]) << k;
    render16();  // a second frame leaves the bridged span alone
    for (int k = 0; k < 3; k++) EXPECT_EQ(s.row_spans[0].u[k], c.out_u[k]) << k;
  }
}

uint16_t rgb(int r, int g, int b) {
  return static_cast<uint16_t>(r << 10 | g << 5 | b);
}

TEST_F(ResampleTest, BilinearBlendsPerChannel) {
  // Four pixels of a 4 x 4 picture, everything else black.
  std::vector<uint16_t> picture(16, 0);
  picture[1 * 4 + 1] = rgb(31, 0, 10);
  picture[1 * 4 + 2] = rgb(0, 31, 20);
  picture[2 * 4 + 1] = rgb(10, 10, 0);
  picture[2 * 4 + 2] = rgb(20, 0, 31);
  PanoramaInfo info = fisheye_info(4, 2);
  initialise(1, 8);
  ASSERT_EQ(ZRXSetSource(picture.data(), info), 0);
  ASSERT_EQ(ZRXSetRenderMode(1), 0);
  struct Case {
    float u, v;
    uint16_t expected;
  };
  const Case cases[] = {
      {1.5f, 1.5f, rgb(31, 0, 10)},  // a pixel centre gives the pixel unchanged
      {2.5f, 2.5f, rgb(20, 0, 31)},
      {2.0f, 1.5f, rgb(16, 16, 15)},  // halfway: 15.5 + .5, 15.5 + .5, 15 + .5
      {2.0f, 2.0f, rgb(15, 10, 15)},  // (31 + 0 + 10 + 20) / 4 = 15.25, 10.25, 15.25
      {1.75f, 1.5f, rgb(23, 8, 13)},  // .75 / .25: 23.25 + .5, 7.75 + .5, 12.5 + .5
  };
  for (const Case& c : cases) {
    s.row_spans[0] = RowSpan{{c.u, c.u, c.u}, {c.v, c.v, c.v}};
    render16(1);
    EXPECT_EQ(pixel(3, 0), c.expected) << c.u << "," << c.v;
  }
}

// Whole bilinear frames against the straightforward per-pixel form of the
// filter: positions stepped one pixel at a time in single precision, four
// taps, four weights, three channels. Random colours, so that every channel
// and weight matters; sizes that are not multiples of eight; views on both
// sides of a cylinder's seam, with columns left of 0.5 (there the left tap is
// floor(u - 0.5), the row above reached through the linear index).
TEST_F(ResampleTest, BilinearFramesEqualThePerPixelFilter) {
  struct Case {
    const char* what;
    int32_t rows, cols;
    uint8_t mode;
    PanoramaInfo info;
    std::vector<View> views;
  };
  const Case cases[] = {
      {"rows", 77, 203, 1, fisheye_info(300, 149, 0.6f), {{0, 0, 0}, {12, -17, 8}, {-25, 20, 40}}},
      {"rows, 640 x 480", 480, 640, 1, fisheye_info(300, 149, 0.6f), {{5, 10, 0}}},
      {"cylinder",
       61,
       333,
       2,
       cylinder_info(700, 200),
       {{0, 0, 0}, {5, -90, 3}, {-4, 95, -2}, {0, -89.5f, 0}, {0, -90.5f, 0}}},
  };
  bool left_of_half = false;
  std::mt19937 random(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> picture(static_cast<size_t>(c.info.width) * c.info.height);
    for (uint16_t& p : picture) p = static_cast<uint16_t>(random() & 0x7fff);
    reset_renderer_state();
    initialise(c.rows, c.cols);
    ASSERT_EQ(ZRXSetSource(picture.data(), c.info), 0);
    ASSERT_EQ(ZRXSetRenderMode(c.mode), 0);
    ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
    for (View view : c.views) {
      SCOPED_TRACE(testing::Message() << "view " << view.tilt << "," << view.pan);
      ASSERT_EQ(ZRXSetViewAngles(view.tilt, view.pan, view.roll), 0);
      render16(1);
      ASSERT_EQ(s.guarded_rows, 0);
      int64_t mismatches = 0;
      for (int32_t y = 0; y < s.rows; y++) {
        const RowSpan& span = s.row_spans[y];  // bridged by the frame
        const float n = static_cast<float>(s.cols), n2 = static_cast<float>(s.cols_squared);
        const float bu = (4.0f * span.u[1] - 3.0f * span.u[0] - span.u[2]) / n;
        const float au = 2.0f * (span.u[0] - 2.0f * span.u[1] + span.u[2]) / n2;
        const float bv = (4.0f * span.v[1] - 3.0f * span.v[0] - span.v[2]) / n;
        const float av = 2.0f * (span.v[0] - 2.0f * span.v[1] + span.v[2]) / n2;
        float u = span.u[0], du = bu + au, ddu = 2.0f * au;
        float v = span.v[0], dv = bv + av, ddv = 2.0f * av;
        for (int32_t x = 0; x < s.cols; x++) {
          const int32_t c0 = static_cast<int32_t>(std::floor(u - 0.5f));
          const int32_t r0 = static_cast<int32_t>(v - 0.5f);
          left_of_half |= u < 0.5f;
          const float fx = (u - static_cast<float>(c0)) - 0.5f;
          const float fy = (v - static_cast<float>(r0)) - 0.5f;
          const float w00 = (1.0f - fx) * (1.0f - fy), w01 = fx * (1.0f - fy);
          const float w10 = (1.0f - fx) * fy, w11 = fx * fy;
          const uint16_t* p = picture.data() + static_cast<int64_t>(r0) * c.info.width + c0;
          const uint16_t p00 = p[0], p01 = p[1], p10 = p[c.info.width], p11 = p[c.info.width + 1];
          int expected = 0;
          for (int shift : {10, 5, 0}) {
            float value = w00 * static_cast<float>((p00 >> shift) & 31) +
                          w01 * static_cast<float>((p01 >> shift) & 31) +
                          w10 * static_cast<float>((p10 >> shift) & 31) +
                          w11 * static_cast<float>((p11 >> shift) & 31) + 0.5f;
            expected |= static_cast<int>(value) << shift;
          }
          if (pixel(x, y) != expected && mismatches++ < 5) {
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << pixel(x, y) << " expected "
                          << expected;
          }
          u += du, du += ddu, v += dv, dv += ddv;
        }
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
  EXPECT_TRUE(left_of_half);
}

// Bilinear frames go eight rows at a time; a block with a row that needs the
// guard goes row by row. Either way each row is what render_row draws: checked
// with a few rows pushed out of the picture, and on a cylinder across the seam
// (where the columns left of 0.5 take the guard).
TEST_F(ResampleTest, BilinearBlocksDrawEachRowAsRenderRowDoes) {
  std::mt19937 random(9);
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(mode));
    const PanoramaInfo info = mode == 2 ? cylinder_info(400, 100) : fisheye_info(200, 99, 0.7f);
    std::vector<uint16_t> picture(static_cast<size_t>(info.width) * info.height);
    for (uint16_t& p : picture) p = static_cast<uint16_t>(random() & 0x7fff);
    reset_renderer_state();
    initialise(75, 90);
    ASSERT_EQ(ZRXSetSource(picture.data(), info), 0);
    ASSERT_EQ(ZRXSetRenderMode(mode), 0);
    ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
    for (float pan : {10.0f, -90.0f}) {
      ASSERT_EQ(ZRXSetViewAngles(5, pan, 10), 0);
      // (Rows rather than columns moved: a column moved across another
      // would change how the seam is bridged.)
      s.row_spans[3].v[0] -= 200;   // above the picture
      s.row_spans[17].v[2] += 300;  // below it
      render16(1);
      EXPECT_GE(s.guarded_rows, 2);
      const std::vector<uint16_t> blocks = frame16;
      std::fill(frame16.begin(), frame16.end(), 0);
      for (int32_t y = 0; y < s.rows; y++) render_row(y, 16, true);
      ASSERT_EQ(frame16, blocks);
    }
  }
}

// With 8 bits per pixel the filter is ignored: the nearest frame.
TEST_F(ResampleTest, FilterIsIgnoredAtEightBits) {
  std::vector<uint8_t> picture(256 * 256);
  for (size_t i = 0; i < picture.size(); i++) picture[i] = static_cast<uint8_t>(i * 7 + i / 256);
  initialise(48, 64);
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye_info(256, 127)), 0);
  ASSERT_EQ(ZRXSetRenderMode(1), 0);
  ASSERT_EQ(ZRXSetViewAngles(10, 20, 0), 0);
  ASSERT_EQ(ZRXSetDestination(frame8.data(), 8), 0);
  ASSERT_EQ(ZRXRenderFrame(0), 0);
  std::vector<uint8_t> nearest = frame8;
  std::fill(frame8.begin(), frame8.end(), 0);
  ASSERT_EQ(ZRXRenderFrame(1), 0);
  EXPECT_EQ(frame8, nearest);
}

// ---------------------------------------------------------------------------
// Guards: rows and tables that would leave the picture
// ---------------------------------------------------------------------------

// Spans whose quadratic leaves the picture: a fisheye row is clamped to the
// picture's rectangle pixel by pixel; a cylinder row keeps its linear index
// wherever that lies in the picture and is clamped to the picture otherwise.
TEST_F(ResampleTest, RowsLeavingThePictureAreGuarded) {
  const auto picture = position_picture(128, 64);
  initialise(1, 200);
  struct Case {
    const char* what;
    bool cylinder;
    RowSpan span;
  };
  const Case cases[] = {
      {"left of the picture", false, {{-40, 20, 80}, {30, 30, 30}}},
      {"right of the picture", false, {{60, 100, 150}, {30, 30, 30}}},
      {"above, bulging", false, {{10, 60, 110}, {5, -20, 5}}},
      {"below", false, {{10, 60, 110}, {50, 70, 90}}},
      {"far outside, out of fixed range", false, {{-9000, 0, 9000}, {30, 30, 30}}},
      {"not a number", false, {{NAN, 20, 30}, {30, NAN, 30}}},
      {"cylinder before the first row", true, {{-40, 20, 80}, {0.2f, 0.2f, 0.2f}}},
      {"cylinder past the last row", true, {{60, 100, 150}, {63.5f, 63.5f, 63.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportCapture capture;  // out-of-range conversions report
    PanoramaInfo fisheye = fisheye_info(64, 30);
    fisheye.width = 128, fisheye.uorigin = 64;
    ASSERT_EQ(ZRXSetSource(picture.data(), c.cylinder ? cylinder_info(128, 64) : fisheye), 0);
    ASSERT_EQ(ZRXSetRenderMode(c.cylinder ? 2 : 1), 0);
    s.row_spans[0] = c.span;
    for (uint8_t filter : {0, 1}) {
      render16(filter);
      // A NaN converts to fixed point 0 (a position inside); the float path guards.
      if (!std::isnan(c.span.u[0]) || filter) {
        EXPECT_EQ(s.guarded_rows, 1);
      }
    }
    render16(0);
    if (std::isnan(c.span.u[0])) continue;  // only that it stays inside
    RowSteps r = row_steps(s.row_spans[0], s.cols);
    for (int32_t x = 0; x < s.cols; x++) {
      int64_t col, row;
      row_position(r, x, &col, &row);
      int64_t expected =
          c.cylinder ? std::clamp<int64_t>(row * 128 + col, 0, 128 * 64 - 1)
                     : std::clamp<int64_t>(row, 0, 63) * 128 + std::clamp<int64_t>(col, 0, 127);
      if (std::fabs(c.span.u[0]) < 4096) {
        ASSERT_EQ(pixel(x, 0), expected) << x;
      }
    }
  }
}

// Mode 0 with a strongly curved surface: where a row's positions would leave
// the picture, the row is moved back inside as a whole (its shape kept); every
// other row reads exactly the predicted pixels.
TEST_F(ResampleTest, GridTablesStayInsideThePicture) {
  const auto picture = position_picture(128, 128);
  initialise(60, 80);
  ASSERT_EQ(ZRXSetSource(picture.data(), fisheye_info(128, 63)), 0);
  // Samples on the picture's edge at the grid's corners, further in at the
  // edge midpoints: the fitted surface bulges out beyond the corners.
  const float u[9] = {0, 40, 127.9f, 10, 64, 117, 0, 40, 127.9f};
  const float v[9] = {0, 10, 0, 64, 64, 64, 127.9f, 117, 127.9f};
  std::copy(u, u + 9, s.grid_samples.u);
  std::copy(v, v + 9, s.grid_samples.v);
  render16();
  EXPECT_GT(s.clamped_entries, 0);
  const GridFit fit = fit_grid(s);
  int64_t cu[80], cv[80];
  int64_t ulo = INT64_MAX, uhi = INT64_MIN, vlo = INT64_MAX, vhi = INT64_MIN;
  for (int32_t x = 0; x < s.cols; x++) {
    cu[x] = round_part(x * (fit.cu[1] + x * fit.cu[3])).value;
    cv[x] = round_part(x * (fit.cv[1] + x * fit.cv[3])).value;
    ulo = std::min(ulo, cu[x]), uhi = std::max(uhi, cu[x]);
    vlo = std::min(vlo, cv[x]), vhi = std::max(vhi, cv[x]);
  }
  int moved = 0, kept = 0;
  for (int32_t y = 0; y < s.rows; y++) {
    int64_t ru = round_part(y * (fit.cu[2] + y * fit.cu[4]) + fit.cu[0]).value;
    int64_t rv = round_part(y * (fit.cv[2] + y * fit.cv[4]) + fit.cv[0]).value;
    bool inside = ru + ulo >= 0 && ru + uhi < 128 && rv + vlo >= 0 && rv + vhi < 128;
    const int64_t col0 = pixel(0, y) % 128, row0 = pixel(0, y) / 128;
    for (int32_t x = 0; x < s.cols; x++) {
      ASSERT_LT(pixel(x, y), 128 * 128);
      int64_t col = pixel(x, y) % 128, row = pixel(x, y) / 128;
      if (inside) {
        ASSERT_EQ(col, ru + cu[x]) << x << "," << y;
        ASSERT_EQ(row, rv + cv[x]) << x << "," << y;
      } else {  // shifted, same shape
        ASSERT_EQ(col - col0, cu[x] - cu[0]) << x << "," << y;
        ASSERT_EQ(row - row0, cv[x] - cv[0]) << x << "," << y;
      }
    }
    (inside ? kept : moved)++;
  }
  EXPECT_GT(moved, 0);
  EXPECT_GT(kept, 0);
}

// Views at the edge of what each mode accepts, drawn in every variant; under
// the sanitizers any read outside the picture fails the test.
TEST_F(ResampleTest, ViewsAtThePictureEdgeStayInside) {
  struct Case {
    const char* what;
    uint8_t mode;
    PanoramaInfo info;
  };
  const Case cases[] = {
      {"grid, lens inside the picture", 0, fisheye_info(200, 99)},
      {"grid, lens wider than the picture", 0, fisheye_info(200, 140)},
      {"rows, lens inside the picture", 1, fisheye_info(200, 99, 0.7f)},
      {"rows, lens wider than the picture", 1, fisheye_info(200, 140, 0.7f)},
      {"cylinder", 2, cylinder_info(400, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_renderer_state();
    initialise(480, 640);
    // Exactly the picture's size, so that the sanitizers see any overrun.
    std::vector<uint16_t> picture16 = position_picture(c.info.width, c.info.height);
    std::vector<uint8_t> picture8(picture16.size(), 1);
    ASSERT_EQ(ZRXSetSource(picture16.data(), c.info), 0);
    ASSERT_EQ(ZRXSetRenderMode(c.mode), 0);
    ASSERT_EQ(ZRXSetFieldOfView(50, 37.5f), 0);
    int guarded = 0, drawn = 0;
    for (View direction : {View{1, 0, 0}, View{-1, 0, 0}, View{0, 1, 0}, View{0.7f, 0.7f, 0},
                           View{-0.6f, 0.8f, 0}}) {
      // Walk outwards until the view is refused; draw the last accepted one.
      float last = -1;
      for (float a = 0; a <= 180; a += 0.25f) {
        if (ZRXSetViewAngles(direction.tilt * a, direction.pan * a, 20) != 0) break;
        last = a;
      }
      ASSERT_GE(last, 0);
      ASSERT_EQ(ZRXSetViewAngles(direction.tilt * last, direction.pan * last, 20), 0);
      ASSERT_EQ(ZRXSetSource(picture16.data(), c.info), 0);
      render16(0);
      guarded += s.guarded_rows + s.clamped_entries;
      // (Fewer than 65536 pixels, so a value read from beyond the picture
      // would most likely show here even without the sanitizers.)
      for (uint16_t p : frame16) ASSERT_LT(p, picture16.size());
      render16(1);
      ASSERT_EQ(ZRXSetSource(picture8.data(), c.info), 0);
      ASSERT_EQ(ZRXSetDestination(frame8.data(), 8), 0);
      ASSERT_EQ(ZRXRenderFrame(0), 0);
      drawn++;
    }
    EXPECT_EQ(drawn, 5);
    std::printf("[ edge views, %s ] guarded rows or table entries: %d\n", c.what, guarded);
  }
}

}  // namespace
