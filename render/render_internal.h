// The renderer's internals, for its own files, its tests and its benchmark:
// the state record, the projections, the per-view row plans, the resamplers,
// the projection tables and the numeric routines. Callers use render.h.
//
// A view change maps a few exact view rays into the source picture (9 rays in
// mode 0, 3 per destination row in modes 1 and 2) and, in the row modes,
// plans each row's stepping once; every frame then only steps through the
// plans with incremental arithmetic. The renderer never allocates per frame
// and never owns picture memory.
//
// Contents, in the order a reader needs them:
//   1. angle constants and projections;   2. row plans;
//   3. the renderer state record (one instance; tests may reset it);
//   4. view transform and per-view mapping;   5. scanline resamplers;
//   6. projection tables;                 7. lens curve and numeric routines.
#pragma once

#include <cstdint>

#include "render/matrix3.h"
#include "render/render.h"

// ---------------------------------------------------------------------------
// 1. Angle constants and projections
// ---------------------------------------------------------------------------

// The renderer's rounded factors (frames depend on these exact values).
constexpr float kRadiansPerDegree = 0.017453f;
constexpr float kRadiansPerHalfDegree = kRadiansPerDegree / 2;  // for half view angles
constexpr float kInversePi = 0.31830987f;
constexpr float kInverseTwoPi = 0.15915494f;

// A source projection: direction (x, y, z) in the source frame, second
// component already negated, to a source position (u, v).
using ProjectionMap = void (*)(float x, float y, float z, float* u, float* v);

// Everything the view mapping and the row plans need from the projection the
// frames are drawn in. Chosen once, by select_projection, whenever the source
// or the render mode is set; nothing else asks which projection is in use.
struct Projection {
  ProjectionMap map;
  // Whether a sample ray's position keeps the view acceptable (checked for
  // the three rays of the first, middle and last row in the row modes).
  bool (*sample_inside)(float u, float v);
  // A row may index the picture linearly past a row's end into the
  // neighbouring row (a cylinder's columns run round); the guard then clamps
  // the linear index rather than column and row.
  bool linear_index;
};

// The fisheye lens (modes 0 and 1) and the cylinder (mode 2).
extern const Projection kLensProjection;
extern const Projection kCylinderProjection;

// Sets renderer_state.projection from the render mode (and, as more kinds
// come, the source). Called by ZRXSetSource, ZRXSetRenderMode and the reset.
void select_projection();

// ---------------------------------------------------------------------------
// 2. Row plans (modes 1 and 2)
// ---------------------------------------------------------------------------

// Source positions of one destination row's left end, centre and right end.
struct RowSpan {
  float u[3];
  float v[3];
};

// How a row is drawn with the bilinear filter.
enum BilinearKind : uint8_t {
  BILINEAR_GUARDED = 0,  // some tap would leave the picture
  BILINEAR_PLAIN = 1,
  BILINEAR_FLOOR = 2,  // plain, left taps by floor (a cylinder row across the seam)
};

// One row's stepping, worked out once per view from its span: frames only
// read it. The quadratic through the span's three samples, u(x) = u0 + bu x
// + au x^2 (and v), is stepped pixel by pixel with the first and second
// differences du = bu + au, ddu = 2 au. Two parts follow it, one per kind of
// frame, each planned for every row of the view (see RendererState).
struct RowPlan {
  RowSpan span;  // the span (seam bridged) this plan was made from
  float u0, du, ddu;
  float v0, dv, ddv;
  // PLAN_BILINEAR: how the row is drawn with the filter.
  BilinearKind bilinear;
  // PLAN_NEAREST: 13.19 fixed point. inside: every stepped position stays in
  // the picture, so the plain 32-bit loop runs from base (the first pixel's
  // index), starting at su, sv relative to it, with the differences of the
  // wide steps taken modulo 2^32; otherwise the guarded loop runs the wide
  // steps. out_of_range: a value was beyond kWideFixedLimit (range_value, the
  // first met), which the frame reports.
  bool inside;
  bool out_of_range;
  float range_value;
  uint32_t base;
  uint32_t su, sv;
  int64_t wide_u, wide_du, wide_ddu, wide_v, wide_dv, wide_ddv;
};

