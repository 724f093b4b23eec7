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
#include "zrx_version.h"

namespace {

// A printf format: the size limits fill it.
const char kUsage[] =
    "Usage: zrxrender PANORAMA [options]\n"
    "\n"
    "Loads a panorama as the viewer does, renders one view into memory and writes it,\n"
    "or measures the frame rate. Without --tilt, --pan, --roll and --hfov the view is\n"
    "the one the panorama asks to start from, as in the viewer.\n"
    "\n"
    "Options:\n"
    "  -o, --out FILE          write the view: .png (8 bits a channel), .ppm (binary P6)\n"
    "                          or .jpg/.jpeg\n"
    "  --quality N             JPEG quality 1..100 (default 90)\n"
    "  --tilt DEG              rotation about the horizontal axis (default 0)\n"
    "  --pan DEG               rotation about the vertical axis (default 0)\n"
    "  --roll DEG              rotation about the view axis (default 0)\n"
    "  --hfov DEG, --vfov DEG  view angles (default 50 and 37.5)\n"
    "  --size COLSxROWS        view size (default 640x480; from 2x2 up to %dx%d)\n"
    "  --mode 0|1|2|3|exact    render mode: 0 grid, 1 rows, 2 cylinder, 3 or exact (every\n"
    "                          pixel on its own ray; default: the loader's choice)\n"
    "  --depth 8|16|32         pixel depth: palette indices, RGB 5-5-5 or true colour\n"
    "                          (default 8)\n"
    "  --filter                bilinear filtering (16 and 32 bits)\n"
    "  --source-out FILE       write the converted source picture, expanded to RGB\n"
    "                          (as for --out; 24-bit colour at --depth 32)\n"
    "  --bench N               render N frames, turning the view by a small step each\n"
    "                          frame as a moving head does, and print frames/sec: X\n"
    "  -h, --help              this text\n"
    "  --version               the version\n";

// The *_given flags record which view values the user set, so main knows which ones to take from
// the panorama's start view instead.
struct Options {
  const char* panorama = nullptr;
  const char* out = nullptr;
  const char* source_out = nullptr;
  float tilt = 0, pan = 0, roll = 0, hfov = 50.0f, vfov = 37.5f;
  bool view_given = false, hfov_given = false, vfov_given = false;
  // mode -1 means the loader's choice; bench 0 means no measuring.
  int cols = 640, rows = 480, mode = -1, depth = 8, quality = 90;
  bool filter = false;
  long bench = 0;
};

// Accepts only a whole string that is a finite number, so "1.5x", "" and "inf" are refused.
bool parse_float(const char* text, float* value) {
  char* end;
  *value = std::strtof(text, &end);
  return end != text && *end == '\0' && std::isfinite(*value);
}

// No range check is made here; each caller bounds the value itself.
bool parse_long(const char* text, long* value) {
  char* end;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

enum {
  // Long-only options take codes from 256 up, so they cannot collide with the short option
  // characters.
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
  OPT_QUALITY,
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
      {"quality", required_argument, nullptr, OPT_QUALITY},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, OPT_VERSION},
      {nullptr, 0, nullptr, 0},
  };
  *stop = false;
  // getopt_long prints no messages; unknown options and missing values both arrive at the default
  // case, which reports once.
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
        // Giving any one of tilt, pan or roll replaces the whole start view, and the others stay
        // 0.
        o->view_given = true;
        break;
      case OPT_PAN:
        ok = parse_float(optarg, &o->pan);
        o->view_given = true;
        break;
      case OPT_ROLL:
        ok = parse_float(optarg, &o->roll);
        o->view_given = true;
        break;
      case OPT_HFOV:
        // The angle must lie strictly between 0 and 180.
        ok = parse_float(optarg, &o->hfov) && o->hfov > 0 && o->hfov < 180;
        o->hfov_given = true;
        break;
      case OPT_VFOV:
        ok = parse_float(optarg, &o->vfov) && o->vfov > 0 && o->vfov < 180;
        o->vfov_given = true;
        break;
      case OPT_SIZE: {
        char tail;
        // The trailing %c catches extra text: "640x480" makes 2 conversions, while "640x480px"
        // makes 3 and is refused.
        if (std::sscanf(optarg, "%dx%d%c", &o->cols, &o->rows, &tail) != 2 || o->cols < 2 ||
            o->rows < 2 || o->cols > kMaxDestinationCols || o->rows > kMaxDestinationRows) {
          error_box("zrxrender: --size needs COLSxROWS from 2x2 up to %dx%d, not '%s'",
                    int(kMaxDestinationCols), int(kMaxDestinationRows), optarg);
          return 2;
        }
        break;
      }
      case OPT_MODE:
        if (std::strcmp(optarg, "exact") == 0) {
          n = RENDER_EXACT;
        } else {
          // Numbers from 0 up to RENDER_EXACT are accepted; "exact" names that top mode.
          ok = parse_long(optarg, &n) && n >= 0 && n <= RENDER_EXACT;
        }
        // n is stored even when invalid, but the !ok check stops before the value is used.
        o->mode = static_cast<int>(n);
        break;
      case OPT_DEPTH:
        ok = parse_long(optarg, &n) && (n == 8 || n == 16 || n == 32);
        o->depth = static_cast<int>(n);
        break;
      case OPT_QUALITY:
        ok = parse_long(optarg, &n) && n >= 1 && n <= 100;
        o->quality = static_cast<int>(n);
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
        std::printf(kUsage, int(kMaxDestinationCols), int(kMaxDestinationRows));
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
  // Exactly one non-option argument must remain, and that is the panorama.
  if (optind + 1 != argc) {
    error_box("zrxrender: needs exactly one panorama file (see --help)");
    return 2;
  }
  o->panorama = argv[optind];
  if (o->filter && o->depth == 8) {
    error_box("zrxrender: --filter needs --depth 16 or 32");
    return 2;
  }
  // Refuse a name that would not be written before any work is done.
  for (const char* path : {o->out, o->source_out}) {
    if (path && image_format_of(path) == ImageFormat::NONE) {
      error_box("zrxrender: %s must end in .png, .ppm, .jpg or .jpeg", path);
      return 2;
    }
  }
  // At least one output or a benchmark must be asked for.
  if (!o->out && !o->source_out && o->bench == 0) {
    error_box("zrxrender: nothing to do: give --out, --source-out or --bench");
    return 2;
  }
  return 0;
}

