// The full-screen display surface: a back buffer the renderer writes into,
// the 8-bit palette, and the presenter that shows both.
#include <array>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/report.h"
#include "shell/player.h"

namespace {

struct DisplayState {
  bool open = false;
  int rows = 0;
  int cols = 0;
  int depth = 0;
  // Rows lie exactly cols x bytes-per-pixel apart, as the renderer writes them.
  std::vector<uint8_t> back_buffer;
  std::array<uint32_t, 256> palette{};  // 0xAARRGGBB
  bool palette_built = false;
};
DisplayState display;

// Until a panorama's palette is built, indices show as a grey ramp, which
// already has black at 0 and white at 255.
void grey_palette() {
  for (uint32_t i = 0; i < 256; ++i) display.palette[i] = 0xFF000000u | i << 16 | i << 8 | i;
}

[[noreturn]] void open_failed(const char* text) {
  std::fprintf(stderr, "zrxview: display: %s\n", platform_error());
  error_box("%s", text);
  process_exit(-1);
}

}  // namespace

void display_open(PlatformWindow* window, int rows, int cols, int depth) {
  switch (present_open(window, cols, rows, depth)) {
    case PresentError::none:
      break;
    case PresentError::renderer:
      open_failed("DirectDrawCreate failed.\nDirectDraw not installed?");
    case PresentError::fullscreen:
      open_failed("SetCooperativeLevel failed");
    case PresentError::mode:
      open_failed("SetDisplayMode failed");
    case PresentError::texture:
      open_failed("CreateSurface failed, primary surface");
  }
  try {
    display.back_buffer.assign(size_t(rows) * size_t(cols) * size_t(depth / 8), 0);
  } catch (const std::bad_alloc&) {
    open_failed("GetAttachedSurface failed");
  }
  display.rows = rows;
  display.cols = cols;
  display.depth = depth;
  if (!display.palette_built) grey_palette();
  display.open = true;
}

void display_set_palette(const uint8_t* table) {
  if (display.palette_built) return;
  for (uint32_t i = 1; i < 255; ++i)
    display.palette[i] =
        0xFF000000u | uint32_t(table[i]) << 16 | uint32_t(table[256 + i]) << 8 | table[512 + i];
  // Entries 0 and 255 are the platform's own black and white, never the table's.
  display.palette[0] = 0xFF000000u;
  display.palette[255] = 0xFFFFFFFFu;
  display.palette_built = true;
}

void* display_lock() {
  return display.open ? display.back_buffer.data() : nullptr;
}

void display_unlock() {}

void display_flip() {
  if (display.open) present_frame(display.back_buffer.data(), display.palette.data());
}

void display_close() {
  if (display.open) present_close();
  display = DisplayState{};
}

const uint32_t* display_palette() {
  return display.palette.data();
}
