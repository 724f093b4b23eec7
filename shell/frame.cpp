// The window procedure with the keyboard's view control, and the frame driver.
#include <algorithm>
#include <cstdio>

#include "platform/report.h"
#include "render/render.h"
#include "shell/player.h"
#include "tracker/tracker.h"

namespace {

constexpr float ANGLE_STEP = 2.0f;  // degrees per key press

float zoom_out_limit() {
  return player.mode == RENDER_EXACT ? EXACT_ZOOM_OUT_LIMIT : ZOOM_OUT_LIMIT;
}

// The vertical angle after the horizontal one changed: with -n it follows the
// picture's shape; otherwise the player's own factor, which uses the new
// horizontal angle, so that zooming in and back out does not bring the
// vertical angle back exactly (how the player has always zoomed).
void zoom(float step) {
  view_hfov += step;
  if (player.native_size)
    view_vfov = square_pixel_vfov(view_hfov, display_cols, display_rows);
  else
    view_vfov = view_vfov * (step < 0 ? 1 - 1 / view_hfov : 1 + 1 / view_hfov);
  ZRXSetFieldOfView(view_hfov, view_vfov);
}

void zoom_in() {
  if (view_hfov > 5.0f) zoom(-ANGLE_STEP);
}

void zoom_out() {
  if (view_hfov < zoom_out_limit()) zoom(ANGLE_STEP);
}

void go_home() {
  view_tilt = player.home[0];
  view_pan = player.home[1];
  view_roll = player.home[2];
  view_hfov = player.home[3];
  view_vfov = player.native_size ? square_pixel_vfov(view_hfov, display_cols, display_rows)
                                 : player.home[4];
  ZRXSetFieldOfView(view_hfov, view_vfov);
}

// A picture only the exact view draws (equirectangular, or over 4096 on a
// side) stays in it: the fitted modes are refused with a note.
void note_exact_only() {
  std::fputs("zrxview: this picture is drawn in the exact view only\n", stderr);
}

void set_mode(uint8_t mode) {
  const uint8_t result = ZRXSetRenderMode(mode);
  if (result == 0) player.mode = mode;
  if (result == 2) note_exact_only();
}

void toggle_fullscreen() {
  const bool fullscreen = !is_fullscreen(player.window);
  set_fullscreen(player.window, fullscreen);
  show_cursor(!fullscreen);
}

// One row of the key table: the key, what it does, and by how much.
enum class Action {
  quit,
  pan,
  tilt,
  roll,
  mode,
  zoom_in,
  zoom_out,
  home,
  fullscreen,
  exact,
  filter
};
struct KeyBinding {
  uint32_t vk;
  Action action;
  float value = 0;
};
constexpr KeyBinding key_table[] = {
    {VK_ESCAPE, Action::quit},
    {'Q', Action::quit},
    {VK_LEFT, Action::pan, -ANGLE_STEP},
    {VK_NUMPAD0 + 4, Action::pan, -ANGLE_STEP},
    {VK_RIGHT, Action::pan, ANGLE_STEP},
    {VK_NUMPAD0 + 6, Action::pan, ANGLE_STEP},
    {VK_UP, Action::tilt, -ANGLE_STEP},
    {VK_NUMPAD0 + 8, Action::tilt, -ANGLE_STEP},
    {VK_DOWN, Action::tilt, ANGLE_STEP},
    {VK_NUMPAD0 + 2, Action::tilt, ANGLE_STEP},
    {'L', Action::roll, ANGLE_STEP},
    {'R', Action::roll, -ANGLE_STEP},
    {'0', Action::mode, RENDER_GRID},
    {'1', Action::mode, RENDER_ROWS},
    {'I', Action::zoom_in},
    {VK_OEM_PLUS, Action::zoom_in},
    {VK_ADD, Action::zoom_in},
    {'O', Action::zoom_out},
    {VK_OEM_MINUS, Action::zoom_out},
    {VK_SUBTRACT, Action::zoom_out},
    {VK_HOME, Action::home},
    {'F', Action::fullscreen},
    {VK_F11, Action::fullscreen},
    {'E', Action::exact},
    {'B', Action::filter},
};

void act(const KeyBinding& k) {
  switch (k.action) {
    case Action::quit:
      player.running = 0;
      break;
    case Action::pan:
      view_pan += k.value;
      break;
    case Action::tilt:
      view_tilt += k.value;
      break;
    case Action::roll:
      view_roll += k.value;
      break;
    case Action::mode:
      set_mode(uint8_t(k.value));
      break;
    case Action::zoom_in:
      zoom_in();
      break;
    case Action::zoom_out:
      zoom_out();
      break;
    case Action::home:
      go_home();
      break;
    case Action::fullscreen:
      toggle_fullscreen();
      break;
    case Action::exact:
      set_exact_view(player.mode != RENDER_EXACT);
      break;
    case Action::filter:
      player.filter = player.filter ? 0 : 1;
      break;
  }
}

// The left button held down turns the view so that the point under the
// pointer stays under it: the renderer spaces columns and rows by equal
// angles, hfov / cols and vfov / rows degrees a pixel.
void drag_to(intptr_t lparam) {
  const float dx = float(mouse_x(lparam) - player.drag_x16) / kMouseSubpixels;
  const float dy = float(mouse_y(lparam) - player.drag_y16) / kMouseSubpixels;
  view_pan = player.drag_pan - dx * view_hfov / float(display_cols);
  view_tilt = player.drag_tilt - dy * view_vfov / float(display_rows);
}

void start_drag(intptr_t lparam) {
  player.dragging = true;
  player.drag_x16 = mouse_x(lparam);
  player.drag_y16 = mouse_y(lparam);
  // From the view on the screen, not a move the renderer may still refuse.
  player.drag_tilt = player.view_started ? player.accepted_angles[0] : view_tilt;
  player.drag_pan = player.view_started ? player.accepted_angles[1] : view_pan;
}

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
        if (k.vk == wparam) act(k);
      return 0;  // every key, handled or not
    // With a tracker the mouse, like the angle keys, changes nothing.
    case WM_LBUTTONDOWN:
      if (!player.tracker_present) start_drag(lparam);
      return 0;
    case WM_LBUTTONUP:
      if (player.dragging) drag_to(lparam);
      player.dragging = false;
      return 0;
    case WM_MOUSEMOVE:
      // A release outside the window never arrives: the button state says so.
      if (player.dragging && wparam == 0) player.dragging = false;
      if (player.dragging) drag_to(lparam);
      return 0;
    case WM_MOUSEWHEEL:
      if (!player.tracker_present) {
        const intptr_t notches = intptr_t(wparam);
        for (intptr_t n = 0; n < notches; ++n) zoom_in();
        for (intptr_t n = 0; n > notches; --n) zoom_out();
      }
      return 0;
    case WM_SIZE:
      if (player.native_size && size_width(lparam) > 0 && size_height(lparam) > 0)
        resize_picture(size_width(lparam), size_height(lparam));
      return 0;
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
  if (const uint8_t r = ZRXRenderFrame(player.filter); r != 0) {
    error_box("ZRXRenderFrame %d", r);
    process_exit(-1);
  }
  display_unlock();
  display_flip();
}

