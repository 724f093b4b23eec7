// The exact view engine against an independent per-pixel projection written
// here in double precision: planned positions within 0.1 source pixel, the
// same pixels covered, frames drawn from those positions at 8, 16 and 32 bits,
// and the same frame for any number of threads.
#include "render/exact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render/render_internal.h"

namespace {

// Double-precision pi, used by every degree-to-radian conversion in the reference below.
constexpr double kPi = 3.14159265358979323846;

// The view matrix of tilt (about x), pan (about y) and roll (about z), degrees.
void view_matrix(double tilt, double pan, double roll, float m[9]) {
  // Degrees to radians: a tilt of 90 gives a = pi / 2, so sa = 1 and ca = 0.
  double a = tilt * kPi / 180, b = pan * kPi / 180, c = roll * kPi / 180;
  double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
  double sc = std::sin(c), cc = std::cos(c);
  // Row-major Rz(roll) * Ry(pan) * Rx(tilt); all three angles 0 give the identity, and pan alone
  // puts -sin(pan) at entry 6 and sin(pan) at entry 2.
  const double d[9] = {cb * cc,
                       sa * sb * cc - ca * sc,
                       ca * sb * cc + sa * sc,
                       cb * sc,
                       sa * sb * sc + ca * cc,
                       ca * sb * sc - sa * cc,
                       -sb,
                       sa * cb,
                       ca * cb};
  // The entries are computed in double and rounded once to float, the precision the view structure
  // stores.
  for (int i = 0; i < 9; i++) m[i] = static_cast<float>(d[i]);
}

// The lens curve as a plain cubic spline evaluation.
double curve(const ExactSource& s, double x) {
  // Picks the knot interval holding x; lo stops at 3, so five knots give four intervals and an x
  // past the last knot uses interval 3.
  int lo = 0;
  while (lo < 3 && x >= s.curve_x[lo + 1]) lo++;
  int hi = lo + 1;
  // a and b are the linear weights of the two knots: at x = curve_x[lo], a is 1 and b is 0, so the
  // result is curve_y[lo] and both second-derivative terms vanish.
  double h = s.curve_x[hi] - s.curve_x[lo];
  double a = (s.curve_x[hi] - x) / h, b = (x - s.curve_x[lo]) / h;
  return a * s.curve_y[lo] + b * s.curve_y[hi] +
         ((a * a * a - a) * s.curve_y2[lo] + (b * b * b - b) * s.curve_y2[hi]) * h * h / 6;
}

// A cylinder always wraps horizontally; an equirectangular picture wraps only when it is uncropped
// across, that is when full_width is unset (0) or equal to its width.
bool wraps(const ExactSource& s) {
  if (s.kind == ExactSource::cylinder) return true;
  return s.kind == ExactSource::equirectangular && (s.full_width == 0 || s.full_width == s.width);
}

// Exact source position of destination pixel (c, r), straight from the
// definition; false when the ray misses the picture.
bool reference(const ExactSource& s, const ExactView& w, int c, int r, double* u, double* v) {
  // Equirectangular sources ignore their orientation and use the identity; the others multiply
  // their own orientation onto the view.
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float* o = s.kind == ExactSource::equirectangular ? identity : s.orientation;
  // rot = orientation * view matrix, accumulated in double from the float entries.
  double rot[9];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      rot[3 * i + j] = 0;
      for (int k = 0; k < 3; k++) rot[3 * i + j] += double{o[3 * i + k]} * w.view_matrix[3 * k + j];
    }
  }
  // Pixel centre on a flat image plane: column c maps to (2c + 1) / cols - 1 in (-1, 1), scaled by
  // tan of half the horizontal angle; with cols 2, column 0 gives -0.5 * tan(hfov / 2).
  double x = ((2.0 * c + 1) / w.cols - 1) * std::tan(w.hfov_deg * kPi / 360);
  // Row 0 is the top, so y is positive there; flip mirrors the rows.
  double y = (1 - (2.0 * r + 1) / w.rows) * std::tan(w.vfov_deg * kPi / 360);
  if (w.flip) y = -y;
  const double d[3] = {x, y, 1};
  // R is a rotation up to the rounding of its float entries: the direction
  // of R d is projected.
  double p[3];
  // Since d[2] is 1, the third column of rot is added as it stands.
  for (int i = 0; i < 3; i++) p[i] = rot[3 * i] * d[0] + rot[3 * i + 1] * d[1] + rot[3 * i + 2];
  const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  for (double& e : p) e /= len;
  // Y is negated to match the renderer's own call map(p[0], -p[1], p[2]).
  const double X = p[0], Y = -p[1], Z = p[2];
  const double W = s.width, H = s.height;
  // A position is inside when it rounds to an index 0 .. size - 1, so positions from -0.5 up to
  // just below size - 0.5 count.
  auto inside = [](double pos, double size) {
    double i = std::floor(pos + 0.5);
    return i >= 0 && i <= size - 1;
  };
  if (s.kind == ExactSource::fisheye) {
    // t is the ray's angle from the lens axis as a fraction of pi: 0 on the axis, 0.5 at 90
    // degrees, 1 straight behind; lensangle uses the same units, so 0.5 is a 180-degree lens.
    double t = std::acos(std::clamp(Z, -1.0, 1.0)) / kPi;
    // The negated test also rejects a NaN t.
    if (!(t < s.lensangle)) return false;
    // f is the normalised radius, 0 at the centre and 1 at the lens rim; a custom curve remaps it
    // before scaling by radius.
    double f = t / s.lensangle;
    if (s.curve_custom) f = curve(s, f);
    double phi = std::atan2(Y, X);
    *u = s.uorigin + s.radius * f * std::cos(phi);
    *v = s.vorigin + s.radius * f * std::sin(phi);
    return inside(*u, W) && inside(*v, H);
  }
  // Cylinder: u follows the azimuth atan2(Z, X) around floor(W / 2), v is linear in height Y; with
  // H = 2048, Y = 1 gives v = 2048, past the last row, while H = 2047 gives 1023 * 2 = 2046,
  // inside. Only v is checked because u wraps.
  if (s.kind == ExactSource::cylinder) {
    *u = std::floor(W / 2) + W * std::atan2(Z, X) / (2 * kPi);
    *v = (Y + 1) * std::floor(H / 2);
    return inside(*v, H);
  }
  // The full panorama size defaults to the picture's own; u comes from longitude with Z ahead at
  // the centre, v from latitude, both shifted by the crop offsets.
  double fw = s.full_width ? s.full_width : W, fh = s.full_height ? s.full_height : H;
  *u = (std::atan2(X, Z) / (2 * kPi) + 0.5) * fw - 0.5 - s.crop_left;
  *u -= fw * std::floor((*u + 0.5) / fw);  // onto [-0.5, fw - 0.5)
  *v = (std::asin(std::clamp(Y, -1.0, 1.0)) / kPi + 0.5) * fh - 0.5 - s.crop_top;
  // u can leave the picture only when it is narrower than the full width; otherwise it wraps.
  if (fw != W && !inside(*u, W)) return false;
  // Uncropped vertically, v stays within -0.5 .. fh - 0.5 and is not checked; a shorter picture or
  // a top crop needs the check.
  if (!(fh == H && s.crop_top == 0) && !inside(*v, H)) return false;
  return true;
}

