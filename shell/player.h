// The player: start-up, command line and main loop; the window procedure with
// the keyboard's view control and the frame driver; the full-screen display
// surface. Main thread only. The view angles, the field of view and the
// display settings live in shell/view_state.h; the loader is given what it
// needs of them and hands back the view to start from.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "render/render.h"
#include "shell/view_state.h"

// The player's own state (one instance).
struct PlayerState {
  int32_t delay_ms = 0;                  // -d: orientation delay; 0 follows the tracker live
  const char* file_name = nullptr;       // the panorama, pointing into the command-line text
  int32_t tracker_present = 0;           // the tracker answered at start-up
  int32_t running = 0;                   // the main loop runs while non-zero; Escape clears it
  int32_t app_active = 0;                // frames are drawn only while non-zero
  PlatformWindow* window = nullptr;      // the one window
  float accepted_angles[3] = {0, 0, 0};  // tilt, pan, roll the renderer last accepted
  int32_t view_started = 0;              // set once the first frame has been driven

  // Options beyond -d and -m.
  bool size_given = false;   // -m was given
  bool windowed = false;     // -w: start in a resizable window instead of full screen
  bool native_size = false;  // -n: draw at the screen's or window's own size, following it
  bool exact_start = false;  // -e: start in the exact view
  bool true_colour = false;  // -t: 32-bit display with smooth filtering

  uint8_t filter = 0;          // passed to ZRXRenderFrame; B switches it
  uint8_t mode = RENDER_GRID;  // the render mode the renderer last accepted from the player
  uint8_t mode_before_exact = RENDER_GRID;  // where E goes back to
  // The start view, where Home returns to: angles and field of view.
  float home[5] = {0, 0, 0, 50.0f, 37.5f};
  // A drag with the left button: where it started, in 1/16 picture pixel,
  // and the view's pan and tilt then.
  bool dragging = false;
  int32_t drag_x16 = 0, drag_y16 = 0;
  float drag_pan = 0, drag_tilt = 0;
};
extern PlayerState player;
// Puts the player's state and the view state back to their start values (tests).
void reset_player_state();

// ---- Start-up, command line and main loop ---------------------------------

// The program: sets everything up, runs the main loop and shuts down. Returns
// the process exit status: 0 after Escape, the quit code when the window was
// closed. Fatal failures end the process with status -1 after their message.
// instance and previous are not used on this platform; show_code is passed to
// the window.
int player_main(void* instance, void* previous, const char* command_line, int show_code);

// The program after its arguments are parsed (parse_arguments): the same as
// player_main from the tracker probe on.
int player_run(void* instance, int show_code);

// Reads the arguments (without the program name) into the settings, or ends
// the process with its message. An argument that starts with '-' is an option
// (a '-' inside an argument is part of it); "--" ends the options; the one
// argument that is not an option is the panorama, before or after options.
//   -d<ms>            delay (digits, at most MAX_DELAY_MS; "-d" alone is 0,
//                     or takes a number that follows as the next argument)
//   -m<cols>,<rows>   picture size (up to the renderer's kMaxDestinationCols x
//                     kMaxDestinationRows; "-m" alone takes the next argument)
//   -w -n -e -t       window, native size, exact view, true colour
//   -h, --help        the usage on standard output, exit 0
//   --version         the version on standard output, exit 0
// The file name points into args.
void parse_arguments(int count, const char* const* args);
// The same for one text of arguments separated by blanks (a file name with a
// blank cannot be given this way). The file name points into a copy of the
// words that lives until the next call.
void parse_command_line(const char* command_line);
constexpr int32_t MAX_DELAY_MS = 1200;
constexpr int32_t MAX_DISPLAY_COLS = kMaxDestinationCols;
constexpr int32_t MAX_DISPLAY_ROWS = kMaxDestinationRows;
// The window's size with -w when -m does not give one.
constexpr int32_t WINDOW_COLS = 1024;
constexpr int32_t WINDOW_ROWS = 768;
// Zoom limits of the horizontal view angle: the fitted modes, the exact view.
constexpr float ZOOM_OUT_LIMIT = 90.0f;
constexpr float EXACT_ZOOM_OUT_LIMIT = 120.0f;

// Creates the window titled "<file's base name> - ZRX Reruzu Zori
// Derivu" ("ZRX Reruzu Zori Derivu" without a file): full screen with the
// cursor hidden, or with -w a resizable window with the cursor shown; shows it
// unless show_code is 0. 1 when it exists, 0 when it could not be created.
int create_player_window(void* instance, int show_code);
// The window's title for a panorama file name.
std::string player_window_title(const char* file_name);

// ---- Keyboard and frame driver --------------------------------------------

// The window procedure: activation, destroy (cursor back, quit message), the
// key table, the mouse (a drag with the left button turns the view, the wheel
// zooms; neither acts with a tracker) and the window's size (with -n the
// picture follows it); everything else goes to default_window_proc.
intptr_t player_window_proc(uint32_t message, uintptr_t wparam, intptr_t lparam);

// Draws one frame while the program is active: chooses the orientation (live
// tracker, delayed tracker history or the keyboard's angles, taking back a
// keyboard view the renderer refuses), renders into the back buffer, flips.
void draw_frame();

// Switches to the exact view (on) or back to the mode before it; false when
// the renderer refuses (nothing changes then).
bool set_exact_view(bool on);
// The field of view for a picture of cols x rows with square pixels: the
// vertical angle follows the horizontal one (the renderer spaces rows and
// columns by equal angles).
float square_pixel_vfov(float hfov, int cols, int rows);
// Draws at a new picture size (with -n): the renderer and the back buffer are
// made anew, the vertical angle follows the shape. Sizes beyond the renderer's
// limits are cut to them.
void resize_picture(int cols, int rows);

// ---- Display surface ------------------------------------------------------

// Takes the whole screen (or the window, see set_fullscreen) for a rows x cols
// picture of depth bits per pixel (8, 16 or 32) or ends the process with its
// message. Opening again makes the back buffer anew at the new size.
void display_open(PlatformWindow* window, int rows, int cols, int depth);
// Builds the 8-bit palette once from a 768-byte colour table (256 red, 256
// green, 256 blue): entries 1..254 from the table, 0 black and 255 white.
// Later calls change nothing.
void display_set_palette(const uint8_t* table);
// The back buffer: rows x cols pixels back to back, exactly cols x bytes per
// pixel per row. Null when the display is not open.
void* display_lock();
void display_unlock();
// Shows the back buffer on the screen.
void display_flip();
// Gives the screen back (when open) and forgets the palette.
void display_close();
// The current palette, 256 entries 0xAARRGGBB (tests).
const uint32_t* display_palette();
