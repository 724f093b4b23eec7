// The presenter: one streaming texture the size of the player's picture,
// filled from its back buffer once per frame and scaled to the screen (or the
// window) with its aspect kept.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sdl_layer.h"

namespace {

struct Presenter {
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int cols = 0;
  int rows = 0;
  int depth = 0;
  bool read_back = false;
  std::string dump_path;      // ZRX_DUMP_FRAME: where present_close writes the last frame
  std::vector<uint8_t> last;  // last frame read back from the screen, RGB
  int last_width = 0;
  int last_height = 0;
};
Presenter presenter;

// Where the picture lands on the screen: as large as fits, aspect kept, centred.
SDL_Rect picture_rect() {
  int out_w = presenter.cols;
  int out_h = presenter.rows;
  SDL_GetRendererOutputSize(presenter.renderer, &out_w, &out_h);
  SDL_Rect r{0, 0, out_w, out_h};
  // Compare the two aspect ratios in integers: cols/rows against out_w/out_h.
  const int64_t wide = int64_t(out_w) * presenter.rows;
  const int64_t tall = int64_t(out_h) * presenter.cols;
  if (wide > tall) {
    r.w = int(tall / presenter.rows);
  } else {
    r.h = int(wide / presenter.cols);
  }
  r.x = (out_w - r.w) / 2;
  r.y = (out_h - r.h) / 2;
  return r;
}

void read_back(const SDL_Rect& where) {
  presenter.last.resize(size_t(where.w) * size_t(where.h) * 3);
  if (SDL_RenderReadPixels(presenter.renderer, &where, SDL_PIXELFORMAT_RGB24, presenter.last.data(),
                           where.w * 3) == 0) {
    presenter.last_width = where.w;
    presenter.last_height = where.h;
  } else {
    presenter.last_width = presenter.last_height = 0;
  }
}

void write_dump() {
  if (presenter.dump_path.empty() || presenter.last_width == 0) return;
  FILE* f = std::fopen(presenter.dump_path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "zrxview: cannot write %s\n", presenter.dump_path.c_str());
    return;
  }
  std::fprintf(f, "P6\n%d %d\n255\n", presenter.last_width, presenter.last_height);
  std::fwrite(presenter.last.data(), 1, presenter.last.size(), f);
  std::fclose(f);
}

}  // namespace

void present_prepare() {
  SDL_Window* window = sdl_window();
  if (!window || presenter.renderer) return;
  // Smooth scaling to the screen; at scale 1 it changes no pixel.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  presenter.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
}

PresentError present_open(PlatformWindow*, int cols, int rows, int depth) {
  SDL_Window* window = sdl_window();
  if (!window) return PresentError::renderer;
  if (presenter.texture) SDL_DestroyTexture(presenter.texture);
  presenter.texture = nullptr;
  present_prepare();
  if (!presenter.renderer) return PresentError::renderer;

  if (fullscreen_wanted()) {
    // Cover the screen first as a plain borderless window: on a bare X server
    // no window manager acts on the full-screen request below.
    SDL_Rect screen{};
    if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &screen) == 0) {
      SDL_SetWindowPosition(window, screen.x, screen.y);
      SDL_SetWindowSize(window, screen.w, screen.h);
    }
    if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
      return PresentError::fullscreen;
  }

  SDL_RendererInfo info{};
  SDL_GetRendererInfo(presenter.renderer, &info);
  const bool too_large = (info.max_texture_width > 0 && cols > info.max_texture_width) ||
                         (info.max_texture_height > 0 && rows > info.max_texture_height);
  if ((depth != 8 && depth != 16 && depth != 32) || cols <= 0 || rows <= 0 || too_large)
    return PresentError::mode;

  // SDL's RGB888 is XRGB 8-8-8-8: the renderer's 32-bit words as they are.
  const uint32_t format = depth == 8    ? SDL_PIXELFORMAT_ARGB8888
                          : depth == 16 ? SDL_PIXELFORMAT_RGB555
                                        : SDL_PIXELFORMAT_RGB888;
  presenter.texture =
      SDL_CreateTexture(presenter.renderer, format, SDL_TEXTUREACCESS_STREAMING, cols, rows);
  if (!presenter.texture) return PresentError::texture;

  presenter.cols = cols;
  presenter.rows = rows;
  presenter.depth = depth;
  const char* dump = std::getenv("ZRX_DUMP_FRAME");
  presenter.dump_path = dump ? dump : "";
  if (!presenter.dump_path.empty()) presenter.read_back = true;
  return PresentError::none;
}

