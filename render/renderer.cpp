// The renderer's state and its eight operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "render/exact.h"
#include "render/render_internal.h"

RendererState renderer_state;

namespace {

constexpr float kDefaultFalloff[6] = {0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f};

void reset_lens_curve(LensCurve& curve) {
  const float points[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  for (int i = 0; i < 5; i++) curve.x[i] = curve.y[i] = points[i], curve.y2[i] = 0.0f;
  curve.custom = false;
}

// Runs at start-up, before main: the state's start value.
struct StartValue {
  StartValue() { reset_renderer_state(); }
} start_value;

// The exact engine's worker count, once set (0: not yet; the first exact plan
// starts the default). Kept outside the state: the threads outlive a reset.
int32_t exact_thread_count = 0;

void start_default_threads() {
  if (exact_thread_count != 0) return;
  const unsigned hardware = std::thread::hardware_concurrency();
  ZRXSetThreads(static_cast<int32_t>(std::clamp(hardware, 1u, 8u)));
}

// Re-applies the accepted view (mapping or planning it for the current mode,
// source, size and field of view). Before any view is accepted the exact mode
// plans the view straight ahead.
void reapply_view() {
  float m[9];
  std::memcpy(m, renderer_state.view_matrix, sizeof m);
  if (update_view(m) != 0) plan_exact_view();
}

}  // namespace

bool source_needs_exact() {
  const RendererState& s = renderer_state;
  return s.source_pixels != nullptr &&
         (s.equirectangular || s.source_width > kMaxSourceSide || s.source_height > kMaxSourceSide);
}

void plan_exact_view() {
  RendererState& s = renderer_state;
  s.exact_planned = false;
  if (s.mode != RENDER_EXACT || !s.initialised || s.source_pixels == nullptr) return;
  start_default_threads();
  ExactSource source;
  source.pixels = s.source_pixels;
  source.width = s.source_width;
  source.height = s.source_height;
  source.kind = s.equirectangular ? ExactSource::equirectangular
                : s.cylinder      ? ExactSource::cylinder
                                  : ExactSource::fisheye;
  source.uorigin = s.uorigin;
  source.vorigin = s.vorigin;
  source.radius = s.radius;
  source.lensangle = s.lensangle;
  std::memcpy(source.curve_x, s.lens_curve.x, sizeof source.curve_x);
  std::memcpy(source.curve_y, s.lens_curve.y, sizeof source.curve_y);
  std::memcpy(source.curve_y2, s.lens_curve.y2, sizeof source.curve_y2);
  source.curve_custom = s.lens_curve.custom;
  source.full_width = s.full_width;
  source.full_height = s.full_height;
  source.crop_left = s.crop_left;
  source.crop_top = s.crop_top;
  std::memcpy(source.orientation, s.source_orientation, sizeof source.orientation);
  ExactView view;
  view.rows = s.rows;
  view.cols = s.cols;
  view.flip = s.flip != 0;
  view.hfov_deg = s.hfov;
  view.vfov_deg = s.vfov;
  // Before any view is accepted (the matrix is all zero) the view straight ahead.
  bool accepted = false;
  for (float e : s.view_matrix) accepted = accepted || e != 0.0f;
  if (accepted) std::memcpy(view.view_matrix, s.view_matrix, sizeof view.view_matrix);
  s.exact_planned = exact_plan_view(source, view);
}

void ZRXSetThreads(int32_t count) {
  count = std::clamp(count, int32_t{1}, int32_t{64});
  exact_thread_count = count;
  exact_set_threads(count);
}

void reset_renderer_state() {
  RendererState& s = renderer_state;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.lensangle = 0.5f;
  s.mode = RENDER_GRID;
  select_projection();
  reset_lens_curve(s.lens_curve);
}

void select_projection() {
  RendererState& s = renderer_state;
  s.projection = s.mode == RENDER_CYLINDER ? &kCylinderProjection : &kLensProjection;
}

uint8_t ZRXInitialize(int32_t rows, int32_t cols, uint8_t flip) {
  // The tables hold at most 4320 x 7680; an empty destination has nothing to
  // draw and would divide by zero in the row interpolation.
  if (rows < 1 || rows > kMaxDestinationRows || cols < 1 || cols > kMaxDestinationCols) return 2;
  RendererState& s = renderer_state;
  s.rows = rows;
  s.cols = cols;
  s.cols_squared = cols * cols;
  s.hfov = 90.0f;
  s.vfov = 60.0f;
  build_fit_matrix(rows, cols);
  s.flip = flip;
  build_ray_tables(flip);
  s.row_plans_current = false;  // planned for the previous width
  s.initialised = true;
  plan_exact_view();  // for the new size
  return 0;
}

uint8_t ZRXSetSource(const void* pixels, const PanoramaInfo& info) {
  RendererState& s = renderer_state;
  if (!s.initialised) return 1;
  // A viewdir too short to orient the lens leaves the identity, not the
  // previous picture's orientation.
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  lookat(info.viewdir, 0.0f, m);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) s.source_orientation[3 * i + j] = m[3 * j + i];
  }
  // The back pole is opposite the lens axis as lookat orients it, which
  // takes the x component of viewdir mirrored: (-x, y, z). Minus viewdir
  // itself would forbid looking at the lens centre when x is not 0.
  const float* d = info.viewdir;
  float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (int i = 0; i < 3; i++) s.back_direction[i] = -s.source_orientation[6 + i] * length;

  // Beyond the exact mode's sizes (or an empty picture): not installed.
  if (info.height > kMaxExactSourceHeight || info.height < 1 || info.width < 1 ||
      info.width > kMaxExactSourceWidth) {
    return 3;
  }
  s.source_pixels = pixels;
  s.source_height = info.height;
  s.source_width = info.width;
  s.uorigin = info.uorigin;
  s.vorigin = info.vorigin;
  s.radius = info.radius;
  s.lensangle = info.lensangle;
  s.cylinder = info.cylinder;
  s.equirectangular = info.equirectangular;
  s.full_width = info.full_width;
  s.full_height = info.full_height;
  s.crop_left = info.crop_left;
  s.crop_top = info.crop_top;
  // Only the exact mode draws these; the others' tables and fixed point hold
  // no more than 4096 a side.
  if (source_needs_exact()) s.mode = RENDER_EXACT;
  select_projection();
  s.row_plans_current = false;  // planned for the previous picture

  LensCurve& curve = s.lens_curve;
  reset_lens_curve(curve);
  for (int i = 0; i < 3; i++) {
    curve.x[i + 1] = info.lensfalloff[2 * i];
    curve.y[i + 1] = info.lensfalloff[2 * i + 1];
  }
  for (int i = 0; i < 6; i++) {
    if (info.lensfalloff[i] != kDefaultFalloff[i]) curve.custom = true;
  }
  static_assert(5 <= kMaxSplinePoints);
  if (curve.custom && !spline(curve.x, curve.y, 5, 1.0f, 1.0f, curve.y2)) {
    reset_lens_curve(curve);  // (five points always fit)
    plan_exact_view();
    return 2;
  }
  plan_exact_view();  // the picture in the accepted view

  if (s.equirectangular) {
    // The picture must lie within its full panorama (a crop may run round
    // past the seam, not past a pole).
    const int64_t fw = info.full_width > 0 ? info.full_width : info.width;
    const int64_t fh = info.full_height > 0 ? info.full_height : info.height;
    const bool fits = info.full_width >= 0 && info.full_height >= 0 && info.width <= fw &&
                      info.crop_left >= 0 && info.crop_left < fw && info.crop_top >= 0 &&
                      info.crop_top + int64_t{info.height} <= fh;
    return fits ? 0 : 2;
  }
  if (s.cylinder) return 0;
  // -0.0 is not negative here.
  if (info.uorigin < 0.0f) return 2;
  if (!(info.uorigin < static_cast<float>(info.width))) return 2;
  if (info.vorigin < 0.0f) return 2;
  if (!(info.vorigin < static_cast<float>(info.height))) return 2;
  if (info.lensangle < 0.0f) return 2;
  if (info.lensangle > 1.0f) return 2;
  return 0;
}

