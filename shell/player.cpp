// Start-up, command line and main loop.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/report.h"
#include "render/render.h"
#include "shell/player.h"
#include "sources/sources.h"
#include "tracker/tracker.h"

PlayerState player;

void reset_player_state() {
  player = PlayerState{};
  reset_view_state();
}

namespace {

[[noreturn]] void fail(const char* text) {
  error_box("%s", text);
  process_exit(-1);
}

// A decimal number as the option syntax has it: leading blanks and a sign
// allowed, digits up to the first non-digit, 0 when there are none. Values
// beyond the range saturate instead of wrapping.
long read_number(const char* text) {
  return std::strtol(text, nullptr, 10);
}

int32_t clamp_int32(long v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

}  // namespace

void parse_command_line(const char* command_line) {
  const char* p = std::strchr(command_line, '-');
  while (p) {
    switch (p[1]) {
      case 'd': {
        const long delay = read_number(p + 2);
        if (delay > MAX_DELAY_MS) fail("Specified delay is too large\nIncrease RINGBUFSIZE");
        player.delay_ms = clamp_int32(delay);
        p = std::strchr(p + 1, '-');
        break;
      }
      case 'm': {
        const long cols = read_number(p + 2);
        const char* comma = std::strchr(p + 1, ',');
        if (!comma) fail("Must specify -m<cols>,<rows>");
        const long rows = read_number(comma + 1);
        // The renderer's tables hold at most 1600 x 1200; refuse what they
        // cannot hold before anything is opened.
        if (cols < 1 || cols > MAX_DISPLAY_COLS || rows < 1 || rows > MAX_DISPLAY_ROWS) {
          error_box("Display size %ld x %ld is not supported\nUse -m<cols>,<rows> up to %d,%d",
                    cols, rows, int(MAX_DISPLAY_COLS), int(MAX_DISPLAY_ROWS));
          process_exit(-1);
        }
        display_cols = int16_t(cols);
        display_rows = int16_t(rows);
        p = std::strchr(comma + 1, '-');
        break;
      }
      default:
        fail("Invalid command line option");
    }
  }
  const char* blank = std::strrchr(command_line, ' ');
  player.file_name = blank ? blank + 1 : command_line;
  if (*player.file_name == '\0') fail("Must specify ZRX file on command line");
}

int create_player_window(void*, int show_code) {
  player.window =
      create_window("ZRX Reruzu Zori Derivu", display_cols, display_rows, player_window_proc);
  if (!player.window) return 0;
  if (show_code != 0) show_window(player.window);
  show_cursor(false);
  return 1;
}

int player_main(void* instance, void*, const char* command_line, int show_code) {
  uint8_t palette[768] = {};

  parse_command_line(command_line);

  player.tracker_present = tracker_open(1);
  if (player.tracker_present) {
    // The first reading fixes the heading reference; the first ten settle the filters.
    float discarded[9];
    for (int i = 0; i < 10; ++i) tracker_read_matrix(discarded);
  } else {
    player.tracker_present = tracker_open(2);
  }

  if (!create_player_window(instance, show_code)) {
    // Say why: without this a user on a machine without a display gets nothing.
    error_box("Could not create the player window: %s", platform_error());
    process_exit(-1);
  }

  if (const uint8_t r = ZRXInitialize(display_rows, display_cols, 0); r != 0) {
    error_box("ZRXInitialize %d", r);
    process_exit(-1);
  }

  LoadSettings settings;
  settings.display_depth = display_depth;
  settings.hfov = view_hfov;
  settings.vfov = view_vfov;
  StartView start;
  const int loaded = load_panorama(player.file_name, settings, palette, &start);
  if (loaded == kLoadFatal) process_exit(-1);  // its message is shown; nothing to add
  if (loaded != 0) {
    error_box("Could not load file: %s", player.file_name);
    process_exit(-1);
  }
  // The keyboard starts from the view the panorama asked for.
  view_tilt = start.tilt;
  view_pan = start.pan;
  view_roll = start.roll;

  display_open(player.window, display_rows, display_cols, display_depth);
  if (display_depth == 8) display_set_palette(palette);

  uint32_t frames = 0;
  const uint32_t start_ms = time_get_time();

  const bool history = player.tracker_present && player.delay_ms != 0;
  if (history && !history_start()) fail("Could not create trkProc thread");

  player.running = 1;
  while (player.running) {
    while (peek_message()) {
      Message msg;
      if (!get_message(msg)) return int(intptr_t(msg.wparam));  // closed: no report, no shutdown
      dispatch_message(msg);
    }
    draw_frame();
    ++frames;
  }

  const uint32_t end_ms = time_get_time();
  const double rate = frames * 1000.0 / double(uint32_t(end_ms - start_ms));
  char report[64];
  std::snprintf(report, sizeof report, "Frames/sec %f\n", rate);
  std::fputs(report, stderr);
  std::fflush(stderr);

  display_close();
  destroy_window(player.window);
  if (player.tracker_present) {
    // The history thread reads the port until told to stop: stop it before closing.
    if (history) history_stop();
    tracker_close();
  }
  return 0;
}