bool present_frame(const void* pixels, const uint32_t* palette) {
  if (!presenter.texture) return false;
  if (presenter.depth == 8) {
    // The one expansion pass, straight into the texture's memory.
    void* target = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(presenter.texture, nullptr, &target, &pitch) != 0) return false;
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    for (int r = 0; r < presenter.rows; ++r) {
      uint32_t* out =
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target) + size_t(r) * size_t(pitch));
      const uint8_t* in = src + size_t(r) * size_t(presenter.cols);
      for (int c = 0; c < presenter.cols; ++c) out[c] = palette[in[c]];
    }
    SDL_UnlockTexture(presenter.texture);
  } else {
    // RGB 5-5-5 and XRGB 8-8-8-8 words go up as they are.
    SDL_UpdateTexture(presenter.texture, nullptr, pixels, presenter.cols * (presenter.depth / 8));
  }
  const SDL_Rect where = picture_rect();
  SDL_SetRenderDrawColor(presenter.renderer, 0, 0, 0, 255);
  SDL_RenderClear(presenter.renderer);
  SDL_RenderCopy(presenter.renderer, presenter.texture, nullptr, &where);
  if (presenter.read_back) read_back(where);
  SDL_RenderPresent(presenter.renderer);
  return true;
}

void present_picture_point(int window_x, int window_y, int32_t* x16, int32_t* y16) {
  if (!presenter.texture || presenter.cols <= 0 || presenter.rows <= 0) {
    *x16 = window_x * kMouseSubpixels;
    *y16 = window_y * kMouseSubpixels;
    return;
  }
  // Window pixels and the renderer's output pixels differ on scaled desktops.
  int window_w = 0, window_h = 0, out_w = 0, out_h = 0;
  SDL_GetWindowSize(sdl_window(), &window_w, &window_h);
  SDL_GetRendererOutputSize(presenter.renderer, &out_w, &out_h);
  const double sx = window_w > 0 ? double(out_w) / window_w : 1.0;
  const double sy = window_h > 0 ? double(out_h) / window_h : 1.0;
  const SDL_Rect where = picture_rect();
  // The pixel's centre: a click on a pixel lands in its middle.
  const double px = ((window_x + 0.5) * sx - where.x) * presenter.cols / std::max(where.w, 1);
  const double py = ((window_y + 0.5) * sy - where.y) * presenter.rows / std::max(where.h, 1);
  *x16 = int32_t(std::lround(px * kMouseSubpixels));
  *y16 = int32_t(std::lround(py * kMouseSubpixels));
}

void present_close() {
  write_dump();
  if (SDL_Window* window = sdl_window()) SDL_SetWindowFullscreen(window, 0);
  present_release();
}

void present_release() {
  if (presenter.texture) SDL_DestroyTexture(presenter.texture);
  if (presenter.renderer) SDL_DestroyRenderer(presenter.renderer);
  presenter.texture = nullptr;
  presenter.renderer = nullptr;
  presenter.cols = presenter.rows = presenter.depth = 0;
}

void present_set_read_back(bool on) {
  presenter.read_back = on || !presenter.dump_path.empty();
}

PresentedFrame present_last_frame() {
  return PresentedFrame{presenter.last_width, presenter.last_height, presenter.last.data()};
}
