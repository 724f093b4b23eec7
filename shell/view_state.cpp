/*
 * Defines the view and display globals with their start values; reset_view_state repeats those
 * values, so edit both together.
 */
#include "shell/view_state.h"

int16_t display_cols = 640;
int16_t display_rows = 480;
int16_t display_depth = 8;

float view_tilt = 0;
float view_pan = 0;
float view_roll = 0;
float view_hfov = 50.0f;
float view_vfov = 37.5f;

void reset_view_state() {
  display_cols = 640;
  display_rows = 480;
  display_depth = 8;
  view_tilt = view_pan = view_roll = 0;
  view_hfov = 50.0f;
  view_vfov = 37.5f;
}
