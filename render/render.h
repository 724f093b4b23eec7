// The panorama renderer: one process-wide instance driven through eight
// operations, each answering a small result code (0 = success).
//
// A view change maps a few exact view rays into the source picture (9 rays in
// mode 0, 3 per destination row in modes 1 and 2); every frame then only
// interpolates between those samples with incremental arithmetic. The
// renderer never allocates per frame and never owns picture memory.
//
// This header is what callers use: the panorama description, the render
// modes, the size limits and the eight operations. The renderer's state and
// machinery are in render_internal.h; the 3 x 3 matrix helpers in matrix3.h.
#pragma once

#include <cstdint>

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
  // A 360 x 180 degree (equirectangular) picture. full_width/full_height: the
  // whole panorama's size (0 = the picture itself is the whole panorama);
  // crop_left/crop_top: where the picture sits in it. Not drawn by modes 0..2.
  uint8_t equirectangular = 0;
  int32_t full_width = 0, full_height = 0, crop_left = 0, crop_top = 0;
};

// RENDER_EXACT draws every pixel from the source position of its own pinhole
// ray (within 0.1 source pixel), from fisheye, cylinder and equirectangular
// pictures, with rows shared among worker threads.
enum RenderMode : uint8_t {
  RENDER_GRID = 0,
  RENDER_ROWS = 1,
  RENDER_CYLINDER = 2,
  RENDER_EXACT = 3
};

// Fixed capacities of the tables.
constexpr int32_t kMaxDestinationCols = 7680;
constexpr int32_t kMaxDestinationRows = 4320;
// Largest side of a source modes 0..2 draw (fisheye and cylinder pictures).
constexpr int32_t kMaxSourceSide = 4096;
constexpr int32_t kMaxSourceRows = kMaxSourceSide;
// Largest source of the exact mode.
constexpr int32_t kMaxExactSourceWidth = 16384, kMaxExactSourceHeight = 8192;

// 0 always for sizes within 1..4320 rows and 1..7680 columns. A size of 0 or
// beyond the table capacities returns 2 and changes nothing (the tables cannot
// hold it; an empty destination has nothing to draw).
uint8_t ZRXInitialize(int32_t rows, int32_t cols, uint8_t flip);
// 0 accepted; 1 not initialised; 2 picture installed but its geometry is
// invalid (a fisheye's centre or lens angle; a cropped equirectangular
// picture that does not fit its full panorama); 3 picture not installed:
// wider than 16384 or higher than 8192, or a size below 1. The source
// orientation is replaced in every case but 1: the transpose of
// lookat(viewdir); a viewdir too short to orient the lens ("Lookfrom and
// lookat cannot be the same") gives the identity. The lens axis is then (-x,
// y, z) of viewdir, and views within half a view angle of its opposite are
// refused in modes 0..2. A picture over 4096 on a side, or an
// equirectangular one, sets the render mode to RENDER_EXACT (the only mode
// that draws it).
uint8_t ZRXSetSource(const void* pixels, const PanoramaInfo& info);
// 0 stored; 1 not initialised; 2 bits neither 8, 16 nor 32, nothing stored.
// The source pixels are in the destination's format: 8 palette indices, 16
// RGB 5-5-5 words, 32 XRGB 8-8-8-8 words (0x00RRGGBB). Every mode draws at
// every depth.
uint8_t ZRXSetDestination(void* pixels, int32_t bits);
// 0 accepted; 1 not initialised; 2 view out of range (modes 0..2 only); 3 not
// a rotation. In RENDER_EXACT the view is planned here.
uint8_t ZRXSetViewMatrix(const float m[9]);
// Degrees: tilt about x, pan about y, roll about z. Results as ZRXSetViewMatrix.
uint8_t ZRXSetViewAngles(float tilt, float pan, float roll);
// Full view angles in degrees. 0; 1 not initialised; 2 an angle not strictly
// between 0 and 180, nothing changed.
uint8_t ZRXSetFieldOfView(float hfov, float vfov);
// 0 accepted; 1 not a valid mode, nothing changed; 2 a mode 0..2 while the
// installed source is equirectangular or over 4096 on a side, nothing changed.
uint8_t ZRXSetRenderMode(uint8_t mode);
// filter non-zero: bilinear (16-bit destinations in modes 1 and 2; 16- and
// 32-bit destinations in RENDER_EXACT); nearest otherwise.
// 0 frame drawn; 1 not initialised; 2 no source; 4 no destination.
uint8_t ZRXRenderFrame(uint8_t filter);
// Worker threads drawing RENDER_EXACT frames, the caller's own included (1 =
// on the caller's thread only; clamped to 1..64). Default: the machine's
// hardware threads, at most 8. Frames are identical for any count. Starts
// and stops threads: a set-up call, not for every frame.
void ZRXSetThreads(int32_t count);
