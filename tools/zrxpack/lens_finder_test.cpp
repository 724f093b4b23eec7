#include "tools/zrxpack/lens_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// A synthetic circular-fisheye photograph: a textured scene inside the lens
// circle (a bright sky in the upper part, darker ground below), darkened
// towards the rim by vignetting, a soft antialiased rim, optional glow
// spilling outward from a bright sky, a near-black surround, and Gaussian
// noise over everything.
struct Fisheye {
  int width, height;
  double cx, cy, radius;
  double vignetting;  // brightness lost at the rim (0.6: the rim at 40 %)
  double noise;       // standard deviation, levels
  double glow;        // brightness of the glow just outside a bright rim
  bool bright_sky;    // a saturated sky reaching the rim over the upper half
  const char* label;
};

std::vector<uint8_t> make_fisheye(const Fisheye& f) {
  std::vector<uint8_t> rgb(size_t(f.width) * f.height * 3);
  std::mt19937 random(1234);
  std::normal_distribution<double> noise(0.0, f.noise);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const double dx = x - f.cx, dy = y - f.cy, d = std::hypot(dx, dy);
      const double coverage = std::clamp(f.radius - d + 0.5, 0.0, 1.0);
      const bool sky = dy < -0.1 * f.radius;
      double scene;
      if (sky && f.bright_sky) {
        scene = 250;
      } else {
        // Texture: blotches and stripes of the ground and buildings.
        scene =
            120 + 60 * std::sin(x * 0.05) * std::cos(y * 0.07) + 30 * std::sin((x + 2 * y) * 0.21);
        if (sky) scene += 60;
      }
      const double rim = d / f.radius;
      const double lit = scene * (1 - f.vignetting * rim * rim);
      double value = 8 + coverage * (lit - 8);
      if (f.bright_sky && sky && d > f.radius) value += f.glow * std::exp(-(d - f.radius) / 3.0);
      for (int c = 0; c < 3; ++c) {
        const double tint = c == 0 ? 1.0 : c == 1 ? 0.95 : 0.85;
        rgb[(size_t(y) * f.width + x) * 3 + c] =
            static_cast<uint8_t>(std::clamp(value * tint + noise(random), 0.0, 255.0));
      }
    }
  }
  return rgb;
}

TEST(LensFinder, FindsTheCircleWithinOnePercent) {
  const Fisheye cases[] = {
      {640, 480, 320, 240, 220, 0.0, 2.0, 0, false, "clean, centred"},
      {640, 480, 331.5, 236.25, 200, 0.6, 8.0, 0, false, "noise and vignetting, off centre"},
      {640, 480, 320, 240, 225, 0.75, 12.0, 0, false, "heavy noise, rim at a quarter"},
      {640, 480, 318, 244, 215, 0.5, 6.0, 90, true, "bright sky at the rim with glow"},
      {600, 400, 300, 200, 260, 0.5, 6.0, 60, true, "circle cut by top and bottom"},
      {500, 500, 180, 300, 150, 0.4, 5.0, 0, false, "small circle in a corner"},
      {1200, 800, 600.5, 400.5, 380, 0.6, 10.0, 80, true, "larger picture"},
  };
  for (const Fisheye& f : cases) {
    SCOPED_TRACE(f.label);
    const auto rgb = make_fisheye(f);
    LensCircle circle;
    std::string why;
    ASSERT_TRUE(find_lens_circle(rgb.data(), f.width, f.height, &circle, &why)) << why;
    const double tolerance = 0.01 * f.radius;
    EXPECT_NEAR(circle.uorigin, f.cx, tolerance);
    EXPECT_NEAR(circle.vorigin, f.cy, tolerance);
    EXPECT_NEAR(circle.radius, f.radius, tolerance);
    EXPECT_GT(circle.edge_points, 100);
  }
}

TEST(LensFinder, PicturesWithoutADarkSurroundAreNotGuessed) {
  struct Case {
    const char* label;
    std::vector<uint8_t> rgb;
  };
  const int w = 320, h = 240;
  std::vector<uint8_t> lit(size_t(w) * h * 3), black(size_t(w) * h * 3, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        lit[(size_t(y) * w + x) * 3 + c] =
            static_cast<uint8_t>(100 + 80 * std::sin(x * 0.1 + c) * std::cos(y * 0.13));
  // A full-frame photo whose circle lies beyond the picture: lit everywhere.
  Fisheye full{w, h, 160, 120, 400, 0.5, 4.0, 0, false, ""};
  const Case cases[] = {
      {"ordinary photo", lit}, {"black frame", black}, {"full frame", make_fisheye(full)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LensCircle circle;
    std::string why;
    EXPECT_FALSE(find_lens_circle(c.rgb.data(), w, h, &circle, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(circle.radius, -1);  // untouched
  }
}

}  // namespace