enum RowPlanPart : uint8_t { PLAN_NEAREST = 1, PLAN_BILINEAR = 2 };

// Plans rows first .. first + count - 1 from their row_spans (bridging a
// cylinder's seam in row_spans, where it stays) with the given parts, and
// records those parts as the current plans' (update_view plans every row
// with the parts the last frame drew with).
void plan_rows(int32_t first, int32_t count, uint8_t parts);

// ---------------------------------------------------------------------------
// 3. Renderer state
// ---------------------------------------------------------------------------

// Source positions of the nine grid rays (mode 0), plus the last set that
// passed the view checks.
struct GridSamples {
  float u[9];
  float v[9];
  float saved_u[9];
  float saved_v[9];
};

// The radial correction curve: five control points and their second
// derivatives; custom is false while the curve is the identity.
struct LensCurve {
  float x[5];
  float y[5];
  float y2[5];
  bool custom;
};

struct RendererState {
  bool initialised;
  int32_t rows, cols;
  int32_t cols_squared;
  uint8_t flip;
  float hfov, vfov;  // degrees

  const void* source_pixels;  // borrowed
  int32_t source_height, source_width;
  float uorigin, vorigin, radius, lensangle;
  // The source is a cylinder strip: it has no lens geometry and no back pole,
  // and its columns run round (a row's span is bridged across the seam).
  uint8_t cylinder;
  // An equirectangular picture (drawn by the exact mode only): the full
  // panorama's size (0 = the picture's own) and the picture's place in it.
  uint8_t equirectangular;
  int32_t full_width, full_height, crop_left, crop_top;
  LensCurve lens_curve;
  float source_orientation[9];
  // Opposite the lens axis as oriented, scaled to viewdir's length (minus
  // viewdir whenever viewdir's x is 0).
  float back_direction[3];

  void* destination_pixels;  // borrowed
  int32_t destination_bits;

  RenderMode mode;
  const Projection* projection;  // of the mode; see select_projection
  float view_matrix[9];
  // RENDER_EXACT: the exact view engine holds a plan of the current view,
  // source and size (made by every change of them; see plan_exact_view).
  bool exact_planned;
  GridSamples grid_samples;
  RowSpan row_spans[kMaxDestinationRows];
  // The plans of row_spans. row_plans_current is false when the destination
  // size, source or mode changed since the rows were planned (the next frame
  // plans them all). row_plan_parts: the parts every row's plan has; a frame
  // that needs another plans it for every row first. row_plan_wanted: the
  // part the last frame drew with, which the next view plans. A plan whose
  // span no longer matches row_spans (written directly) is made again before
  // the row is drawn.
  RowPlan row_plans[kMaxDestinationRows];
  bool row_plans_current;
  uint8_t row_plan_parts;
  uint8_t row_plan_wanted;

  float grid_rays[9][3];
  float row_rays[kMaxDestinationRows][3][3];
  float fit_matrix[5][9];

  // Mode-0 offset tables, rebuilt by every mode-0 frame, and their parts.
  int32_t column_offsets[kMaxDestinationCols];
  int32_t row_offsets[kMaxDestinationRows];
  int32_t column_u[kMaxDestinationCols], column_v[kMaxDestinationCols];
  int32_t row_u[kMaxDestinationRows], row_v[kMaxDestinationRows];
  // One row's source indices (row modes), filled before the gather; eight
  // spare entries for the last block of eight.
  int32_t row_index[kMaxDestinationCols + 8];
  // One row's stepped source positions (bilinear), with the same spare.
  float row_position_u[kMaxDestinationCols + 8];
  float row_position_v[kMaxDestinationCols + 8];

