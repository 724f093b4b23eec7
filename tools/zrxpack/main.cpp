// zrxpack: writes panorama files that the viewer reads.
#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/report.h"
#include "tools/zrxpack/lens_finder.h"
#include "tools/zrxpack/pack.h"
#include "zrx_version.h"

namespace {

// Reads a panorama or picture named IN (or draws a synthetic one), changes its description from
// the command line, and writes it as OUT in the kind the viewer would judge from OUT's name. parse
// fills an Options from argv; main then loads the picture, checks OUT's name and the numeric
// ranges against the picture's size, and applies the overrides to the picture's description. Only
// then does it settle the projection: fisheye (finding the lens circle when needed), cylinder or
// equirectangular. It refuses to write a picture that ends up with no projection. Usage errors
// exit with 2, read or find failures with 1, and a negative read result with 255.
const char kUsage[] =
    "Usage: zrxpack IN OUT [options]\n"
    "       zrxpack --synthetic fisheye|wide-fisheye|cylinder|equirectangular OUT [options]\n"
    "\n"
    "Writes a panorama file. IN is any panorama the viewer reads (.ppm, .zrx, .zrj, .mov)\n"
    "or a picture (.ppm, .jpg, .jpeg, .png; a 360 x 180 degree photo with photo-sphere\n"
    "metadata, or twice as wide as high, is described by itself); OUT is chosen by its\n"
    "extension:\n"
    "  .zrx  palettised (236 colours at entries 10..245), run-length compressed\n"
    "  .zrj  JPEG behind the panorama header\n"
    "  .ppm  P6 behind the panorama header\n"
    "The input's own description is kept unless an option below changes it. A plain\n"
    "picture (one without a panorama header) must be described: as a fisheye with its\n"
    "lens circle (--uorigin, --vorigin, --radius), as --cylinder or as --equirectangular.\n"
    "OUT must be named so that the viewer takes it: it judges a file by the three\n"
    "letters after the first dot of its name (pano.zrj, not pano.v2.zrj).\n"
    "\n"
    "Options:\n"
    "  --uncompressed            .zrx: store plain indices\n"
    "  --quality N               .zrj: JPEG quality 1..100 (default 90)\n"
    "  --fisheye                 a circular fisheye photograph: the lens circle is found\n"
    "                            in the picture (its dark surround) and printed; any of\n"
    "                            --uorigin, --vorigin, --radius given take precedence;\n"
    "                            the lens angle is 0.5 (a 180-degree lens) unless given\n"
    "  --uorigin X, --vorigin Y  centre of the lens circle, in pixels\n"
    "  --radius R                radius of the lens circle, in pixels (above 0, at most the\n"
    "                            picture's diagonal; the centre must lie in the picture)\n"
    "  --lensangle A             lens reach at the rim, a fraction of 180 degrees (above 0,\n"
    "                            at most 1)\n"
    "  --lensfalloff X1 Y1 X2 Y2 X3 Y3   radial correction curve points\n"
    "  --viewdir X Y Z           direction of the lens axis\n"
    "  --cylinder                a cylindrical panorama. A plain picture is taken as a strip\n"
    "                            read left to right, its middle ahead, and stored the way\n"
    "                            the viewer turns (its columns grow to the left), so that\n"
    "                            turning right shows what lies to the right in the photo;\n"
    "                            a panorama file is already stored that way and is kept\n"
    "  --equirectangular [FW,FH,LEFT,TOP]\n"
    "                            a 360 x 180 degree panorama; with the four numbers, the\n"
    "                            picture is the part of a FW x FH panorama whose top left\n"
    "                            corner is at LEFT,TOP\n"
    "  --link NAME X,Y ...       add a link with its points\n"
    "  --synthetic KIND          draw a test scene instead of reading IN: sky, ground\n"
    "                            grid, compass markers N E S W (N ahead), latitude and\n"
    "                            longitude lines; fisheye (lens angle 0.5), wide-fisheye\n"
    "                            (0.9), cylinder or equirectangular\n"
    "  --size COLSxROWS          size of the synthetic picture (default 1024x1024,\n"
    "                            cylinder and equirectangular 2048x1024; at most\n"
    "                            4096x4096)\n"
    "  -h, --help                this text\n"
    "  --version                 the version\n";

// Options are filled once by parse and read by main; each set_ flag is needed because 0 is a valid
// value for the fields it guards, so a given value cannot be told from the default otherwise.
struct Options {
  std::vector<std::string> files;
  bool uncompressed = false;
  int quality = 90;
  const char* synthetic = nullptr;
  // Stay 0 unless --size was given; main uses width 0 to pick the synthetic default size and to
  // reject --size without --synthetic.
  int width = 0, height = 0;
  // Description overrides: set[i] tells whether field i was given.
  bool set_uorigin = false, set_vorigin = false, set_radius = false, set_lensangle = false,
       set_falloff = false, set_viewdir = false, set_cylinder = false, set_equirectangular = false,
       set_fisheye = false;
  // Set only when --equirectangular came with four numbers; full_width 0 means no crop, and main
  // then skips the fit check.
  int32_t full_width = 0, full_height = 0, crop_left = 0, crop_top = 0;
  float uorigin = 0, vorigin = 0, radius = 0, lensangle = 0;
  float falloff[6] = {}, viewdir[3] = {};
  std::vector<PanoramaLink> links;
};

// The whole text must be consumed: "1.5x" fails on the 'x', and an empty string fails because end
// stays at text; out-of-range values (errno set) and infinities or NaN are rejected too.
bool parse_float(const char* text, float* value) {
  char* end;
  errno = 0;
  *value = std::strtof(text, &end);
  return end != text && *end == '\0' && errno == 0 && std::isfinite(*value);
}

// Base 10 only, with the same whole-text and errno rules as parse_float.
bool parse_int(const char* text, long* value) {
  char* end;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && errno == 0;
}

// Splits at the first comma, so "12,-3" gives 12 and -3, while "1,2,3" fails because "2,3" is not
// a whole integer.
bool parse_point(const char* text, int32_t* x, int32_t* y) {
  long a, b;
  const char* comma = std::strchr(text, ',');
  if (!comma) return false;
  std::string first(text, comma);
  if (!parse_int(first.c_str(), &a) || !parse_int(comma + 1, &b)) return false;
  // long may be wider than int32_t, so values are range-checked before narrowing.
  if (a < INT32_MIN || a > INT32_MAX || b < INT32_MIN || b > INT32_MAX) return false;
  *x = static_cast<int32_t>(a);
  *y = static_cast<int32_t>(b);
  return true;
}

// The viewer judges a file's kind by the three letters after the first dot of
// its name (directories do not count); OUT must read as the kind written.
bool viewer_takes_name(const char* path) {
  // A null kind fails at once. Otherwise the text after the last dot must be exactly three
  // characters and match the kind's three letters, ignoring case.
  const char* kind = file_kind_of(path);
  const char* extension = std::strrchr(path, '.');
  return kind && std::strlen(extension + 1) == 3 && strncasecmp(kind, extension + 1, 3) == 0;
}

// A plain strip read left to right, its middle ahead, into the viewer's
// cylinder layout: columns grow as the view turns left, and ahead is at three
// quarters of the width. Stored column c shows the photo's column
// (5/4 width - c) mod width.
void to_viewer_cylinder(PackPicture* picture) {
  const int32_t width = picture->info.width, height = picture->info.height;
  std::vector<uint8_t> turned(picture->rgb.size());
  // Example with width 8: offset 10, so stored column 0 shows photo column 2, column 2 shows 0,
  // and column 3 shows 7; the photo's middle column 4 lands at stored column 6, three quarters
  // across. Because offset is at least width and c is below width, offset - c stays positive and %
  // never sees a negative number.
  const int32_t offset = width + width / 4;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* in = &picture->rgb[size_t(r) * width * 3];
    uint8_t* out = &turned[size_t(r) * width * 3];
    for (int32_t c = 0; c < width; ++c) {
      std::memcpy(out + size_t(c) * 3, in + size_t((offset - c) % width) * 3, 3);
    }
  }
  picture->rgb = std::move(turned);
  // The palettised copy is dropped so that no indices in the old column order stay with the turned
  // pixels.
  picture->indices.clear();
  picture->palette.clear();
}