uint8_t ZRXSetDestination(void* pixels, int32_t bits) {
  RendererState& s = renderer_state;
  if (!s.initialised) return 1;
  if (bits != 8 && bits != 16 && bits != 32) return 2;
  s.destination_pixels = pixels;
  s.destination_bits = bits;
  return 0;
}

uint8_t ZRXSetViewMatrix(const float m[9]) {
  return update_view(m);
}

uint8_t ZRXSetViewAngles(float tilt, float pan, float roll) {
  if (!renderer_state.initialised) return 1;
  const float angles[3] = {tilt * kRadiansPerDegree, pan * kRadiansPerDegree,
                           roll * kRadiansPerDegree};
  float m[9];
  angles_to_view_matrix(angles, m);
  return update_view(m);
}

uint8_t ZRXSetFieldOfView(float hfov, float vfov) {
  RendererState& s = renderer_state;
  if (!s.initialised) return 1;
  if (!(hfov > 0.0f && hfov < 180.0f && vfov > 0.0f && vfov < 180.0f)) return 2;
  s.hfov = hfov;
  s.vfov = vfov;
  build_ray_tables(s.flip);
  reapply_view();
  return 0;
}

uint8_t ZRXSetRenderMode(uint8_t mode) {
  RendererState& s = renderer_state;
  if (mode > RENDER_EXACT) return 1;
  if (mode != RENDER_EXACT && source_needs_exact()) return 2;
  s.mode = static_cast<RenderMode>(mode);
  select_projection();
  s.row_plans_current = false;  // planned for the previous projection
  reapply_view();
  return 0;
}

uint8_t ZRXRenderFrame(uint8_t filter) {
  RendererState& s = renderer_state;
  if (!s.initialised) return 1;
  if (s.source_pixels == nullptr) return 2;
  if (s.destination_pixels == nullptr) return 4;
  s.guarded_rows = 0;
  s.clamped_entries = 0;
  s.range_reported = false;
  if (s.mode == RENDER_EXACT) {
    // (Always planned with a source: the engine's limits are the renderer's.)
    if (!s.exact_planned) return 2;
    // The engine draws 8 bits nearest only.
    exact_render(s.destination_pixels, s.destination_bits, filter != 0);
  } else if (s.mode == RENDER_GRID) {
    render_grid(s.destination_bits);
  } else {
    const bool bilinear = filter != 0 && s.destination_bits == 16;
    render_rows(0, s.rows, s.destination_bits, bilinear);
  }
  return 0;
}
