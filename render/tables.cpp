// Projection tables: the nine grid rays and the per-row rays for the current
// field of view, and the least-squares matrix of the mode-0 surface fit. They
// depend only on the destination size and the view angles, so every view
// reuses them.
#include <cmath>

#include "render/render_internal.h"

void build_fit_matrix(int32_t rows, int32_t cols) {
  float hc = static_cast<float>(cols - 1) * 0.5f;
  float hr = static_cast<float>(rows - 1) * 0.5f;
  // Design matrix A (9 x 5): (1, x, y, x^2, y^2) of each grid point.
  double a[9][5];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      double x = j * hc, y = i * hr;
      double* row = a[3 * i + j];
      row[0] = 1.0, row[1] = x, row[2] = y, row[3] = x * x, row[4] = y * y;
    }
  }
  float normal[25], inverse[25];
  for (int k = 0; k < 5; k++) {
    for (int l = 0; l < 5; l++) {
      double sum = 0.0;
      for (int n = 0; n < 9; n++) sum += a[n][k] * a[n][l];
      normal[5 * k + l] = static_cast<float>(sum);
    }
  }
  matrix_invert(normal, inverse, 5);
  RendererState& s = renderer_state;
  for (int k = 0; k < 5; k++) {
    for (int n = 0; n < 9; n++) {
      double sum = 0.0;
      for (int m = 0; m < 5; m++) sum += static_cast<double>(inverse[5 * k + m]) * a[n][m];
      s.fit_matrix[k][n] = static_cast<float>(sum);
    }
  }
}

void build_ray_tables(uint8_t flip) {
  RendererState& s = renderer_state;
  float ha = s.hfov * kRadiansPerHalfDegree;
  float hv = s.vfov * kRadiansPerHalfDegree;
  float sh = std::sin(ha), ch = std::cos(ha);
  float b = flip == 0 ? std::sin(hv) : -std::sin(hv);
  float side = std::sqrt(1.0f - sh * sh);
  float top = std::sqrt(1.0f - b * b);
  const float grid[9][3] = {
      {-sh, b, ch},   {0, b, top},  {sh, b, ch},    //
      {-sh, 0, side}, {0, 0, 1},    {sh, 0, side},  //
      {-sh, -b, ch},  {0, -b, top}, {sh, -b, ch},   //
  };
  for (int n = 0; n < 9; n++) {
    for (int c = 0; c < 3; c++) s.grid_rays[n][c] = grid[n][c];
  }
  if (s.rows <= 0) return;
  // Only needed with more than one row; avoids the division by zero.
  float d = s.rows > 1 ? s.vfov * kRadiansPerDegree / static_cast<float>(s.rows - 1) : 0.0f;
  float e = flip == 0 ? hv : -hv;
  if (flip == 0) d = -d;
  for (int32_t r = 0; r < s.rows && r < kMaxDestinationRows; r++) {
    float sv = std::sin(e);
    const float rays[3][3] = {{-sh, sv, ch}, {0, sv, ch}, {sh, sv, ch}};
    for (int k = 0; k < 3; k++) {
      float len =
          std::sqrt(rays[k][0] * rays[k][0] + rays[k][1] * rays[k][1] + rays[k][2] * rays[k][2]);
      for (int c = 0; c < 3; c++) s.row_rays[r][k][c] = rays[k][c] / len;
    }
    e += d;
  }
}