bool set_exact_view(bool on) {
  if (on == (player.mode == RENDER_EXACT)) return true;
  const uint8_t mode = on ? uint8_t(RENDER_EXACT) : player.mode_before_exact;
  if (!on && mode == RENDER_EXACT) {  // opened in it: nothing to go back to
    note_exact_only();
    return false;
  }
  if (const uint8_t r = ZRXSetRenderMode(mode); r != 0) {
    if (r == 2) note_exact_only();
    return false;
  }
  if (on) player.mode_before_exact = player.mode;
  player.mode = mode;
  // Back from the exact view: the fitted modes zoom out only to their own limit.
  while (!on && view_hfov > ZOOM_OUT_LIMIT) zoom(-ANGLE_STEP);
  return true;
}

float square_pixel_vfov(float hfov, int cols, int rows) {
  return cols > 0 ? hfov * float(rows) / float(cols) : hfov;
}

void resize_picture(int cols, int rows) {
  cols = std::clamp(cols, 1, int(MAX_DISPLAY_COLS));
  rows = std::clamp(rows, 1, int(MAX_DISPLAY_ROWS));
  if (cols == display_cols && rows == display_rows) return;
  if (const uint8_t r = ZRXInitialize(rows, cols, 0); r != 0) {
    error_box("ZRXInitialize %d", r);
    process_exit(-1);
  }
  display_cols = int16_t(cols);
  display_rows = int16_t(rows);
  // The renderer starts its field of view afresh; the next frame sets the view.
  view_vfov = square_pixel_vfov(view_hfov, cols, rows);
  ZRXSetFieldOfView(view_hfov, view_vfov);
  display_open(player.window, rows, cols, display_depth);
}