// Pixels of the given depth to RGB: 8-bit through the palette, 16-bit by
// widening each 5-bit channel as (c << 3) | (c >> 2), 32-bit as they are.
std::vector<uint8_t> expand(const void* pixels, int64_t count, int depth, const uint8_t* palette) {
  std::vector<uint8_t> rgb(static_cast<size_t>(count) * 3);
  for (int64_t i = 0; i < count; ++i) {
    uint8_t* out = &rgb[static_cast<size_t>(i) * 3];
    if (depth == 8) {
      uint8_t e = static_cast<const uint8_t*>(pixels)[i];
      out[0] = palette[e];
      out[1] = palette[256 + e];
      out[2] = palette[512 + e];
    } else if (depth == 32) {
      // The word is read as 0x00RRGGBB.
      uint32_t w = static_cast<const uint32_t*>(pixels)[i];
      out[0] = static_cast<uint8_t>(w >> 16);
      out[1] = static_cast<uint8_t>(w >> 8);
      out[2] = static_cast<uint8_t>(w);
    } else {
      uint16_t w = static_cast<const uint16_t*>(pixels)[i];
      // Widening worked for 16-bit pixels: a channel of 31 becomes 248|7 = 255, and 16 becomes
      // 128|4 = 132, so the full 0..255 range is reached.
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

  // The renderer is set up with the view size before the panorama is loaded; a non-zero result is
  // an error code.
  uint8_t result = ZRXInitialize(o.rows, o.cols, 0);
  if (result != 0) {
    error_box("ZRXInitialize %d", result);
    return 1;
  }
  // Zeroed, so any entry the loader leaves unset expands to black.
  uint8_t palette[768] = {};
  LoadSettings settings;
  settings.display_depth = o.depth;
  settings.hfov = o.hfov;
  settings.vfov = o.vfov;
  StartView start_view;
  const int loaded = load_panorama(o.panorama, settings, palette, &start_view);
  if (loaded == kLoadFatal) process_exit(-1);  // as the player ends; the message is shown
  if (loaded != 0) {
    error_box("Could not load file: %s", o.panorama);
    return 1;
  }
  if (o.mode >= 0 && ZRXSetRenderMode(static_cast<uint8_t>(o.mode)) != 0) {
    error_box(
        "zrxrender: render mode %d cannot show %s (a picture over %d on a side or an "
        "equirectangular one needs --mode exact)",
        o.mode, o.panorama, int(kMaxSourceSide));
    return 1;
  }

  if (o.source_out) {
    // source_pixels and panorama_info are read after load_panorama and expanded at the view's
    // depth. The product is taken in 64 bits.
    auto rgb = expand(source_pixels, int64_t{panorama_info.width} * panorama_info.height, o.depth,
                      palette);
    if (!write_rgb_image(o.source_out, panorama_info.width, panorama_info.height, rgb, o.quality)) {
      return 1;
    }
  }
  // With only --source-out, nothing is rendered.
  if (!o.out && o.bench == 0) return 0;

  // The view asked for replaces the panorama's starting view; without one the
  // picture's own start view holds, as in the viewer.
  if (!o.view_given) o.tilt = start_view.tilt, o.pan = start_view.pan, o.roll = start_view.roll;
  // A start view with hfov 0 or less carries no field of view, so the default or the user's values
  // stay.
  if (!o.hfov_given && start_view.hfov > 0) {
    o.hfov = start_view.hfov;
    if (!o.vfov_given) o.vfov = start_view.vfov;  // the loader kept the asked-for shape
  }
  ZRXSetFieldOfView(o.hfov, o.vfov);
  result = ZRXSetViewAngles(o.tilt, o.pan, o.roll);
  if (result != 0) {
    error_box("View out of range at tilt %g, pan %g, roll %g", o.tilt, o.pan, o.roll);
    return 1;
  }
  // Only the buffer for the chosen depth gets storage; the other two stay empty.
  int64_t count = int64_t{o.cols} * o.rows;
  std::vector<uint8_t> bytes(o.depth == 8 ? static_cast<size_t>(count) : 0);
  std::vector<uint16_t> words(o.depth == 16 ? static_cast<size_t>(count) : 0);
  std::vector<uint32_t> colours(o.depth == 32 ? static_cast<size_t>(count) : 0);
  void* destination = o.depth == 8    ? static_cast<void*>(bytes.data())
                      : o.depth == 16 ? static_cast<void*>(words.data())
                                      : static_cast<void*>(colours.data());

  // One frame as the player draws it: set the view, set the destination, render.
  // While measuring, the view sways by up to a degree, a twentieth of a degree
  // a frame, as a moving head turns it: every frame pays for its view. A swayed
  // view the renderer refuses keeps the last one it took, as the player does.
  long frame_number = 0;
  auto frame = [&]() -> bool {
    // phase cycles 0..39. The sway rises 0, 0.05, …, 0.95, reaches 1.0 degree at phase 20, and
    // falls back to 0.05 at phase 39.
    const long phase = frame_number++ % 40;
    const float sway = (phase < 20 ? phase : 40 - phase) * 0.05f;
    ZRXSetViewAngles(o.tilt, o.pan + (o.bench > 0 ? sway : 0.0f), o.roll);
    ZRXSetDestination(destination, o.depth);
    uint8_t r = ZRXRenderFrame(o.filter ? 1 : 0);
    if (r != 0) error_box("ZRXRenderFrame %d", r);
    return r == 0;
  };
  if (o.bench > 0) {
    if (!frame()) return 1;  // warm-up, also checks the frame
    // Timing starts after the warm-up frame, so frames/sec counts only the N bench frames.
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < o.bench; ++i) {
      if (!frame()) return 1;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Guards against division by a zero duration.
    std::printf("frames/sec: %.1f\n", seconds > 0 ? o.bench / seconds : 0.0);
  } else if (!frame()) {
    return 1;
  }
  if (o.out) {
    // The image is the last frame rendered. After --bench 100, that frame is at phase 20, a full
    // degree off the asked-for pan.
    if (!write_rgb_image(o.out, o.cols, o.rows, expand(destination, count, o.depth, palette),
                         o.quality)) {
      return 1;
    }
  }
  return 0;
}
