// zrxrender: renders one view of a panorama without a display, through the
// same loader and renderer as the player; or measures the frame rate.
#include <getopt.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/report.h"
#include "render/render.h"
#include "sources/sources.h"
#include "tools/zrxrender/image_write.h"

namespace {

const char kUsage[] =
    "Usage: zrxrender PANORAMA [options]\n"
    "\n"
    "Loads a panorama (.ppm, .zrx, .zrj or .mov) as the viewer does, renders one view\n"
    "into memory and writes it, or measures the frame rate.\n"
    "\n"
    "Options:\n"
    "  -o, --out FILE          write the view: PNG when FILE ends in .png, else binary PPM\n"
    "  --tilt DEG              rotation about the horizontal axis (default 0)\n"
    "  --pan DEG               rotation about the vertical axis (default 0)\n"
    "  --roll DEG              rotation about the view axis (default 0)\n"
    "  --hfov DEG, --vfov DEG  view angles (default 50 and 37.5)\n"
    "  --size COLSxROWS        view size (default 640x480; at most 1600x1200)\n"
    "  --mode 0|1|2            render mode: 0 grid, 1 rows, 2 cylinder (default: the\n"
    "                          loader's choice)\n"
    "  --depth 8|16            pixel depth: palette indices or RGB 5-5-5 (default 8)\n"
    "  --filter                bilinear filtering (16-bit only)\n"
    "  --source-out FILE       write the converted source picture, expanded to RGB\n"
    "                          (PNG or PPM, as for --out)\n"
    "  --bench N               render N frames, setting the view each frame, and print\n"
    "                          frames/sec: X\n"
    "  -h, --help              this text\n"
    "  --version               the version\n";

// The renderer's table capacities.
constexpr int kMaxCols = 1600;
constexpr int kMaxRows = 1200;

struct Options {
  const char* panorama = nullptr;
  const char* out = nullptr;
  const char* source_out = nullptr;
  float tilt = 0, pan = 0, roll = 0, hfov = 50.0f, vfov = 37.5f;
  int cols = 640, rows = 480, mode = -1, depth = 8;
  bool filter = false;
  long bench = 0;
};

bool parse_float(const char* text, float* value) {
  char* end;
  *value = std::strtof(text, &end);
  return end != text && *end == '\0' && std::isfinite(*value);
}

bool parse_long(const char* text, long* value) {
  char* end;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

enum {
  OPT_TILT = 256,
  OPT_PAN,
  OPT_ROLL,
  OPT_HFOV,
  OPT_VFOV,
  OPT_SIZE,
  OPT_MODE,
  OPT_DEPTH,
  OPT_FILTER,
  OPT_SOURCE_OUT,
  OPT_BENCH,
  OPT_VERSION
};

// 0 to go on; otherwise the exit status (0 after --help or --version).
int parse(int argc, char** argv, Options* o, bool* stop) {
  static const option kOptions[] = {
      {"out", required_argument, nullptr, 'o'},
      {"tilt", required_argument, nullptr, OPT_TILT},
      {"pan", required_argument, nullptr, OPT_PAN},
      {"roll", required_argument, nullptr, OPT_ROLL},
      {"hfov", required_argument, nullptr, OPT_HFOV},
      {"vfov", required_argument, nullptr, OPT_VFOV},
      {"size", required_argument, nullptr, OPT_SIZE},
      {"mode", required_argument, nullptr, OPT_MODE},
      {"depth", required_argument, nullptr, OPT_DEPTH},
      {"filter", no_argument, nullptr, OPT_FILTER},
      {"source-out", required_argument, nullptr, OPT_SOURCE_OUT},
      {"bench", required_argument, nullptr, OPT_BENCH},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, OPT_VERSION},
      {nullptr, 0, nullptr, 0},
  };
  *stop = false;
  opterr = 0;
  int c;
  long n;
  while ((c = getopt_long(argc, argv, "o:h", kOptions, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case 'o':
        o->out = optarg;
        break;
      case OPT_TILT:
        ok = parse_float(optarg, &o->tilt);
        break;
      case OPT_PAN:
        ok = parse_float(optarg, &o->pan);
        break;
      case OPT_ROLL:
        ok = parse_float(optarg, &o->roll);
        break;
      case OPT_HFOV:
        ok = parse_float(optarg, &o->hfov) && o->hfov > 0 && o->hfov < 180;
        break;
      case OPT_VFOV:
        ok = parse_float(optarg, &o->vfov) && o->vfov > 0 && o->vfov < 180;
        break;
      case OPT_SIZE:
        ok = std::sscanf(optarg, "%dx%d", &o->cols, &o->rows) == 2 && o->cols >= 2 &&
             o->rows >= 2 && o->cols <= kMaxCols && o->rows <= kMaxRows;
        break;
      case OPT_MODE:
        ok = parse_long(optarg, &n) && n >= 0 && n <= 2;
        o->mode = static_cast<int>(n);
        break;
      case OPT_DEPTH:
        ok = parse_long(optarg, &n) && (n == 8 || n == 16);
        o->depth = static_cast<int>(n);
        break;
      case OPT_FILTER:
        o->filter = true;
        break;
      case OPT_SOURCE_OUT:
        o->source_out = optarg;
        break;
      case OPT_BENCH:
        ok = parse_long(optarg, &o->bench) && o->bench >= 1;
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        *stop = true;
        return 0;
      case OPT_VERSION:
        std::printf("zrxrender %s\n", ZRX_VERSION);
        *stop = true;
        return 0;
      default:
        error_box("zrxrender: unknown option or missing value: %s (see --help)", argv[optind - 1]);
        return 2;
    }
    if (!ok) {
      error_box("zrxrender: bad value '%s' (see --help)", optarg);
      return 2;
    }
  }
  if (optind + 1 != argc) {
    error_box("zrxrender: needs exactly one panorama file (see --help)");
    return 2;
  }
  o->panorama = argv[optind];
  if (o->filter && o->depth != 16) {
    error_box("zrxrender: --filter needs --depth 16");
    return 2;
  }
  if (!o->out && !o->source_out && o->bench == 0) {
    error_box("zrxrender: nothing to do: give --out, --source-out or --bench");
    return 2;
  }
  return 0;
}

// Pixels of the given depth to RGB: 8-bit through the palette, 16-bit by
// widening each 5-bit channel as (c << 3) | (c >> 2).
std::vector<uint8_t> expand(const void* pixels, int64_t count, int depth, const uint8_t* palette) {
  std::vector<uint8_t> rgb(static_cast<size_t>(count) * 3);
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* out = &rgb[static_cast<size_t>(i) * 3];
    if (depth == 8) {
      uint8_t e = static_cast<const uint8_t*>(pixels)[i];
      out[0] = palette[e];
      out[1] = palette[256 + e];
      out[2] = palette[512 + e];
    } else {
      uint16_t w = static_cast<const uint16_t*>(pixels)[i];
      int channel[3] = {(w >> 10) & 31, (w >> 5) & 31, w & 31};
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(channel[k] << 3 | channel[k] >> 2);
    }
  }
  return rgb;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool stop;
  int status = parse(argc, argv, &o, &stop);
  if (status != 0 || stop) return status;

  uint8_t result = ZRXInitialize(o.rows, o.cols, 0);
  if (result != 0) {
    error_box("ZRXInitialize %d", result);
    return 1;
  }
  uint8_t palette[768] = {};
  LoadSettings settings;
  settings.display_depth = o.depth;
  settings.hfov = o.hfov;
  settings.vfov = o.vfov;
  StartView start_view;  // replaced by the view asked for below
  const int loaded = load_panorama(o.panorama, settings, palette, &start_view);
  if (loaded == kLoadFatal) process_exit(-1);  // as the player ends; the message is shown
  if (loaded != 0) {
    error_box("Could not load file: %s", o.panorama);
    return 1;
  }
  if (o.mode >= 0) ZRXSetRenderMode(static_cast<uint8_t>(o.mode));

  if (o.source_out) {
    auto rgb = expand(source_pixels, int64_t{panorama_info.width} * panorama_info.height, o.depth,
                      palette);
    if (!write_rgb_image(o.source_out, panorama_info.width, panorama_info.height, rgb)) return 1;
  }
  if (!o.out && o.bench == 0) return 0;

  // The view asked for replaces the panorama's starting view.
  result = ZRXSetViewAngles(o.tilt, o.pan, o.roll);
  if (result != 0) {
    error_box("View out of range at tilt %g, pan %g, roll %g", o.tilt, o.pan, o.roll);
    return 1;
  }
  int64_t count = int64_t{o.cols} * o.rows;
  std::vector<uint8_t> bytes(o.depth == 8 ? static_cast<size_t>(count) : 0);
  std::vector<uint16_t> words(o.depth == 16 ? static_cast<size_t>(count) : 0);
  void* destination = o.depth == 8 ? static_cast<void*>(bytes.data()) : words.data();

  // One frame as the player draws it: set the view, set the destination, render.
  auto frame = [&]() -> bool {
    ZRXSetViewAngles(o.tilt, o.pan, o.roll);
    ZRXSetDestination(destination, o.depth);
    uint8_t r = ZRXRenderFrame(o.filter ? 1 : 0);
    if (r != 0) error_box("ZRXRenderFrame %d", r);
    return r == 0;
  };
  if (o.bench > 0) {
    if (!frame()) return 1;  // warm-up, also checks the frame
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < o.bench; ++i) {
      if (!frame()) return 1;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames/sec: %.1f\n", seconds > 0 ? o.bench / seconds : 0.0);
  } else if (!frame()) {
    return 1;
  }
  if (o.out) {
    if (!write_rgb_image(o.out, o.cols, o.rows, expand(destination, count, o.depth, palette))) {
      return 1;
    }
  }
  return 0;
}