// A position case: destination size in pixels, angles in degrees, and the coverage the view is
// built to produce.
struct Case {
  std::string name;
  ExactSource source;
  int32_t cols, rows;
  double hfov, vfov, tilt, pan, roll;
  bool flip = false;
  // What the view must show, so that the case tests what it names.
  bool expect_black = false, expect_seam = false;
};

// A non-null pixel pointer for sources that are only planned: a null pointer makes the plan fail
// (see the refusal test).
uint8_t dummy_pixel;

// A square fisheye picture with the lens centre in its middle; lensangle 0.5 is a 180-degree lens.
ExactSource fisheye(int32_t size, float radius, float lensangle) {
  ExactSource s;
  s.pixels = &dummy_pixel;  // positions only: never drawn
  s.kind = ExactSource::fisheye;
  s.width = s.height = size;
  s.uorigin = s.vorigin = size / 2.0f;
  s.radius = radius;
  s.lensangle = lensangle;
  return s;
}

// A radial curve that bends the lens and a tilted source orientation.
ExactSource curved(ExactSource s) {
  // Five curve heights from 0 to 1; curve_custom makes both the plan and curve() above bend the
  // radius by this spline.
  const float y[5] = {0, 0.2f, 0.44f, 0.71f, 1};
  for (int i = 0; i < 5; i++) s.curve_y[i] = y[i];
  spline(s.curve_x, s.curve_y, 5, 1.0f, 1.0f, s.curve_y2);
  s.curve_custom = true;
  const float dir[3] = {0.3f, -0.2f, 1.0f};
  float m[9];
  // The orientation is stored transposed: entry (i, j) takes the look-at matrix's entry (j, i).
  lookat(dir, 0.0f, m);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) s.orientation[3 * i + j] = m[3 * j + i];
  return s;
}

