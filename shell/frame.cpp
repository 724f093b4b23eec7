// The window procedure with the keyboard's view control, and the frame driver.
#include "platform/report.h"
#include "render/render.h"
#include "shell/player.h"
#include "tracker/tracker.h"

namespace {

constexpr float ANGLE_STEP = 2.0f;  // degrees per key press

void stop_running() {
  player.running = 0;
}
void pan_left() {
  view_pan -= ANGLE_STEP;
}
void pan_right() {
  view_pan += ANGLE_STEP;
}
void tilt_up() {
  view_tilt -= ANGLE_STEP;
}
void tilt_down() {
  view_tilt += ANGLE_STEP;
}
void roll_left() {
  view_roll += ANGLE_STEP;
}
void roll_right() {
  view_roll -= ANGLE_STEP;
}
void grid_mode() {
  ZRXSetRenderMode(RENDER_GRID);
}
void rows_mode() {
  ZRXSetRenderMode(RENDER_ROWS);
}

// Both zoom factors use the new horizontal angle, so zooming in and back out
// does not bring the vertical angle back exactly: that is how the player has
// always zoomed.
void zoom_in() {
  if (!(view_hfov > 5.0f)) return;
  view_hfov -= ANGLE_STEP;
  view_vfov = view_vfov * (1 - 1 / view_hfov);
  ZRXSetFieldOfView(view_hfov, view_vfov);
}

void zoom_out() {
  if (!(view_hfov < 90.0f)) return;
  view_hfov += ANGLE_STEP;
  view_vfov = view_vfov * (1 + 1 / view_hfov);
  ZRXSetFieldOfView(view_hfov, view_vfov);
}

struct KeyBinding {
  uint32_t vk;
  void (*action)();
};
constexpr KeyBinding key_table[] = {
    {VK_ESCAPE, stop_running},
    {VK_LEFT, pan_left},
    {VK_NUMPAD0 + 4, pan_left},
    {VK_RIGHT, pan_right},
    {VK_NUMPAD0 + 6, pan_right},
    {VK_UP, tilt_up},
    {VK_NUMPAD0 + 8, tilt_up},
    {VK_DOWN, tilt_down},
    {VK_NUMPAD0 + 2, tilt_down},
    {'L', roll_left},
    {'R', roll_right},
    {'0', grid_mode},
    {'1', rows_mode},
    {'I', zoom_in},
    {'O', zoom_out},
};

void copy_angles(float to[3], float tilt, float pan, float roll) {
  to[0] = tilt;
  to[1] = pan;
  to[2] = roll;
}

}  // namespace

intptr_t player_window_proc(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case WM_ACTIVATEAPP:
      player.app_active = wparam != 0;
      return 0;
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      show_cursor(true);
      post_quit_message(0);
      return 0;
    case WM_KEYDOWN:
      for (const KeyBinding& k : key_table)
        if (k.vk == wparam) k.action();
      return 0;  // every key, handled or not
    default:
      return default_window_proc(message, wparam, lparam);
  }
}

void draw_frame() {
  if (!player.app_active) return;

  const bool tracked = player.tracker_present && player.view_started;
  if (tracked) {
    // A refused tracker view keeps the last one on the screen; so does a
    // reading that failed or a history that has no entry yet (the matrix then
    // stays zero, which the renderer refuses).
    float m[9] = {};
    if (player.delay_ms == 0) {
      if (tracker_read_matrix(m)) ZRXSetViewMatrix(m);
    } else {
      history_view_matrix(msec_clock(), player.delay_ms, m);  // the history's own clock
      ZRXSetViewMatrix(m);
    }
  } else if (ZRXSetViewAngles(view_tilt, view_pan, view_roll) != 0) {
    // Refused: the keyboard takes its move back, the last accepted view stays.
    view_tilt = player.accepted_angles[0];
    view_pan = player.accepted_angles[1];
    view_roll = player.accepted_angles[2];
  } else {
    copy_angles(player.accepted_angles, view_tilt, view_pan, view_roll);
  }
  player.view_started = 1;

  ZRXSetDestination(display_lock(), display_depth);
  if (const uint8_t r = ZRXRenderFrame(0); r != 0) {
    error_box("ZRXRenderFrame %d", r);
    process_exit(-1);
  }
  display_unlock();
  display_flip();
}
