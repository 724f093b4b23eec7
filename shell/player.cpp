// Start-up, command line and main loop.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/report.h"
#include "render/render.h"
#include "shell/player.h"
#include "sources/sources.h"
#include "tracker/tracker.h"
#include "zrx_version.h"

PlayerState player;

namespace {

// The tracker probe, on the first serial port and then the second, runs on a
// thread of its own beside the desktop's set-up of the window: a port where
// nothing answers then costs little start-up time of its own. The tracker is
// the thread's alone until result() has joined it.
class TrackerProbe {
 public:
  TrackerProbe() : thread_([this] { present_ = probe(); }) {}
  ~TrackerProbe() { result(); }
  TrackerProbe(const TrackerProbe&) = delete;
  TrackerProbe& operator=(const TrackerProbe&) = delete;
  int32_t result() {
    if (thread_.joinable()) thread_.join();
    return present_;
  }

 private:
  static int32_t probe() {
    if (tracker_open(1)) {
      // The first reading fixes the heading reference; the first ten settle the filters.
      float discarded[9];
      for (int i = 0; i < 10; ++i) tracker_read_matrix(discarded);
      return 1;
    }
    return tracker_open(2);
  }
  int32_t present_ = 0;  // before thread_: set by the thread
  std::thread thread_;
};

// After loading: the view Home returns to, and the start options that act on
// the renderer.
void start_view(uint8_t mode) {
  player.home[0] = view_tilt;
  player.home[1] = view_pan;
  player.home[2] = view_roll;
  player.home[3] = view_hfov;
  player.home[4] = view_vfov;
  // The mode the loader chose, where E goes back to from the exact view.
  player.mode = player.mode_before_exact = mode;
  // True colour smooths; so does a picture that opens in the exact view by
  // itself, which starts as with -e -t.
  if (player.true_colour || (mode == RENDER_EXACT && display_depth == 32)) player.filter = 1;
  if (player.exact_start) set_exact_view(true);
}

}  // namespace

void reset_player_state() {
  player = PlayerState{};
  reset_view_state();
}

namespace {

[[noreturn]] void fail(const char* text) {
  error_box("%s", text);
  process_exit(-1);
}

[[noreturn]] void fail_naming(const char* text, const char* argument) {
  error_box("%s: %s", text, argument);
  process_exit(-1);
}

int32_t clamp_int32(long v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// A decimal number: an optional sign (when allowed), then digits only, up to
// end (or the end of the text). Values beyond the range saturate.
bool read_number(const char* text, const char* end, bool sign_allowed, long* value) {
  if (!end) end = text + std::strlen(text);
  const char* digits = text;
  if (digits < end && (*digits == '+' || (sign_allowed && *digits == '-'))) ++digits;
  if (digits == end) return false;
  for (const char* p = digits; p < end; ++p)
    if (*p < '0' || *p > '9') return false;
  const std::string number(text, end);
  errno = 0;
  *value = std::strtol(number.c_str(), nullptr, 10);
  return true;
}

bool is_delay(const char* text) {
  long v = 0;
  return read_number(text, nullptr, false, &v);
}

// "<cols>,<rows>"; false when it is not two numbers around a comma.
bool read_size(const char* text, long* cols, long* rows) {
  const char* comma = std::strchr(text, ',');
  return comma && read_number(text, comma, true, cols) &&
         read_number(comma + 1, nullptr, true, rows);
}

void print_usage() {
  std::printf(
      "usage: zrxview [options] PANORAMA\n"
      "Shows PANORAMA (.jpg, .jpeg, .png, .zrx, .zrj, .ppm or .mov) full screen; the keys,\n"
      "the mouse or a head tracker turn the view.\n"
      "  -d<ms>           with a head tracker: follow the head this many ms late (at most %d)\n"
      "  -m<cols>,<rows>  size of the picture drawn (default 640,480; at most %d,%d)\n"
      "  -w               in a resizable window (the -m size, or %d x %d) instead of full screen\n"
      "  -n               draw at the screen's (or window's) own size and follow it\n"
      "  -e               start in the exact view\n"
      "  -t               true colour: 32-bit display, smooth filtering\n"
      "  -h, --help       this text\n"
      "  --version        the version\n"
      "  --               ends the options: a file name may then start with '-'\n",
      int(MAX_DELAY_MS), int(MAX_DISPLAY_COLS), int(MAX_DISPLAY_ROWS), int(WINDOW_COLS),
      int(WINDOW_ROWS));
}

void set_delay(const char* value, const char* argument) {
  long delay = 0;
  if (*value != '\0' && !read_number(value, nullptr, false, &delay))
    fail_naming("Invalid command line option", argument);
  if (delay > MAX_DELAY_MS) fail("Specified delay is too large\nIncrease RINGBUFSIZE");
  player.delay_ms = clamp_int32(delay);
}

void set_size(const char* value, const char* argument) {
  long cols = 0, rows = 0;
  if (!read_size(value, &cols, &rows)) fail_naming("Must specify -m<cols>,<rows>", argument);
  // Refuse what the renderer's tables cannot hold before anything is opened.
  if (cols < 1 || cols > MAX_DISPLAY_COLS || rows < 1 || rows > MAX_DISPLAY_ROWS) {
    error_box("Display size %ld x %ld is not supported\nUse -m<cols>,<rows> up to %d,%d", cols,
              rows, int(MAX_DISPLAY_COLS), int(MAX_DISPLAY_ROWS));
    process_exit(-1);
  }
  display_cols = int16_t(cols);
  display_rows = int16_t(rows);
  player.size_given = true;
}

// The words of parse_command_line's text; the file name points into them.
std::vector<std::string> command_words;

}  // namespace

void parse_arguments(int count, const char* const* args) {
  bool options = true;
  for (int i = 0; i < count; ++i) {
    const char* arg = args[i];
    if (options && std::strcmp(arg, "--") == 0) {
      options = false;
      continue;
    }
    if (!options || arg[0] != '-') {
      if (player.file_name) {
        error_box("Only one panorama can be shown: %s or %s", player.file_name, arg);
        process_exit(-1);
      }
      player.file_name = arg;
      continue;
    }
    const char* next = i + 1 < count ? args[i + 1] : nullptr;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      print_usage();
      std::fflush(stdout);
      process_exit(0);
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::printf("zrxview %s\n", ZRX_VERSION);
      std::fflush(stdout);
      process_exit(0);
    }
    switch (arg[1]) {
      case 'd':
        // "-d 250": the value as the next argument, as "-d" has always read blanks before it.
        if (arg[2] == '\0' && next && is_delay(next)) {
          set_delay(next, arg);
          ++i;
        } else {
          set_delay(arg + 2, arg);
        }
        continue;
      case 'm':
        if (arg[2] == '\0' && next) {
          set_size(next, arg);
          ++i;
        } else {
          set_size(arg + 2, arg);
        }
        continue;
      default:
        break;
    }
    bool* flag = nullptr;
    if (arg[1] != '\0' && arg[2] == '\0') {
      switch (arg[1]) {
        case 'w':
          flag = &player.windowed;
          break;
        case 'n':
          flag = &player.native_size;
          break;
        case 'e':
          flag = &player.exact_start;
          break;
        case 't':
          flag = &player.true_colour;
          break;
        default:
          break;
      }
    }
    if (!flag) fail_naming("Invalid command line option", arg);
    *flag = true;
  }
  if (!player.file_name || *player.file_name == '\0') fail("Must specify ZRX file on command line");
  if (player.true_colour) display_depth = 32;
}