ExactSource cylinder(int32_t width, int32_t height) {
  ExactSource s;
  s.pixels = &dummy_pixel;
  s.kind = ExactSource::cylinder;
  s.width = width, s.height = height;
  return s;
}

// fw and fh are the full panorama's size and left and top the crop's offset within it; zeros mean
// an uncropped picture.
ExactSource equirectangular(int32_t width, int32_t height, int32_t fw = 0, int32_t fh = 0,
                            int32_t left = 0, int32_t top = 0) {
  ExactSource s;
  s.pixels = &dummy_pixel;
  s.kind = ExactSource::equirectangular;
  s.width = width, s.height = height;
  s.full_width = fw, s.full_height = fh, s.crop_left = left, s.crop_top = top;
  return s;
}

ExactView view_of(const Case& c) {
  ExactView w;
  w.rows = c.rows, w.cols = c.cols, w.flip = c.flip;
  w.hfov_deg = c.hfov, w.vfov_deg = c.vfov;
  view_matrix(c.tilt, c.pan, c.roll, w.view_matrix);
  return w;
}

// Sources: radius 2000 on a 4096 picture; radius 1150 on 2048, past the half-width 1024, with an
// off-centre origin; lensangle 0.8 (288 degrees); and 1.0, the whole sphere.
std::vector<Case> position_cases() {
  const ExactSource lens = fisheye(4096, 2000, 0.5f);
  ExactSource offset = curved(fisheye(2048, 1150, 0.5f));  // circle past the picture's sides
  offset.uorigin = 1000, offset.vorigin = 1060;
  const ExactSource wide = fisheye(4096, 2040, 0.8f);
  const ExactSource full_sphere = curved(fisheye(4096, 2040, 1.0f));
  // Fields in order: name, source, cols, rows, hfov, vfov, tilt, pan, roll, flip, expect_black,
  // expect_seam.
  return {
      {"lens axis, 4 degrees", lens, 320, 240, 4, 3, 0, 0, 0},
      {"tiny destination", lens, 7, 3, 60, 25, 5, 5, 0},
      {"one pixel", lens, 1, 1, 30, 30, 10, 20, 0},
      {"lens 50 rolled", lens, 331, 197, 50, 30, 20, -15, 30},
      {"lens 150 to the rim", lens, 400, 300, 150, 120, 10, 60, 0, false, true},
      {"lens 90 flipped", lens, 240, 180, 90, 67.5, -20, 10, -10, true},
      {"curve, circle past the sides", offset, 300, 220, 120, 90, 15, 25, 5, false, true},
      {"curve 4 degrees off axis", offset, 200, 150, 4, 3, 3, -2, 0},
      {"wide lens behind", wide, 320, 240, 110, 80, 0, 120, 0, false, true},
      {"whole sphere, back pole", full_sphere, 256, 256, 60, 60, 0, 180, 20},
      {"cylinder ahead", cylinder(8192, 2048), 320, 200, 70, 45, 0, 10, 0},
      {"cylinder seam", cylinder(8192, 2048), 301, 203, 60, 40, 10, -90, 15, false, false, true},
      // Rows 0 .. 2 (height / 2): an even strip ends past its last row.
      {"cylinder, pole past the strip", cylinder(4096, 2048), 256, 256, 100, 100, 75, 20, 0, false,
       true, true},
      {"cylinder odd strip, pole inside", cylinder(4096, 2047), 256, 256, 100, 100, 75, 20, 0,
       false, false, true},
      {"equirect seam", equirectangular(8192, 4096), 320, 180, 90, 55, 20, 180, 0, false, false,
       true},
      {"equirect pole at tilt 90", equirectangular(8192, 4096), 300, 300, 90, 90, 90, 30, 0, false,
       false, true},
      {"equirect pole at -89, 4 degrees", equirectangular(8192, 4096), 160, 120, 4, 3, -89, 10, 0,
       false, false, true},
      {"equirect 150 rolled flipped", equirectangular(8192, 4096), 400, 240, 150, 110, 30, -60, 40,
       true, false, true},
      {"equirect 16384, 4 degrees", equirectangular(16384, 8192), 320, 240, 4, 3, 40, 100, 10},
      {"crop over the seam", equirectangular(3000, 1500, 8192, 4096, 7000, 1000), 320, 240, 120, 90,
       5, 170, 0, false, true},
      {"crop, full width", equirectangular(4096, 1000, 4096, 2048, 0, 400), 320, 240, 100, 75, 20,
       180, 0, false, true, true},
  };
}

