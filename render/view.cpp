// View transform and per-view mapping: checks an offered view matrix and maps
// the sample rays of the current mode into the source picture, through the
// projection chosen for the mode (the fisheye lens or the cylinder), then
// plans the rows of the row modes.
#include <algorithm>
#include <cmath>

#include "render/render_internal.h"

void angles_to_view_matrix(const float angles[3], float m[9]) {
  float sa = std::sin(angles[0]), ca = std::cos(angles[0]);
  float sb = std::sin(angles[1]), cb = std::cos(angles[1]);
  float sc = std::sin(angles[2]), cc = std::cos(angles[2]);
  m[0] = cb * cc;
  m[1] = sa * sb * cc - ca * sc;
  m[2] = ca * sb * cc + sa * sc;
  m[3] = cb * sc;
  m[4] = sa * sb * sc + ca * cc;
  m[5] = ca * sb * sc - sa * cc;
  m[6] = -sb;
  m[7] = sa * cb;
  m[8] = ca * cb;
}

void lens_map(float x, float y, float z, float* u, float* v) {
  const RendererState& s = renderer_state;
  // A ray of a view matrix that is a rotation only within the accepted
  // tolerance (or after rounding) can have z a little above 1: that is the
  // lens axis, not an undefined angle that would land on the rim.
  float t = std::acos(std::clamp(z, -1.0f, 1.0f)) * kInversePi;
  float r;
  if (t < s.lensangle) {
    r = t / s.lensangle;
    if (s.lens_curve.custom) r = SPLINT(s.lens_curve.x, s.lens_curve.y, s.lens_curve.y2, 5, r);
  } else {
    r = 1.0f;  // at or beyond the rim: onto the rim circle
  }
  float rho = s.radius * r;
  if (x > -0.00001f && x < 0.00001f) {
    *u = 0.0f;
    *v = y > 0.0f ? rho : -rho;
  } else {
    float phi = std::atan2(y, x);
    *u = rho * std::cos(phi);
    *v = rho * std::sin(phi);
  }
  *u += s.uorigin;
  *v += s.vorigin;
}

void cylinder_map(float x, float y, float z, float* u, float* v) {
  const RendererState& s = renderer_state;
  *u = static_cast<float>(s.source_width >> 1) +
       static_cast<float>(s.source_width) * std::atan2(z, x) * kInverseTwoPi;
  *v = (y + 1.0f) * static_cast<float>(s.source_height >> 1);
}

namespace {

bool inside_lens_circle(float u, float v) {
  const RendererState& s = renderer_state;
  float du = u - s.uorigin, dv = v - s.vorigin;
  return du * du + dv * dv < s.radius * s.radius;
}

// Rows above or below the strip's middle 80 % would show its ragged ends.
bool inside_cylinder_band(float, float v) {
  double h = renderer_state.source_height;
  return 0.1 * h <= v && v <= 0.9 * h;
}

}  // namespace

const Projection kLensProjection = {lens_map, inside_lens_circle, false};
const Projection kCylinderProjection = {cylinder_map, inside_cylinder_band, true};

namespace {

bool is_rotation(const float m[9]) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      float p = m[3 * i] * m[3 * j] + m[3 * i + 1] * m[3 * j + 1] + m[3 * i + 2] * m[3 * j + 2];
      float expected = i == j ? 1.0f : 0.0f;
      if (!(std::fabs(p - expected) < 0.005f)) return false;
    }
  }
  return true;
}

// Maps ray k of row r through R with the mode's projection.
inline void map_row_ray(const float rot[9], ProjectionMap map, int32_t r, int k, float* u,
                        float* v) {
  float p[3];
  mat3_apply(p, rot, renderer_state.row_rays[r][k]);
  map(p[0], -p[1], p[2], u, v);
}

uint8_t map_grid(const float rot[9]) {
  RendererState& s = renderer_state;
  GridSamples& g = s.grid_samples;
  bool ok = true;
  for (int n = 0; n < 9 && ok; n++) {
    float p[3];
    mat3_apply(p, rot, s.grid_rays[n]);
    if (p[2] < 0.0f) {
      ok = false;
      break;
    }
    float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    p[0] /= len, p[1] /= len, p[2] /= len;
    float u, v;
    s.projection->map(p[0], -p[1], p[2], &u, &v);  // the lens: mode 0 is the lens's
    g.u[n] = u;
    g.v[n] = v;
    float du = u - s.uorigin, dv = v - s.vorigin;
    // Written so that a NaN position fails.
    ok = du * du + dv * dv <= s.radius * s.radius && u >= 0.0f &&
         u < static_cast<float>(s.source_width) && v >= 0.0f &&
         v < static_cast<float>(s.source_height);
  }
  if (!ok) {
    for (int n = 0; n < 9; n++) g.u[n] = g.saved_u[n], g.v[n] = g.saved_v[n];
    return 2;
  }
  for (int n = 0; n < 9; n++) g.saved_u[n] = g.u[n], g.saved_v[n] = g.v[n];
  return 0;
}

uint8_t map_rows(const float rot[9]) {
  RendererState& s = renderer_state;
  const int32_t rows = s.rows;
  const Projection& projection = *s.projection;
  const int32_t check_rows[3] = {0, rows / 2, rows - 1};
  for (int k = 0; k < 3; k++) {
    for (int32_t r : check_rows) {
      float u, v;
      map_row_ray(rot, projection.map, r, k, &u, &v);
      if (!projection.sample_inside(u, v)) return 2;
    }
  }
  for (int32_t r = 0; r < rows; r++) {
    RowSpan& span = s.row_spans[r];
    for (int k = 0; k < 3; k++) map_row_ray(rot, projection.map, r, k, &span.u[k], &span.v[k]);
    plan_rows(r, 1, s.row_plan_wanted);  // while the span is at hand
  }
  return 0;
}

}  // namespace

uint8_t update_view(const float m[9]) {
  RendererState& s = renderer_state;
  if (!s.initialised) return 1;
  if (!is_rotation(m)) return 3;
  if (s.mode == RENDER_EXACT) {
    // Every ray has its place (or is black): no view is out of range.
    for (int i = 0; i < 9; i++) s.view_matrix[i] = m[i];
    plan_exact_view();
    return 0;
  }
  if (!s.cylinder) {
    const float f[3] = {m[2], m[5], m[8]};
    const float* b = s.back_direction;
    float dot = f[0] * b[0] + f[1] * b[1] + f[2] * b[2];
    float lf = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    float lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    float theta = std::acos(dot / (lf * lb));
    if (theta < s.vfov * kRadiansPerHalfDegree || theta < s.hfov * kRadiansPerHalfDegree) return 2;
  }
  float rot[9];
  mat3_mul(rot, s.source_orientation, m);
  uint8_t result = s.mode == RENDER_GRID ? map_grid(rot) : map_rows(rot);
  if (result != 0) return result;
  for (int i = 0; i < 9; i++) s.view_matrix[i] = m[i];
  return 0;
}
