// The panorama renderer: one process-wide instance driven through eight
// operations, each answering a small result code (0 = success).
//
// A view change maps a few exact view rays into the source picture (9 rays in
// mode 0, 3 per destination row in modes 1 and 2); every frame then only
// interpolates between those samples with incremental arithmetic. The
// renderer never allocates per frame and never owns picture memory.
//
// Contents, in the order a reader needs them:
//   1. the panorama description and the eight operations (the contract);
//   2. the renderer state record (one instance; tests may reset it);
//   3. view transform and projections;   4. scanline resamplers;
//   5. projection tables;                 6. lens curve and numeric routines.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// 1. The contract
// ---------------------------------------------------------------------------

// Description of one panorama, filled by the loaders and read by ZRXSetSource.
struct PanoramaInfo {
  int32_t height = 0;
  int32_t width = 0;
  float viewdir[3] = {0, 0, 1};
  float uorigin = -1;
  float vorigin = -1;
  float radius = -1;
  float lensangle = 0.5f;
  float lensfalloff[6] = {0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f};
  float lensfn[6] = {-1, -1, -1, -1, -1, -1};
  uint8_t cylinder = 0;
};

enum RenderMode : uint8_t {
  RENDER_GRID = 0,
  RENDER_ROWS = 1,
  RENDER_CYLINDER = 2,
  RENDER_EXACT = 3
};

// Fixed capacities of the tables.
constexpr int32_t kMaxDestinationCols = 1600;
constexpr int32_t kMaxDestinationRows = 1200;
constexpr int32_t kMaxSourceRows = 4096;

// 0 always for sizes within 1..1200 rows and 1..1600 columns. A size of 0 or
// beyond the table capacities returns 2 and changes nothing (the tables cannot
// hold it; an empty destination has nothing to draw).
uint8_t ZRXInitialize(int32_t rows, int32_t cols, uint8_t flip);
// 0 accepted; 1 not initialised; 2 picture installed but its fisheye geometry
// is invalid; 3 picture not installed: height above 4096, or a size below 1,
// or more than 2^30 pixels. The source orientation is replaced in every case
// but 1: the transpose of lookat(viewdir); a viewdir too short to orient the
// lens ("Lookfrom and lookat cannot be the same") gives the identity. The
// lens axis is then (-x, y, z) of viewdir, and views within half a view angle
// of its opposite are refused.
uint8_t ZRXSetSource(const void* pixels, const PanoramaInfo& info);
// 0 stored; 1 not initialised; 2 bits neither 8 nor 16, nothing stored.
uint8_t ZRXSetDestination(void* pixels, int32_t bits);
// 0 accepted; 1 not initialised; 2 view out of range; 3 not a rotation.
uint8_t ZRXSetViewMatrix(const float m[9]);
// Degrees: tilt about x, pan about y, roll about z. Results as ZRXSetViewMatrix.
uint8_t ZRXSetViewAngles(float tilt, float pan, float roll);
// Full view angles in degrees. 0; 1 not initialised; 2 an angle not strictly
// between 0 and 180, nothing changed.
uint8_t ZRXSetFieldOfView(float hfov, float vfov);
// 0 accepted; 1 not a valid mode, nothing changed.
uint8_t ZRXSetRenderMode(uint8_t mode);
// filter non-zero: bilinear (16-bit destinations in modes 1 and 2 only).
// 0 frame drawn; 1 not initialised; 2 no source; 4 no destination.
uint8_t ZRXRenderFrame(uint8_t filter);

// ---------------------------------------------------------------------------
// 2. Renderer state
// ---------------------------------------------------------------------------

// Source positions of the nine grid rays (mode 0), plus the last set that
// passed the view checks.
struct GridSamples {
  float u[9];
  float v[9];
  float saved_u[9];
  float saved_v[9];
};

// Source positions of one destination row's left end, centre and right end.
struct RowSpan {
  float u[3];
  float v[3];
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
  uint8_t cylinder;
  LensCurve lens_curve;
  float source_orientation[9];
  // Opposite the lens axis as oriented, scaled to viewdir's length (minus
  // viewdir whenever viewdir's x is 0).
  float back_direction[3];

  void* destination_pixels;  // borrowed
  int32_t destination_bits;

  RenderMode mode;
  float view_matrix[9];
  GridSamples grid_samples;
  RowSpan row_spans[kMaxDestinationRows];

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
// 3. View transform and per-frame mapping
// ---------------------------------------------------------------------------

// Checks the view matrix and maps the current mode's sample rays. 0 accepted;
// 1 not initialised; 2 out of range; 3 not a rotation.
uint8_t update_view(const float m[9]);
// angles in radians: tilt about x, pan about y, roll about z.
void angles_to_view_matrix(const float angles[3], float m[9]);
// Direction in the source frame, second component already negated.
void lens_map(float x, float y, float z, float* u, float* v);
void cylinder_map(float x, float y, float z, float* u, float* v);

// ---------------------------------------------------------------------------
// 4. Scanline resamplers (called by ZRXRenderFrame)
// ---------------------------------------------------------------------------

// Mode 0: the whole destination from the grid samples.
void render_grid(int bits);
// Modes 1 and 2: destination row r from its RowSpan. bilinear only with 16 bits.
// Source positions within +-kWideFixedLimit (any view of a picture up to 4096
// wide, a cylinder's bridged seam included) are addressed exactly; a value
// beyond shows the float2fixed message, at most once per ZRXRenderFrame, and
// the row is drawn clamped into the picture.
void render_row(int32_t r, int bits, bool bilinear);
// Rows first .. first + count - 1, each drawn exactly as render_row draws it;
// bilinear rows go eight at a time where all eight stay inside the picture.
void render_rows(int32_t first, int32_t count, int bits, bool bilinear);

// ---------------------------------------------------------------------------
// 5. Projection tables
// ---------------------------------------------------------------------------

void build_fit_matrix(int32_t rows, int32_t cols);
void build_ray_tables(uint8_t flip);

// ---------------------------------------------------------------------------
// 6. Lens curve and numeric support
// ---------------------------------------------------------------------------

void spline(const float* x, const float* y, int n, float yp1, float ypn, float* y2);
float SPLINT(const float* xa, const float* ya, const float* y2a, int n, float x);
// Leaves m untouched (after a message) when dir is shorter than 0.00001.
void lookat(const float dir[3], float twist, float m[9]);

// 3 x 3 matrix helpers (row-major nine floats), shared with the tracker.
void axis_rotation(float m[9], int axis, float angle);
void mat3_mul(float out[9], const float a[9], const float b[9]);
void mat3_apply(float out[3], const float m[9], const float v[3]);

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
