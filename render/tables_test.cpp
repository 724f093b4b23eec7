// Projection tables: the grid and row rays for a field of view, and the
// least-squares matrix of the mode-0 fit.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/report.h"
#include "render/render_internal.h"

namespace {

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_renderer_state(); }
  const RendererState& s = renderer_state;
};

// 2e-5: the half-angle factor 0.0087265 is a little below pi / 360.
void expect_ray(const float* ray, float x, float y, float z) {
  EXPECT_NEAR(ray[0], x, 2e-5f);
  EXPECT_NEAR(ray[1], y, 2e-5f);
  EXPECT_NEAR(ray[2], z, 2e-5f);
}

TEST_F(TablesTest, GridRaysFor90By60) {
  ASSERT_EQ(ZRXInitialize(480, 640, 0), 0);
  const float r = 0.70711f;
  expect_ray(s.grid_rays[0], -r, 0.5f, r);
  expect_ray(s.grid_rays[1], 0, 0.5f, 0.86603f);
  expect_ray(s.grid_rays[2], r, 0.5f, r);
  expect_ray(s.grid_rays[3], -r, 0, r);
  expect_ray(s.grid_rays[4], 0, 0, 1);
  expect_ray(s.grid_rays[5], r, 0, r);
  expect_ray(s.grid_rays[6], -r, -0.5f, r);
  expect_ray(s.grid_rays[7], 0, -0.5f, 0.86603f);
  expect_ray(s.grid_rays[8], r, -0.5f, r);
}

TEST_F(TablesTest, RowRaysAreUnitAndSpanTheVerticalAngle) {
  ASSERT_EQ(ZRXInitialize(480, 640, 0), 0);
  // Row 0's centre ray: (0, sin 30, cos 45) normalised, about 35.3 degrees up.
  const float* centre = s.row_rays[0][1];
  EXPECT_NEAR(std::atan2(centre[1], centre[2]) * 57.29578f, 35.26f, 0.01f);
  EXPECT_NEAR(centre[0], 0.0f, 0.0f);
  // The middle of the screen looks straight ahead; the last row looks down.
  EXPECT_NEAR(s.row_rays[239][1][1] + s.row_rays[240][1][1], 0.0f, 1e-5f);
  EXPECT_NEAR(s.row_rays[479][1][1], -centre[1], 1e-5f);
  for (int r : {0, 100, 479}) {
    for (int k = 0; k < 3; k++) {
      const float* ray = s.row_rays[r][k];
      EXPECT_NEAR(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2], 1.0f, 1e-6f);
    }
    EXPECT_NEAR(s.row_rays[r][0][0], -s.row_rays[r][2][0], 0.0f);
  }
  // Elevation decreases row by row.
  for (int r = 1; r < 480; r++) EXPECT_LT(s.row_rays[r][1][1], s.row_rays[r - 1][1][1]);
}

TEST_F(TablesTest, FlipMirrorsTopToBottom) {
  ASSERT_EQ(ZRXInitialize(480, 640, 0), 0);
  float grid[9][3], rows[480][3][3];
  std::copy(&s.grid_rays[0][0], &s.grid_rays[0][0] + 27, &grid[0][0]);
  std::copy(&s.row_rays[0][0][0], &s.row_rays[0][0][0] + 480 * 9, &rows[0][0][0]);
  ASSERT_EQ(ZRXInitialize(480, 640, 1), 0);
  for (int n = 0; n < 9; n++) {
    const int mirrored = 3 * (2 - n / 3) + n % 3;
    expect_ray(s.grid_rays[n], grid[mirrored][0], grid[mirrored][1], grid[mirrored][2]);
  }
  for (int r = 0; r < 480; r += 37) {
    for (int k = 0; k < 3; k++) {
      const float* m = rows[479 - r][k];
      expect_ray(s.row_rays[r][k], m[0], m[1], m[2]);
    }
  }
}

TEST_F(TablesTest, SingleRowBuildsRowZeroOnly) {
  ReportCapture capture;  // a one-row grid is singular: reported, work goes on
  ASSERT_EQ(ZRXInitialize(1, 640, 0), 0);
  EXPECT_NEAR(s.row_rays[0][1][1],
              std::sin(60.0f * 0.0087265f) /
                  std::hypot(std::sin(60.0f * 0.0087265f), std::cos(90.0f * 0.0087265f)),
              1e-5f);
  EXPECT_FALSE(capture.messages().empty());
  EXPECT_EQ(capture.messages()[0], "Singular matrix in routine LUDCMP\n");
}

double fitted(const RendererState& st, int k, const float* samples) {
  double sum = 0;
  for (int n = 0; n < 9; n++) sum += double(st.fit_matrix[k][n]) * samples[n];
  return sum;
}

// The fit reproduces samples of any surface in 1, x, y, x^2, y^2; a constant
// gives (c, 0, 0, 0, 0); an x*y part is absorbed, not reproduced.
TEST_F(TablesTest, FitMatrixReproducesQuadraticSurfaces) {
  struct Size {
    int rows, cols;
  };
  for (Size size : {Size{480, 640}, Size{1200, 1600}, Size{2, 2}, Size{7, 3}}) {
    ASSERT_EQ(ZRXInitialize(size.rows, size.cols, 0), 0);
    const double hc = (size.cols - 1) * 0.5, hr = (size.rows - 1) * 0.5;
    const double c[5] = {12.5, 0.75, -0.5, 1e-4, -2e-4};
    float samples[9], constant[9], cross[9];
    for (int n = 0; n < 9; n++) {
      double x = (n % 3) * hc, y = (n / 3) * hr;
      samples[n] = float(c[0] + c[1] * x + c[2] * y + c[3] * x * x + c[4] * y * y);
      constant[n] = 7.0f;
      cross[n] = float(x * y);
    }
    double cf[5], cc[5];
    for (int k = 0; k < 5; k++) cf[k] = fitted(s, k, samples), cc[k] = fitted(s, k, constant);
    auto surface = [](const double* k, double x, double y) {
      return k[0] + k[1] * x + k[2] * y + k[3] * x * x + k[4] * y * y;
    };
    // At the grid points and between them.
    for (double fx : {0.0, 0.3, 1.0, 1.7, 2.0}) {
      for (double fy : {0.0, 0.5, 1.0, 1.2, 2.0}) {
        double x = fx * hc, y = fy * hr;
        EXPECT_NEAR(surface(cf, x, y), surface(c, x, y), 1e-3 * (1 + std::fabs(surface(c, x, y))))
            << size.rows << "x" << size.cols << " at " << x << "," << y;
      }
    }
    // A constant comes back as (c, 0, 0, 0, 0), up to single-precision rounding.
    EXPECT_NEAR(cc[0], 7.0, 1e-4);
    for (double fx : {0.0, 1.0, 2.0}) {
      for (double fy : {0.0, 1.0, 2.0}) EXPECT_NEAR(surface(cc, fx * hc, fy * hr), 7.0, 0.02);
    }
    // The x*y samples are not reproduced at the corners.
    double corner = fitted(s, 0, cross) + fitted(s, 1, cross) * 2 * hc +
                    fitted(s, 2, cross) * 2 * hr + fitted(s, 3, cross) * 4 * hc * hc +
                    fitted(s, 4, cross) * 4 * hr * hr;
    EXPECT_GT(std::fabs(corner - cross[8]), 0.1 * cross[8]);
  }
}

}  // namespace
