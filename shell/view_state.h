// The shell's view state and display settings: the one home of the values the
// keyboard changes. The player passes the loader what it needs of them
// (LoadSettings) and takes back the starting view. Main thread only.
#pragma once

#include <cstdint>

extern int16_t display_cols;   // display width in pixels (640; option -m)
extern int16_t display_rows;   // display height in pixels (480; option -m)
extern int16_t display_depth;  // bits per pixel of the display: 8 (fixed), or 16

extern float view_tilt;  // degrees, rotation about x (Up/Down keys)
extern float view_pan;   // degrees, rotation about y (Left/Right keys)
extern float view_roll;  // degrees, rotation about z (L/R keys)
extern float view_hfov;  // degrees, horizontal view angle (50)
extern float view_vfov;  // degrees, vertical view angle (37.5)

// Puts every value above back to its start value (tests, tools).
void reset_view_state();
