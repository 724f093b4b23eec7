// Finding a circular fisheye's lens circle in the photograph itself.
//
// The circle is told from the dark surround a circular fisheye leaves on the
// sensor: edge points are taken from the outside in (first along rows and
// columns, then along rays from the estimated centre, at the steepest rise
// just inside the first clearly-lit sample), and a circle is fitted to them
// robustly (RANSAC on three-point circles, then least squares with outlier
// rejection). Noise is averaged away along and across each ray; vignetting
// darkens the rim but keeps its step; a bright sky's glow outside the rim
// rises less steeply than the rim itself. Rays that leave the picture while
// still inside the circle (a circle cut by the frame) give no point.
#pragma once

#include <cstdint>
#include <string>

struct LensCircle {
  // Centre column and row in pixels (pixel centres at whole numbers), as the
  // uorigin and vorigin keywords take them, and the radius in pixels.
  float uorigin = -1, vorigin = -1, radius = -1;
  int edge_points = 0;  // rim points the final fit kept
  float residual = 0;   // their RMS distance from the circle, pixels
};

// rgb: width x height pixels, 3 bytes each, rows from the top. True when a
// circle was found (circle filled); false otherwise, with the reason in why
// when given (a picture without a dark surround, too few rim points, ...).
bool find_lens_circle(const uint8_t* rgb, int32_t width, int32_t height, LensCircle* circle,
                      std::string* why = nullptr);