void parse_command_line(const char* command_line) {
  command_words.clear();
  for (const char* p = command_line; *p;) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    if (p > start) command_words.emplace_back(start, p);
  }
  std::vector<const char*> args;
  for (const std::string& w : command_words) args.push_back(w.c_str());
  parse_arguments(int(args.size()), args.data());
}

std::string player_window_title(const char* file_name) {
  std::string title = "ZRX Reruzu Zori Derivu";
  if (!file_name || !*file_name) return title;
  const char* slash = std::strrchr(file_name, '/');
  return std::string(slash ? slash + 1 : file_name) + " - " + title;
}

int create_player_window(void*, int show_code) {
  const bool windowed = player.windowed;
  const int cols = windowed && !player.size_given ? WINDOW_COLS : display_cols;
  const int rows = windowed && !player.size_given ? WINDOW_ROWS : display_rows;
  player.window = create_window(player_window_title(player.file_name).c_str(), cols, rows,
                                player_window_proc, windowed);
  if (!player.window) return 0;
  if (show_code != 0) show_window(player.window);
  show_cursor(windowed);
  return 1;
}

int player_main(void* instance, void*, const char* command_line, int show_code) {
  parse_command_line(command_line);
  return player_run(instance, show_code);
}

int player_run(void* instance, int show_code) {
  uint8_t palette[768] = {};

  if (!display_available()) {
    // Without one the window would go to an invisible offscreen driver.
    fail(
        "No display to show the panorama on: neither DISPLAY nor WAYLAND_DISPLAY is set\n"
        "(SDL_VIDEODRIVER chooses a video driver explicitly)");
  }

  TrackerProbe probe;

  // Created hidden while the probe runs, and shown once it is done: the
  // tracker is set up (its heading reference fixed) before the window shows.
  if (!create_player_window(instance, 0)) {
    probe.result();
    // Say why: without this a user on a machine without a display gets nothing.
    error_box("Could not create the player window: %s", platform_error());
    process_exit(-1);
  }
  player.tracker_present = probe.result();
  if (show_code != 0) show_window(player.window);

  if (player.native_size) {
    // The screen's or the window's own size, within what the renderer holds.
    int cols = 0, rows = 0;
    const bool known = player.windowed ? window_size(player.window, &cols, &rows)
                                       : screen_size(player.window, &cols, &rows);
    if (known) {
      display_cols = int16_t(std::min(cols, int(MAX_DISPLAY_COLS)));
      display_rows = int16_t(std::min(rows, int(MAX_DISPLAY_ROWS)));
    }
    view_vfov = square_pixel_vfov(view_hfov, display_cols, display_rows);
  }

  if (const uint8_t r = ZRXInitialize(display_rows, display_cols, 0); r != 0) {
    error_box("ZRXInitialize %d", r);
    process_exit(-1);
  }

  LoadSettings settings;
  settings.display_depth = display_depth;
  // A picture only the exact view draws opens as with -e -t: in true colour.
  settings.exact_depth = 32;
  settings.hfov = view_hfov;
  settings.vfov = view_vfov;
  StartView start;
  const int loaded = load_panorama(player.file_name, settings, palette, &start);
  if (loaded == kLoadFatal) process_exit(-1);  // its message is shown; nothing to add
  if (loaded != 0) {
    error_box("Could not load file: %s", player.file_name);
    process_exit(-1);
  }
  // The display opens at the depth the picture was converted for.
  display_depth = start.display_depth;
  // The keyboard starts from the view the panorama asked for.
  view_tilt = start.tilt;
  view_pan = start.pan;
  view_roll = start.roll;
  if (start.hfov > 0) view_hfov = start.hfov, view_vfov = start.vfov;

  start_view(start.mode);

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