// Every pixel: covered exactly when the reference ray meets the picture, and
// drawn from within 0.1 source pixel of its position.
TEST(ExactView, PlannedPositionsWithinATenthOfAPixel) {
  for (const Case& c : position_cases()) {
    SCOPED_TRACE(c.name);
    const ExactView w = view_of(c);
    // Every case must be plannable.
    ASSERT_TRUE(exact_plan_view(c.source, w));
    double max_error = 0, sum = 0;
    int64_t count = 0, black = 0, mismatched = 0, seam = 0;
    // Reference columns of the row above and of the pixel to the left (NaN
    // where uncovered), to find the seam of a 360-degree picture.
    std::vector<double> above(c.cols, NAN);
    for (int32_t r = 0; r < c.rows; r++) {
      double left = NAN;
      for (int32_t col = 0; col < c.cols; col++) {
        double ru = 0, rv = 0, pu = 0, pv = 0;
        bool expected = reference(c.source, w, col, r, &ru, &rv);
        double here = expected ? ru : NAN;
        // A seam is a jump in reference u of more than half the source width between covered
        // neighbours; NaN makes the comparison false, so uncovered neighbours never count.
        for (double n : {left, above[col]}) seam += std::fabs(here - n) > c.source.width / 2.0;
        // Both are updated even for uncovered pixels, so a gap breaks the neighbour chain.
        left = above[col] = here;
        bool drawn = exact_planned_position(col, r, &pu, &pv);
        // Coverage mismatches are counted, and only the first three are reported.
        if (expected != drawn) {
          if (mismatched++ < 3) ADD_FAILURE() << "coverage at " << col << "," << r;
          continue;
        }
        if (!expected) {
          black++;
          continue;
        }
        double du = pu - ru;
        // For wrapping sources the difference is taken to the nearest wrap: planned 8191.9 against
        // reference -0.05 with width 8192 gives remainder(8191.95, 8192) = -0.05.
        if (wraps(c.source)) du = std::remainder(du, static_cast<double>(c.source.width));
        double e = std::hypot(du, pv - rv);
        // Only the first error above 0.1 is reported; after it max_error exceeds 0.1.
        if (e > 0.1 && max_error <= 0.1)
          ADD_FAILURE() << "error " << e << " at " << col << "," << r;
        max_error = std::max(max_error, e);
        sum += e, count++;
      }
    }
    EXPECT_EQ(mismatched, 0);
    EXPECT_LE(max_error, 0.1);
    // Each case must produce black pixels exactly when it says so.
    EXPECT_EQ(black > 0, c.expect_black) << black;
    if (wraps(c.source)) {
      EXPECT_EQ(seam > 0, c.expect_seam) << seam;
    }
    // The plan's statistics are printed for information only; nothing asserts them.
    ExactPlanStats st = exact_plan_stats();
    std::printf("%-34s max %.4f mean %.4f px, black %lld, exact pixels %d, split cells %d/%d\n",
                c.name.c_str(), max_error, count ? sum / count : 0.0, static_cast<long long>(black),
                st.exact_pixels, st.split_cells, st.cells);
  }
}