  // Frame statistics for tests and benchmarks: rows (modes 1, 2) or table
  // entries (mode 0) that needed the guard in the last frame.
  int32_t guarded_rows;
  int32_t clamped_entries;
  // The out-of-range message was shown in this frame (it is shown at most
  // once per frame).
  bool range_reported;
};

// The one process-wide renderer.
extern RendererState renderer_state;

// Puts the renderer back to its start value (not initialised, no source, no
// destination, mode 0, lensangle 0.5, the identity lens curve). For tests.
void reset_renderer_state();

// ---------------------------------------------------------------------------
// 4. View transform and per-view mapping
// ---------------------------------------------------------------------------

// Checks the view matrix and maps the current mode's sample rays (planning
// the rows in modes 1 and 2). 0 accepted; 1 not initialised; 2 out of range;
// 3 not a rotation.
uint8_t update_view(const float m[9]);
// angles in radians: tilt about x, pan about y, roll about z.
void angles_to_view_matrix(const float angles[3], float m[9]);
// The two projections' maps (ProjectionMap).
void lens_map(float x, float y, float z, float* u, float* v);
void cylinder_map(float x, float y, float z, float* u, float* v);

// RENDER_EXACT: plans the current view of the installed source in the exact
// view engine (render/exact.h); exact_planned tells whether it could. Does
// nothing in the other modes or without a source.
void plan_exact_view();
// The installed source can be drawn by RENDER_EXACT only (equirectangular, or
// over kMaxSourceSide on a side).
bool source_needs_exact();

// ---------------------------------------------------------------------------
// 5. Scanline resamplers (called by ZRXRenderFrame)
// ---------------------------------------------------------------------------

// Mode 0: the whole destination from the grid samples (8, 16 or 32 bits).
void render_grid(int bits);
// Modes 1 and 2: destination row r from its plan. bilinear only with 16 bits
// (8 and 32 bits: nearest).
// Source positions within +-kWideFixedLimit (any view of a picture up to 4096
// wide, a cylinder's bridged seam included) are addressed exactly; a value
// beyond shows the float2fixed message, at most once per ZRXRenderFrame, and
// the row is drawn clamped into the picture.
void render_row(int32_t r, int bits, bool bilinear);
// Rows first .. first + count - 1, each drawn exactly as render_row draws it;
// bilinear rows go eight at a time where all eight stay inside the picture.
void render_rows(int32_t first, int32_t count, int bits, bool bilinear);

// ---------------------------------------------------------------------------
// 6. Projection tables
// ---------------------------------------------------------------------------

void build_fit_matrix(int32_t rows, int32_t cols);
void build_ray_tables(uint8_t flip);

// ---------------------------------------------------------------------------
// 7. Lens curve and numeric support
// ---------------------------------------------------------------------------

// The most points spline can fit (its scratch holds one more).
constexpr int kMaxSplinePoints = 99;
// Second derivatives y2 of the cubic spline through (x, y). false after the
// message "spline - too many points" when n is above kMaxSplinePoints (y2
// untouched).
bool spline(const float* x, const float* y, int n, float yp1, float ypn, float* y2);
float SPLINT(const float* xa, const float* ya, const float* y2a, int n, float x);

void LUDCMP(float* a, int n, int* indx, float* d);
void lu_back_substitute(const float* a, int n, const int* indx, float* b);
void matrix_invert(float* a, float* y, int n);
// Signed 13.19 fixed point (value x 524288).
int32_t float2fixed(float f);
// The row resamplers' conversion: the same fixed point (19 fraction bits, the
// same rounding toward zero) in 64 bits, exact for |f| up to kWideFixedLimit,
// so that positions past 4096 (a cylinder up to 4096 wide, its seam bridged:
// -4096 .. 8192) are addressed exactly. Equal to float2fixed below 4096.
// Saturates beyond the limit, NaN gives 0; shows no message.
constexpr float kWideFixedLimit = 32768.0f;
int64_t float2fixed_wide(float f);