// Returns 0 to go on, or the exit status (0 after --help or --version).
int parse(int argc, char** argv, Options* o, bool* stop) {
  *stop = false;
  // Options that take values advance i past them inside the loop, so the next iteration starts at
  // the following option.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string inline_value;
    bool has_inline = false;
    // Only arguments beginning with "--" are split at '='; arg then holds the bare name used for
    // matching and in messages.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      inline_value = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
      has_inline = true;
    }
    // The next n values of this option.
    auto values = [&](int n, std::vector<const char*>* out) {
      // With an inline value only one-value options succeed. Without one, n further arguments must
      // exist (i + n < argc), and i moves past them.
      out->clear();
      if (has_inline) {
        if (n != 1) return false;
        // Points into argv itself, not into inline_value, because inline_value dies with this
        // iteration while o->synthetic keeps the pointer.
        out->push_back(argv[i] + (std::strchr(argv[i], '=') - argv[i]) + 1);
        return true;
      }
      if (i + n >= argc) return false;
      for (int k = 1; k <= n; ++k) out->push_back(argv[i + k]);
      i += n;
      return true;
    };
    auto floats = [&](int n, float* out) {
      std::vector<const char*> v;
      if (!values(n, &v)) {
        error_box("zrxpack: %s needs %d number%s", arg.c_str(), n, n > 1 ? "s" : "");
        return false;
      }
      for (int k = 0; k < n; ++k) {
        if (!parse_float(v[k], &out[k])) {
          error_box("zrxpack: %s: '%s' is not a number", arg.c_str(), v[k]);
          return false;
        }
      }
      return true;
    };
    std::vector<const char*> v;
    // Help and version return 0 with stop set, so main exits successfully without reading or
    // writing anything.
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      *stop = true;
      return 0;
    } else if (arg == "--version") {
      std::printf("zrxpack %s\n", ZRX_VERSION);
      *stop = true;
      return 0;
    } else if (arg == "--uncompressed") {
      o->uncompressed = true;
    } else if (arg == "--cylinder") {
      o->set_cylinder = true;
    } else if (arg == "--fisheye") {
      o->set_fisheye = true;
    } else if (arg == "--equirectangular") {
      o->set_equirectangular = true;
      // The crop is optional: taken when the next argument is four numbers.
      const char* crop = has_inline                                      ? inline_value.c_str()
                         : i + 1 < argc && std::strchr(argv[i + 1], ',') ? argv[++i]
                                                                         : nullptr;
      if (crop) {
        long n[4];
        char tail;
        // The trailing %c makes sscanf return 5 when text follows the fourth number, so exactly 4
        // means nothing came after it. FW and FH are capped at half of INT32_MAX; LEFT and TOP
        // must lie inside them.
        if (std::sscanf(crop, "%ld,%ld,%ld,%ld%c", &n[0], &n[1], &n[2], &n[3], &tail) != 4 ||
            n[0] < 1 || n[1] < 1 || n[2] < 0 || n[3] < 0 || n[0] > INT32_MAX / 2 ||
            n[1] > INT32_MAX / 2 || n[2] >= n[0] || n[3] >= n[1]) {
          error_box(
              "zrxpack: --equirectangular takes FW,FH,LEFT,TOP: the full panorama's size "
              "and the picture's place in it, not '%s'",
              crop);
          return 2;
        }
        o->full_width = static_cast<int32_t>(n[0]);
        o->full_height = static_cast<int32_t>(n[1]);
        o->crop_left = static_cast<int32_t>(n[2]);
        o->crop_top = static_cast<int32_t>(n[3]);
      }
    } else if (arg == "--quality") {
      long q;
      if (!values(1, &v) || !parse_int(v[0], &q) || q < 1 || q > 100) {
        error_box("zrxpack: --quality needs a number from 1 to 100");
        return 2;
      }
      o->quality = static_cast<int>(q);
    } else if (arg == "--uorigin") {
      if (!floats(1, &o->uorigin)) return 2;
      o->set_uorigin = true;
    } else if (arg == "--vorigin") {
      if (!floats(1, &o->vorigin)) return 2;
      o->set_vorigin = true;
    } else if (arg == "--radius") {
      if (!floats(1, &o->radius)) return 2;
      o->set_radius = true;
    } else if (arg == "--lensangle") {
      if (!floats(1, &o->lensangle)) return 2;
      o->set_lensangle = true;
    } else if (arg == "--lensfalloff") {
      if (!floats(6, o->falloff)) return 2;
      o->set_falloff = true;
    } else if (arg == "--viewdir") {
      if (!floats(3, o->viewdir)) return 2;
      o->set_viewdir = true;
    } else if (arg == "--synthetic") {
      if (!values(1, &v)) {
        error_box("zrxpack: --synthetic needs fisheye, wide-fisheye, cylinder or equirectangular");
        return 2;
      }
      o->synthetic = v[0];
    } else if (arg == "--size") {
      // Both sides must lie between 2 and kMaxPictureSide; a failed parse leaves the whole command
      // rejected.
      if (!values(1, &v) || std::sscanf(v[0], "%dx%d", &o->width, &o->height) != 2 ||
          o->width < 2 || o->height < 2 || o->width > kMaxPictureSide ||
          o->height > kMaxPictureSide) {
        error_box("zrxpack: --size needs COLSxROWS, each 2 to %d", kMaxPictureSide);
        return 2;
      }
    } else if (arg == "--link") {
      // A link is a name followed by every next argument that contains a comma and parses as a
      // point. A comma-bearing argument that does not parse ends the list and is handled by the
      // loop as an ordinary argument.
      if (has_inline || i + 1 >= argc) {
        error_box("zrxpack: --link needs a name and its points X,Y");
        return 2;
      }
      PanoramaLink link{};
      std::string name = argv[++i];
      if (name.empty() || name.size() >= 80 || name.find_first_of(" \t\r\n") != std::string::npos) {
        error_box("zrxpack: link name '%s' must be one word of fewer than 80 characters",
                  name.c_str());
        return 2;
      }
      // The copy includes the terminating zero; the length check keeps it to at most 80 bytes.
      std::memcpy(link.name, name.c_str(), name.size() + 1);
      while (i + 1 < argc && std::strchr(argv[i + 1], ',')) {
        int32_t x, y;
        if (!parse_point(argv[i + 1], &x, &y)) break;
        if (link.count == kMaxLinkPoints) {
          error_box("zrxpack: a link holds at most %d points", kMaxLinkPoints);
          return 2;
        }
        link.x[link.count] = x;
        link.y[link.count] = y;
        ++link.count;
        ++i;
      }
      o->links.push_back(link);
    } else if (arg.size() > 1 && arg[0] == '-') {
      error_box("zrxpack: unknown option %s (see --help)", arg.c_str());
      return 2;
    } else {
      o->files.push_back(argv[i]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool stop;
  int status = parse(argc, argv, &o, &stop);
  // A usage error returns its status; help or version return 0 with stop set.
  if (status != 0 || stop) return status;

  PackPicture picture;
  const char* out;
  if (o.synthetic) {
    SyntheticKind kind;
    if (!synthetic_kind(o.synthetic, &kind)) {
      error_box(
          "zrxpack: --synthetic needs fisheye, wide-fisheye, cylinder or equirectangular, not '%s'",
          o.synthetic);
      return 2;
    }
    if (o.files.size() != 1) {
      error_box("zrxpack: --synthetic takes one file, OUT (see --help)");
      return 2;
    }
    int width = o.width, height = o.height;
    // A synthetic picture takes its default size only when --size was not given.
    if (width == 0) synthetic_default_size(kind, &width, &height);
    synthetic_panorama(kind, width, height, &picture);
    out = o.files[0].c_str();
  } else {
    if (o.files.size() != 2) {
      error_box("zrxpack: needs IN and OUT (see --help)");
      return 2;
    }
    if (o.width != 0) {
      error_box("zrxpack: --size is for --synthetic only");
      return 2;
    }
    // pack_read reports success as 1; a negative result exits 255 and any other failure exits 1.
    if (const int read = pack_read(o.files[0].c_str(), &picture); read != 1) {
      return read < 0 ? 255 : 1;
    }
    out = o.files[1].c_str();
  }

  // Checked before any description work, so a badly named OUT fails early, whatever the options.
  if (!viewer_takes_name(out)) {
    error_box(
        "zrxpack: the viewer would refuse %s: it judges a file by the three letters after the "
        "first dot of its name, so name it like pano.zrj",
        out);
    return 2;
  }
  PanoramaInfo& info = picture.info;
  // Taken from the input's own description before any override, so --cylinder only turns plain
  // pictures and shape-based equirectangular only applies to pictures that arrived undescribed.
  const bool described = info.cylinder || info.equirectangular || info.radius > 0;
  if (o.set_lensangle && !(o.lensangle > 0 && o.lensangle <= 1)) {
    error_box("zrxpack: --lensangle must be above 0 and at most 1 (1 is a 360-degree lens), not %g",
              o.lensangle);
    return 2;
  }
  // The centre may equal the width or height itself; the radius may reach the diagonal, e.g. 800
  // for a 640 x 480 picture.
  const double diagonal = std::hypot(double(info.width), double(info.height));
  if (o.set_radius && !(o.radius > 0 && o.radius <= diagonal)) {
    error_box("zrxpack: --radius must be above 0 and at most the picture's diagonal (%.0f), not %g",
              diagonal, o.radius);
    return 2;
  }
  if (o.set_uorigin && !(o.uorigin >= 0 && o.uorigin <= info.width)) {
    error_box("zrxpack: --uorigin must lie in the picture (0 to %d), not %g", info.width,
              o.uorigin);
    return 2;
  }
  if (o.set_vorigin && !(o.vorigin >= 0 && o.vorigin <= info.height)) {
    error_box("zrxpack: --vorigin must lie in the picture (0 to %d), not %g", info.height,
              o.vorigin);
    return 2;
  }
  // The turn must come before the fields are overwritten, while described still reflects the
  // input.
  if (o.set_cylinder && !described) to_viewer_cylinder(&picture);
  if (o.set_uorigin) info.uorigin = o.uorigin;
  if (o.set_vorigin) info.vorigin = o.vorigin;
  if (o.set_radius) info.radius = o.radius;
  if (o.set_lensangle) info.lensangle = o.lensangle;
  if (o.set_falloff) std::memcpy(info.lensfalloff, o.falloff, sizeof o.falloff);
  if (o.set_viewdir) std::memcpy(info.viewdir, o.viewdir, sizeof o.viewdir);
  // This check comes after the overrides reach info, but every path that follows still returns
  // before writing, so nothing is written with two projections.
  if (int(o.set_cylinder) + int(o.set_equirectangular) + int(o.set_fisheye) > 1) {
    error_box("zrxpack: a panorama is one of --fisheye, --cylinder or --equirectangular");
    return 2;
  }
  if (o.set_fisheye) {
    info.cylinder = info.equirectangular = 0;
    // The finder runs only when some of the three circle values are missing; values given on the
    // command line replace the found ones field by field.
    if (!(o.set_uorigin && o.set_vorigin && o.set_radius)) {
      LensCircle circle;
      std::string why;
      if (!find_lens_circle(picture.rgb.data(), info.width, info.height, &circle, &why)) {
        error_box(
            "zrxpack: no lens circle found in %s: %s\nGive it with --uorigin, --vorigin "
            "and --radius",
            o.synthetic ? "the picture" : o.files[0].c_str(), why.c_str());
        // Exit 1, like a read failure, since the input rather than the command line is at fault.
        return 1;
      }
      std::printf(
          "zrxpack: lens circle found: centre %.1f,%.1f radius %.1f (%d rim points, "
          "%.2f pixels off the circle)\n",
          circle.uorigin, circle.vorigin, circle.radius, circle.edge_points, circle.residual);
      if (!o.set_uorigin) info.uorigin = circle.uorigin;
      if (!o.set_vorigin) info.vorigin = circle.vorigin;
      if (!o.set_radius) info.radius = circle.radius;
    }
    // Applies only on the --fisheye path; a fisheye described only by --uorigin, --vorigin and
    // --radius keeps the input's lens angle.
    if (!o.set_lensangle) info.lensangle = 0.5f;
  } else if (!o.set_cylinder && !o.set_equirectangular && !described &&
             picture.equirectangular_by_shape) {
    info.equirectangular = 1;  // twice as wide as high: the whole sphere, as the viewer takes it
  }
  if (o.set_cylinder) info.cylinder = 1, info.equirectangular = 0;
  if (o.set_equirectangular) {
    // Summed in 64 bits so that crop_left + width cannot overflow before the comparison; with no
    // crop (full_width 0) nothing is checked and zeros are written.
    if (o.full_width > 0 && (int64_t{o.crop_left} + info.width > o.full_width ||
                             int64_t{o.crop_top} + info.height > o.full_height)) {
      error_box("zrxpack: a %d x %d picture at %d,%d does not fit in a %d x %d panorama",
                info.width, info.height, o.crop_left, o.crop_top, o.full_width, o.full_height);
      return 2;
    }
    info.equirectangular = 1;
    info.cylinder = 0;
    info.full_width = o.full_width;
    info.full_height = o.full_height;
    info.crop_left = o.crop_left;
    info.crop_top = o.crop_top;
  }
  // A fisheye needs a positive radius and a non-negative centre; an input whose own header already
  // described it passes with its stored values.
  if (!info.cylinder && !info.equirectangular &&
      !(info.radius > 0 && info.uorigin >= 0 && info.vorigin >= 0)) {
    error_box(
        "zrxpack: %s is a plain picture, which the viewer cannot show: describe it as a fisheye "
        "(--uorigin X --vorigin Y --radius R), --cylinder or --equirectangular",
        o.synthetic ? "the picture" : o.files[0].c_str());
    return 2;
  }
  // New links are added after the input's own; the limit counts both together.
  picture.links.insert(picture.links.end(), o.links.begin(), o.links.end());
  if (picture.links.size() > static_cast<size_t>(kMaxLinks)) {
    error_box("zrxpack: a panorama holds at most %d links", kMaxLinks);
    return 2;
  }
  // Exit 0 on a successful write and 1 otherwise.
  return write_panorama(out, picture, o.uncompressed, o.quality) ? 0 : 1;
}
