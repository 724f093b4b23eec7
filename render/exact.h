// The exact view engine: every destination pixel is drawn from the source
// position of its own pinhole ray, within 0.1 source pixel.
//
// Per view, exact rays are projected at the knots of a grid 32 pixels apart;
// each 64 x 64 cell is interpolated biquadratically from its 3 x 3 knots,
// row by row as quadratics stepped across the row. A cell whose estimated
// interpolation error (from the third differences of the knot grid) is too
// large is split into sub-cells of 32, 16 or 8 pixels with their own exact
// knots; cells next to a singular direction (a pole of a 360-degree
// picture, the back pole of a fisheye) and sub-cells that straddle the edge
// of the covered area project every pixel's ray exactly. Coverage, clamping
// and wrapping are decided per (sub)cell from bounds, so the pixel loops
// need no checks. Plain-data inputs: the engine does not read the renderer
// state.
//
// Storage is allocated once (first plan or exact_set_threads), sized for
// 7680 x 4320 destinations; planning and drawing allocate nothing. Rows are
// shared among worker threads started once; the frame does not depend on
// their number.
#pragma once

#include <cstdint>

constexpr int32_t kExactMaxCols = 7680, kExactMaxRows = 4320;
constexpr int32_t kExactMaxSourceWidth = 16384, kExactMaxSourceHeight = 8192;

struct ExactSource {
  enum Kind : uint8_t { fisheye, cylinder, equirectangular };
  // Borrowed; in the destination's pixel format (8: palette index, 16: RGB
  // 5-5-5, 32: XRGB 8-8-8-8), rows of `width` pixels.
  const void* pixels = nullptr;
  int32_t width = 0, height = 0;
  Kind kind = fisheye;
  // Fisheye: lens centre and radius in pixels, rim angle as a fraction of 180
  // degrees, and the radial curve as the renderer keeps it (five control
  // points, their second derivatives, custom = false for the identity).
  float uorigin = 0, vorigin = 0, radius = 0, lensangle = 0.5f;
  float curve_x[5] = {0, 0.25f, 0.5f, 0.75f, 1};
  float curve_y[5] = {0, 0.25f, 0.5f, 0.75f, 1};
  float curve_y2[5] = {0, 0, 0, 0, 0};
  bool curve_custom = false;
  // Equirectangular: size of the whole 360 x 180 degree panorama (0: the
  // picture itself) and where the picture sits in it.
  int32_t full_width = 0, full_height = 0, crop_left = 0, crop_top = 0;
  // The renderer's source orientation (fisheye and cylinder; equirectangular
  // pictures ignore it).
  float orientation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct ExactView {
  int32_t rows = 0, cols = 0;
  bool flip = false;
  double hfov_deg = 90, vfov_deg = 60;  // full view angles
  float view_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Plans the view: false (and nothing to draw) for a destination beyond
// 1..7680 x 1..4320, a source beyond 1..16384 x 1..8192 or without pixels,
// or a view angle outside (0, 180).
bool exact_plan_view(const ExactSource& source, const ExactView& view);
// Draws the planned view into `destination` (rows x cols pixels of `bits`
// 8, 16 or 32, the source's format). Bilinear applies at 16 and 32 bits; 8
// bits is always nearest. Pixels whose ray misses the picture are 0. Does
// nothing without a plan or for other bits.
//
// Bilinear blending: each channel is the sum of the four taps weighted by
// the products of the position's fractions quantised to 1/256, rounded to
// the nearest integer (weights sum to 65536; +32768 before the shift).
void exact_render(void* destination, int bits, bool bilinear);
// Worker threads including the caller (1 = draw on the caller's thread
// only); clamped to 1..64. Restarts the workers: a set-up call.
void exact_set_threads(int count);
int exact_threads();

// For tests and measurements: the source position pixel (col, row) of the
// planned view is drawn from by the nearest filter (pixel centres at
// integers; columns of a 360-degree picture not reduced into the picture),
// false if it is drawn black. Bilinear draws evaluate the same run in a
// closed form, within a few thousandths of a pixel of it.
bool exact_planned_position(int32_t col, int32_t row, double* u, double* v);

struct ExactPlanStats {
  int32_t cells = 0;         // 64 x 64 cells of the view
  int32_t split_cells = 0;   // cells drawn from sub-cells
  int32_t exact_pixels = 0;  // pixels whose ray is projected when drawn
  int32_t black_cells = 0;
  bool pool_full = false;  // a split cell fell back to exact rays (storage ran out)
};
ExactPlanStats exact_plan_stats();
