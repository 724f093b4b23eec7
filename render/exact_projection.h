// The straightforward way to draw a view: project every destination pixel's
// own ray exactly, every frame. The renderer avoids this (it projects a few
// rays per view and interpolates); tests measure its interpolation error
// against this reference and the benchmark its speed.
//
// A pixel's own ray is the one the renderer's tables place it on:
// - modes 1 and 2: row r's plane of rays (x, sin e_r, cos ha), with x running
//   from -sin ha at column 0 to +sin ha at column cols (the row's three sample
//   rays are the ones at columns 0, cols / 2 and cols);
// - mode 0: the same construction over the grid's span, columns 0 .. cols - 1
//   and rows 0 .. rows - 1.
// It reads the field of view, flip, source orientation and geometry from
// renderer_state and uses the renderer's own projections.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/render_internal.h"

struct ExactView {
  float rot[9];  // source orientation x view matrix
  float sh, ch;  // sine and cosine of half the horizontal view angle
  float col_scale;
  float elevation0, elevation_step;
  int mode;
  ProjectionMap map;  // the mode's projection
};

// view: the view matrix to draw (renderer_state.view_matrix for the
// current view).
inline ExactView exact_view_setup(const float view[9]) {
  const RendererState& s = renderer_state;
  ExactView e;
  mat3_mul(e.rot, s.source_orientation, view);
  float ha = s.hfov * kRadiansPerHalfDegree, hv = s.vfov * kRadiansPerHalfDegree;
  e.sh = std::sin(ha);
  e.ch = std::cos(ha);
  e.mode = s.mode;
  e.map = s.projection->map;
  int32_t span = s.mode == RENDER_GRID ? s.cols - 1 : s.cols;
  e.col_scale = span > 0 ? 2.0f / static_cast<float>(span) : 0.0f;
  float step = s.rows > 1 ? s.vfov * kRadiansPerDegree / static_cast<float>(s.rows - 1) : 0.0f;
  e.elevation0 = s.flip ? -hv : hv;
  e.elevation_step = s.flip ? step : -step;
  return e;
}

// Exact source position (u, v) of destination pixel (x, y).
inline void exact_position(const ExactView& e, int32_t x, int32_t y, float* u, float* v) {
  float elevation = e.elevation0 + e.elevation_step * static_cast<float>(y);
  float ray[3] = {e.sh * (static_cast<float>(x) * e.col_scale - 1.0f), std::sin(elevation), e.ch};
  float p[3];
  mat3_apply(p, e.rot, ray);
  float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  p[0] /= len, p[1] /= len, p[2] /= len;
  e.map(p[0], -p[1], p[2], u, v);
}
