// present_bench [SECONDS]: the display path alone. Presents a fixed 640 x 480
// 8-bit picture through the player's presenter (palette expansion, upload,
// present) back to back and prints "frames/sec: X"; the ceiling the player's
// frame rate meets on this display.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

int main(int argc, char** argv) {
  const unsigned seconds = argc > 1 ? unsigned(std::atoi(argv[1])) : 3u;
  const int cols = 640, rows = 480;
  PlatformWindow* window = create_window("present bench", cols, rows, nullptr);
  if (!window) {
    std::fprintf(stderr, "present_bench: no window: %s\n", platform_error());
    return 1;
  }
  show_window(window);
  if (present_open(window, cols, rows, 8) != PresentError::none) {
    std::fprintf(stderr, "present_bench: no presenter: %s\n", platform_error());
    return 1;
  }
  std::vector<uint8_t> picture(size_t(cols) * rows);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + i / cols);
  uint32_t palette[256];
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | i << 16 | (255 - i) << 8 | i / 2;

  unsigned frames = 0;
  const uint32_t start = time_get_time();
  uint32_t now = start;
  while (now - start < seconds * 1000u) {
    while (peek_message()) {
      Message msg;
      get_message(msg);
    }
    present_frame(picture.data(), palette);
    ++frames;
    now = time_get_time();
  }
  std::printf("frames/sec: %.1f\n", frames * 1000.0 / double(now - start));
  present_close();
  destroy_window(window);
  return 0;
}