TEST(ExactView, RefusesWhatItCannotPlan) {
  ExactSource s = equirectangular(1024, 512);
  ExactView w;
  w.rows = 100, w.cols = 100;
  EXPECT_TRUE(exact_plan_view(s, w));
  // Zero sizes and sizes one past a limit are refused.
  for (auto [rows, cols] :
       {std::pair{0, 100}, std::pair{100, 0}, std::pair{4321, 100}, std::pair{100, 7681}}) {
    ExactView bad = w;
    bad.rows = rows, bad.cols = cols;
    EXPECT_FALSE(exact_plan_view(s, bad)) << rows << "x" << cols;
  }
  ExactView angle = w;
  // 180 degrees is refused; the reference's tan(hfov / 2) would be unbounded there.
  angle.hfov_deg = 180;
  EXPECT_FALSE(exact_plan_view(s, angle));
  ExactSource big = s;
  // One column past 16384, the width the "equirect 16384" case plans.
  big.width = 16385;
  EXPECT_FALSE(exact_plan_view(big, w));
  big = s;
  big.height = 8193;
  EXPECT_FALSE(exact_plan_view(big, w));
  big = s;
  big.pixels = nullptr;
  EXPECT_FALSE(exact_plan_view(big, w));
  // Without a plan nothing is drawn.
  std::vector<uint32_t> frame(100 * 100, 7);
  exact_render(frame.data(), 32, false);
  EXPECT_EQ(frame[0], 7u);
  // The largest sizes plan.
  w.rows = kExactMaxRows, w.cols = kExactMaxCols;
  big = equirectangular(kExactMaxSourceWidth, kExactMaxSourceHeight);
  EXPECT_TRUE(exact_plan_view(big, w));
  double u, v;
  EXPECT_TRUE(exact_planned_position(kExactMaxCols - 1, kExactMaxRows - 1, &u, &v));
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

// Position-coded pictures: each pixel's value says where it is (8 bits: a
// hash that is never 0; 16 bits: low bits of column and row; 32 bits: a
// smooth colour for bilinear checks).
struct Picture {
  int32_t width, height;
  std::vector<uint8_t> p8;
  std::vector<uint16_t> p16;
  std::vector<uint32_t> p32;
  // Period 510: x = 0 gives 0, 255 gives 255, 509 gives 1; the double modulo folds negative x into
  // the same range.
  static int channel(int64_t x) {  // a triangle wave 0..255, slope 1
    int64_t m = ((x % 510) + 510) % 510;
    return static_cast<int>(m < 255 ? m : 510 - m);
  }
  Picture(int32_t w, int32_t h) : width(w), height(h) {
    size_t n = static_cast<size_t>(w) * h;
    p8.resize(n), p16.resize(n), p32.resize(n);
    for (int32_t r = 0; r < h; r++) {
      for (int32_t c = 0; c < w; c++) {
        size_t i = static_cast<size_t>(r) * w + c;
        // Values 1 .. 255, never 0, so a drawn pixel is never mistaken for an uncovered one.
        p8[i] = static_cast<uint8_t>(1 + (c * 7 + r * 13) % 255);
        // 5-5-5 from slow triangle waves (slope 1/8 per pixel), 32 from slope-1 waves.
        p16[i] = static_cast<uint16_t>((channel(c) >> 3) << 10 | (channel(r) >> 3) << 5 |
                                       (channel(c + 2 * r) >> 3));
        // 8 bits per channel: column, row and column + 2 * row, each with slope 1 per pixel.
        p32[i] = static_cast<uint32_t>(channel(c) << 16 | channel(r) << 8 | channel(c + 2 * r));
      }
    }
  }
  // Any depth other than 8 or 16 reads the 32-bit picture.
  const void* pixels(int bits) const {
    if (bits == 8) return p8.data();
    if (bits == 16) return p16.data();
    return p32.data();
  }
  // Row-major lookup without bounds handling; Sampler wraps or clamps first.
  uint32_t at(int bits, int64_t c, int64_t r) const {
    size_t i = static_cast<size_t>(r) * width + c;
    return bits == 8 ? p8[i] : (bits == 16 ? p16[i] : p32[i]);
  }
};

// The reference's pixel: nearest, or bilinear with exact weights.
struct Sampler {
  const Picture& pic;
  const ExactSource& s;
  // Wrapping sources fold the column modulo the width (width 2048: -1 becomes 2047); others clamp
  // to the edge.
  int64_t column(int64_t c) const {
    if (wraps(s)) return ((c % pic.width) + pic.width) % pic.width;
    return std::clamp<int64_t>(c, 0, pic.width - 1);
  }
  // Rows always clamp; no source wraps vertically.
  int64_t row(int64_t r) const { return std::clamp<int64_t>(r, 0, pic.height - 1); }
  // Rounds half up, as the reference's inside() does.
  uint32_t nearest(int bits, double u, double v) const {
    return pic.at(bits, column(static_cast<int64_t>(std::floor(u + 0.5))),
                  row(static_cast<int64_t>(std::floor(v + 0.5))));
  }
  // Channel k (of width `bits_per`) of the bilinear blend, unrounded.
  double bilinear(int bits, double u, double v, int shift, uint32_t mask) const {
    // c, r is the top-left neighbour and fx, fy the fractions; bit 0 of k picks the right column
    // and bit 1 the lower row, so u = 10.25 weights column 10 by 0.75 and column 11 by 0.25.
    int64_t c = static_cast<int64_t>(std::floor(u)), r = static_cast<int64_t>(std::floor(v));
    double fx = u - c, fy = v - r, sum = 0;
    for (int k = 0; k < 4; k++) {
      double wk = (k & 1 ? fx : 1 - fx) * (k & 2 ? fy : 1 - fy);
      sum += wk * ((pic.at(bits, column(c + (k & 1)), row(r + (k >> 1))) >> shift) & mask);
    }
    return sum;
  }
};

struct FrameCase {
  std::string name;
  ExactSource source;
  int32_t cols, rows;
  double hfov, vfov, tilt, pan, roll;
  bool flip = false;
};

// A plain lens and a curved lens whose radius 560 exceeds the half-width 512.
std::vector<FrameCase> frame_cases() {
  ExactSource lens = fisheye(1024, 500, 0.5f);
  ExactSource curve_lens = curved(fisheye(1024, 560, 0.6f));
  return {
      {"lens rim", lens, 203, 117, 100, 60, 10, 50, 10},
      {"curved lens", curve_lens, 160, 120, 70, 52, -10, 30, 0, true},
      {"cylinder seam", cylinder(2048, 512), 190, 130, 80, 55, 5, -90, 5},
      {"equirect pole and seam", equirectangular(2048, 1024), 200, 150, 100, 75, 80, 180, 0},
      {"equirect crop", equirectangular(700, 300, 2048, 1024, 1800, 300), 180, 140, 110, 85, 10,
       160, -5},
  };
}

// Frames drawn at every depth and filter match the reference pixel by pixel:
// nearest takes a pixel the reference takes within 0.1 source pixel of its
// position, bilinear channels are within a step of the exact blend, uncovered
// pixels are 0; three threads draw the same frame as one.
TEST(ExactView, FramesMatchTheReference) {
  for (const FrameCase& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    // A position-coded picture of the case's size, holding every depth.
    Picture pic(c.source.width, c.source.height);
    ExactView w;
    w.rows = c.rows, w.cols = c.cols, w.flip = c.flip, w.hfov_deg = c.hfov, w.vfov_deg = c.vfov;
    view_matrix(c.tilt, c.pan, c.roll, w.view_matrix);
    for (int bits : {8, 16, 32}) {
      for (bool bilinear : {false, true}) {
        // 8-bit pixels are drawn only with nearest sampling.
        if (bits == 8 && bilinear) continue;
        SCOPED_TRACE(std::to_string(bits) + (bilinear ? " bilinear" : " nearest"));
        // A fresh plan per depth, with the source pointing at that depth's pixels.
        ExactSource s = c.source;
        s.pixels = pic.pixels(bits);
        ASSERT_TRUE(exact_plan_view(s, w));
        const size_t n = static_cast<size_t>(c.rows) * c.cols;
        std::vector<uint32_t> one(n), many(n);
        // Four bytes per pixel hold a frame of any depth.
        std::vector<uint8_t> bytes(n * 4);
        exact_set_threads(1);
        exact_render(bytes.data(), bits, bilinear);
        // Reads pixel i at the frame's depth from the byte buffer.
        auto value = [&](const std::vector<uint8_t>& b, size_t i) -> uint32_t {
          if (bits == 8) return b[i];
          if (bits == 16) return reinterpret_cast<const uint16_t*>(b.data())[i];
          return reinterpret_cast<const uint32_t*>(b.data())[i];
        };
        for (size_t i = 0; i < n; i++) one[i] = value(bytes, i);
        exact_set_threads(3);
        // Refilled so that a pixel the three-thread run leaves unwritten differs from the
        // single-thread frame.
        std::fill(bytes.begin(), bytes.end(), uint8_t{0xAB});
        exact_render(bytes.data(), bits, bilinear);
        for (size_t i = 0; i < n; i++) many[i] = value(bytes, i);
        EXPECT_TRUE(one == many) << "threads change the frame";

        Sampler sampler{pic, s};
        int64_t bad = 0, drawn = 0;
        for (int32_t r = 0; r < c.rows; r++) {
          for (int32_t col = 0; col < c.cols; col++) {
            double u, v;
            uint32_t got = one[static_cast<size_t>(r) * c.cols + col];
            bool ok;
            // Pixels the reference finds uncovered must be 0.
            if (!reference(s, w, col, r, &u, &v)) {
              ok = got == 0;
            } else if (!bilinear) {
              drawn++;
              ok = false;
              // Nearest passes if it equals the picture's nearest pixel at any of nine positions
              // up to 0.1 away in u and v, the planned positions' tolerance.
              for (double eu : {-0.1, 0.0, 0.1})
                for (double ev : {-0.1, 0.0, 0.1})
                  ok |= got == sampler.nearest(bits, u + eu, v + ev);
            } else {
              drawn++;
              ok = true;
              // 16 bits holds three 5-bit channels at shifts 0, 5 and 10 (mask 31); 32 bits holds
              // 8-bit channels at 0, 8 and 16.
              const int step = bits == 16 ? 5 : 8;
              const uint32_t mask = (1u << step) - 1;
              for (int shift = 0; shift < 3 * step; shift += step) {
                double expected = sampler.bilinear(bits, u, v, shift, mask);
                double channel = (got >> shift) & mask;
                // 0.1 pixel of the slope (at most 1 per pixel) plus rounding.
                ok &= std::fabs(channel - expected) <= 1.0;
              }
            }
            // At most three failing pixels are reported; all are counted.
            if (!ok && bad++ < 3) {
              ADD_FAILURE() << "pixel " << col << "," << r << " is " << got << ", reference at "
                            << u << "," << v;
            }
          }
        }
        EXPECT_EQ(bad, 0);
        // Guards against a view that covers nothing and so tests nothing.
        EXPECT_GT(drawn, 0);
      }
    }
  }
  // Restores a single thread for the tests that follow.
  exact_set_threads(1);
}

}  // namespace
