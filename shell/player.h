// The player: start-up, command line and main loop; the window procedure with
// the keyboard's view control and the frame driver; the full-screen display
// surface. Main thread only. The view angles, the field of view and the
// display settings live in shell/view_state.h; the loader is given what it
// needs of them and hands back the view to start from.
#pragma once

#include <cstdint>

#include "platform/platform.h"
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

// Reads "-d<ms>", "-m<cols>,<rows>" and the file name (everything after the
// last blank) into the settings, or ends the process with its message. Every
// '-' in the text starts an option, also inside the file name.
// The largest display is MAX_DISPLAY_COLS x MAX_DISPLAY_ROWS (the renderer's
// tables); larger sizes, and sizes of 0 or below, are refused here.
void parse_command_line(const char* command_line);
constexpr int32_t MAX_DELAY_MS = 1200;
constexpr int32_t MAX_DISPLAY_COLS = 1600;
constexpr int32_t MAX_DISPLAY_ROWS = 1200;

// Creates, shows and takes the cursor off the window titled
// "ZRX Reruzu Zori Derivu". 1 when it exists, 0 when it could not be created.
int create_player_window(void* instance, int show_code);

// ---- Keyboard and frame driver --------------------------------------------

// The window procedure: activation, destroy (cursor back, quit message) and
// the key table; everything else goes to default_window_proc.
intptr_t player_window_proc(uint32_t message, uintptr_t wparam, intptr_t lparam);

// Draws one frame while the program is active: chooses the orientation (live
// tracker, delayed tracker history or the keyboard's angles, taking back a
// keyboard view the renderer refuses), renders into the back buffer, flips.
void draw_frame();

// ---- Display surface ------------------------------------------------------

// Takes the whole screen for a rows x cols picture of depth bits per pixel
// (8 or 16) or ends the process with its message.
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
