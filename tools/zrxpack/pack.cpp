/*
 * Reads panorama inputs (movies, photos, PPM, ZRX and ZRJ files) into a PackPicture of RGB pixels
 * plus a description, and writes pictures back out as PPM, ZRX (a palette plus run-length or raw
 * indices) or ZRJ (a JPEG stream). It also draws a synthetic test scene. pack_read and
 * write_panorama each pick a path by the file's extension. Every writer first calls begin_file,
 * which builds the text header through header_lines and writes it, and then ends with finish_file.
 * Links come from the global panorama_links that the PPM, ZRJ and ZRX readers leave behind.
 * synthetic_panorama samples scene_colour four times a pixel in the chosen projection.
 */
#include "tools/zrxpack/pack.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "platform/report.h"
#include "qtvr/qtvr.h"
#include "sources/photo_read.h"

namespace {

// Lets the unique_ptr close the FILE on every early return; finish_file releases the pointer
// instead, so that it can check the result of fclose.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The extension after the last dot, or "".
const char* extension_of(const char* path) {
  // Only the text after the last slash is searched for a dot, so "a.b/c" gives "" rather than
  // "b/c".
  const char* slash = std::strrchr(path, '/');
  const char* dot = std::strrchr(slash ? slash : path, '.');
  return dot ? dot + 1 : "";
}

// Case is ignored, so "PANO.ZRX" matches "zrx"; a path with no dot never matches a non-empty
// extension.
bool is_ext(const char* path, const char* ext) {
  return strcasecmp(extension_of(path), ext) == 0;
}

// manager must stay the first member: cinfo->err points at it, and jpeg_write_fatal casts that
// pointer back to the whole struct to reach jump.
struct JpegWriteError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back to the setjmp in
// compress_jpeg.
[[noreturn]] void jpeg_write_fatal(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegWriteError*>(cinfo->err)->jump, 1);
}

// Copies the links the last reader left in the global array. It is called only after a successful
// PPM, ZRJ or ZRX read, so movie and photo inputs carry no links.
void keep_links(PackPicture* picture) {
  picture->links.assign(panorama_links, panorama_links + panorama_link_count);
}

// With no format argument, to_chars gives the shortest text that reads back to the same float, for
// example 0.5f as "0.5"; 32 characters hold any float.
std::string number(float v) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

}  // namespace

// The picture is reset first, so nothing from an earlier use survives. Movies are checked first,
// then photo kinds, and only then PPM, ZRX and ZRJ by extension.
int pack_read(const char* path, PackPicture* picture) {
  *picture = PackPicture();
  if (is_ext(path, "mov")) {
    QtError error = QtError::none;
    if (!qt_read(path, &picture->info.height, &picture->info.width, &picture->rgb, &error)) {
      // Only a movie that broke down gives -1; any other failure gives 0.
      return qt_error_is_breakdown(error) ? -1 : 0;
    }
    // 4 bytes a pixel to 3.
    size_t count = size_t(picture->info.width) * size_t(picture->info.height);
    // Movie pixels arrive as 4 bytes each; the size is checked before compacting, so the loop
    // never reads past the buffer.
    if (picture->rgb.size() < count * 4) {
      error_box("zrxpack: %s holds less picture than its size says", path);
      return 0;
    }
    // Compacts in place from the front: pixel i moves from byte 4i to byte 3i, which is never
    // after its source, so no unread pixel is overwritten. memmove is needed because the ranges
    // overlap, for example bytes 3..5 and 4..6 for i = 1.
    for (size_t i = 0; i < count; ++i) {
      std::memmove(&picture->rgb[i * 3], &picture->rgb[i * 4], 3);
    }
    picture->rgb.resize(count * 3);
    picture->info.cylinder = 1;
    return 1;
  }
  if (photo_kind_of(path) != PhotoKind::none) {
    Photo photo;
    if (!photo_read(path, &photo)) return 0;
    picture->info.width = photo.width;
    picture->info.height = photo.height;
    picture->rgb = std::move(photo.pixels);
    const PhotoDescription description = describe_photo(path, photo);
    // With metadata the description goes into info; without it only equirectangular_by_shape is
    // set, and info.equirectangular stays 0 for the caller to decide.
    if (description.from_metadata) {
      picture->info.equirectangular = description.equirectangular ? 1 : 0;
      picture->info.full_width = description.full_width;
      picture->info.full_height = description.full_height;
      picture->info.crop_left = description.crop_left;
      picture->info.crop_top = description.crop_top;
    } else {
      picture->equirectangular_by_shape = description.equirectangular;
    }
    return 1;
  }
  bool ppm = is_ext(path, "ppm") || is_ext(path, "pnm");
  bool zrx = is_ext(path, "zrx");
  bool zrj = is_ext(path, "zrj");
  if (!ppm && !zrx && !zrj) {
    error_box("zrxpack: %s is not a .ppm, .zrx, .zrj, .mov, .jpg, .jpeg or .png file", path);
    return 0;
  }
  FilePtr file(std::fopen(path, "rb"));
  if (!file) {
    error_box("zrxpack: can't open %s", path);
    return 0;
  }
  if (ppm) {
    if (!ppm_read_file(file.get(), path, &picture->info, &picture->rgb)) return 0;
    keep_links(picture);
    return 1;
  }
  if (zrj) {
    if (!jpg_read_file(file.get(), path, &picture->info, &picture->rgb)) return 0;
    keep_links(picture);
    return 1;
  }
  // The palette is three planes of 256 entries each (red, then green, then blue), the layout the
  // expansion loop below reads.
  picture->palette.assign(768, 0);
  zrx_uncompressed = 0;  // a ZRX file of our own: judged by its own header only
  int ok =
      zrx_read_file(file.get(), path, &picture->info, picture->palette.data(), &picture->indices);
  // Cleared again afterwards, so the global does not carry over into later reads.
  zrx_uncompressed = 0;
  if (!ok) return 0;
  keep_links(picture);
  const uint8_t* p = picture->palette.data();
  picture->rgb.resize(picture->indices.size() * 3);
  // Each index picks one entry from each plane; index 7 takes red p[7], green p[263] and blue
  // p[519].
  for (size_t i = 0; i < picture->indices.size(); ++i) {
    uint8_t e = picture->indices[i];
    picture->rgb[i * 3] = p[e];
    picture->rgb[i * 3 + 1] = p[256 + e];
    picture->rgb[i * 3 + 2] = p[512 + e];
  }
  return 1;
}

// The lines are cleared first and then filled in a fixed order. On false, lines may hold a partial
// header.
bool header_lines(const PanoramaInfo& info, const std::vector<PanoramaLink>& links,
                  bool uncompressed, std::vector<std::string>* lines) {
  lines->clear();
  // Joins the numbers with single spaces, for example "0 0 1" for a view straight along +z.
  auto list = [](const float* v, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      if (i) text += ' ';
      text += number(v[i]);
    }
    return text;
  };
  lines->push_back("# viewdir " + list(info.viewdir, 3));
  lines->push_back("# uorigin " + number(info.uorigin));
  lines->push_back("# vorigin " + number(info.vorigin));
  lines->push_back("# radius " + number(info.radius));
  lines->push_back("# lensangle " + number(info.lensangle));
  lines->push_back("# lensfalloff " + list(info.lensfalloff, 6));
  lines->push_back("# lensfn " + list(info.lensfn, 6));
  if (info.cylinder) lines->push_back("# cylinder");
  if (info.equirectangular) {
    // Alone: the picture is the whole panorama; with four numbers: a crop of it.
    if (info.full_width > 0 && info.full_height > 0) {
      lines->push_back("# equirectangular " + std::to_string(info.full_width) + " " +
                       std::to_string(info.full_height) + " " + std::to_string(info.crop_left) +
                       " " + std::to_string(info.crop_top));
    } else {
      lines->push_back("# equirectangular");
    }
  }
  if (uncompressed) lines->push_back("# uncompressed");
  for (const PanoramaLink& link : links) {
    std::string name = link.name;
    // A name containing whitespace would turn into more than one word on its "# link" line.
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos) {
      error_box("zrxpack: link name \"%s\" must be one word", link.name);
      return false;
    }
    // Clamps the count to 0..kMaxLinkPoints (for example -3 becomes 0), which also bounds how many
    // x and y entries are read below.
    int count = link.count < 0 ? 0 : link.count > kMaxLinkPoints ? kMaxLinkPoints : link.count;
    lines->push_back("# link " + name + " " + std::to_string(count));
    for (int j = 0; j < count; ++j) {
      lines->push_back("# " + std::to_string(link.x[j]) + " " + std::to_string(link.y[j]));
    }
  }
  for (const std::string& line : *lines) {
    if (line.size() > kHeaderLineSize - 2) {  // the line and its newline in 99 characters
      error_box("zrxpack: header line too long: %s", line.c_str());
      return false;
    }
  }
  return true;
}

// Emits a (run, value) pair for each run, with runs capped at 255: 300 zeros give 255,0,45,0, and
// 5,5,5,9 gives 3,5,1,9. A count of 0 gives an empty vector. The reserve is only a first guess;
// the worst case is two bytes an index.
std::vector<uint8_t> rle_encode(const uint8_t* indices, int64_t count) {
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(count / 4 + 16));
  int64_t i = 0;
  while (i < count) {
    uint8_t value = indices[i];
    int64_t run = 1;
    while (run < 255 && i + run < count && indices[i + run] == value) ++run;
    data.push_back(static_cast<uint8_t>(run));
    data.push_back(value);
    i += run;
  }
  return data;
}

namespace {

// Opens path and writes the magic line, keyword lines and dimension line.
FilePtr begin_file(const char* path, const char* magic, const PackPicture& picture,
                   bool uncompressed) {
  std::vector<std::string> lines;
  // The header is built and checked before fopen, so a bad header never creates or truncates the
  // output file.
  if (!header_lines(picture.info, picture.links, uncompressed, &lines)) return nullptr;
  FilePtr file(std::fopen(path, "wb"));
  if (!file) {
    error_box("zrxpack: can't write %s", path);
    return nullptr;
  }
  std::fprintf(file.get(), "%s\n", magic);
  for (const std::string& line : lines) std::fprintf(file.get(), "%s\n", line.c_str());
  // The dimension line comes last; each caller writes its format's own data right after it.
  std::fprintf(file.get(), "%d %d\n", picture.info.width, picture.info.height);
  return file;
}

int finish_file(FilePtr file, const char* path) {
  // ferror catches failures of the earlier, unchecked fwrite calls. fclose is written first in the
  // && so that it runs even when ok is already false, and it flushes buffered data whose failure
  // it also reports.
  bool ok = !std::ferror(file.get());
  ok = std::fclose(file.release()) == 0 && ok;
  if (!ok) error_box("zrxpack: error writing %s", path);
  return ok ? 1 : 0;
}

}  // namespace

int write_ppm(const char* path, const PackPicture& picture) {
  FilePtr file = begin_file(path, "P6", picture, false);
  if (!file) return 0;
  // P6 data follows its maxval line as raw bytes, 3 a pixel; a PPM header never says
  // "uncompressed".
  std::fprintf(file.get(), "255\n");
  std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), file.get());
  return finish_file(std::move(file), path);
}

int write_zrx(const char* path, const PackPicture& picture, bool uncompressed) {
  // Computed in 64 bits, so width times height cannot overflow int.
  int64_t count = int64_t{picture.info.width} * picture.info.height;
  std::vector<uint8_t> palette(768, 0);
  std::vector<uint8_t> quantised;
  const uint8_t* indices;
  // Indices kept from a ZRX input are reused with their palette; otherwise convert_to_indices
  // fills both palette and quantised.
  if (!picture.indices.empty()) {
    palette = picture.palette;
    indices = picture.indices.data();
  } else {
    quantised.resize(static_cast<size_t>(count));
    if (!convert_to_indices(picture.rgb.data(), count, 3, palette.data(), quantised.data())) {
      return 0;  // "Out of memory" is shown
    }
    indices = quantised.data();
  }
  // The data is ready before begin_file, so a failed quantisation leaves no file behind.
  std::vector<uint8_t> data =
      uncompressed ? std::vector<uint8_t>(indices, indices + count) : rle_encode(indices, count);
  FilePtr file = begin_file(path, "ZRX", picture, uncompressed);
  if (!file) return 0;
  // After the header come a "255" line, 768 palette bytes, a 4-byte length and the index data.
  std::fprintf(file.get(), "255\n");
  std::fwrite(palette.data(), 1, 768, file.get());
  uint32_t length = static_cast<uint32_t>(data.size());
  // The length is split little-endian whatever the host order; 0x00012345 is written as 45 23 01
  // 00.
  const uint8_t length_bytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length >> 16),
                                   static_cast<uint8_t>(length >> 24)};
  std::fwrite(length_bytes, 1, 4, file.get());
  std::fwrite(data.data(), 1, data.size(), file.get());
  return finish_file(std::move(file), path);
}

// error_exit is replaced and setjmp is armed before any other libjpeg call. After a jump, the
// compressor is destroyed and the message is shown. The file stays open for the caller either way.
bool compress_jpeg(FILE* file, const char* path, int32_t width, int32_t height, const uint8_t* rgb,
                   int quality, const char* program) {
  jpeg_compress_struct cinfo;
  JpegWriteError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_write_fatal;
  if (setjmp(error.jump)) {
    char text[JMSG_LENGTH_MAX];
    error.manager.format_message(reinterpret_cast<j_common_ptr>(&cinfo), text);
    jpeg_destroy_compress(&cinfo);
    error_box("%s: JPEG error writing %s: %s", program, path, text);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // Each row is width times 3 bytes. next_scanline picks the row, and the const_cast only fits
  // libjpeg's non-const row type, since the library reads input rows.
  const size_t stride = size_t(width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&rgb[cinfo.next_scanline * stride]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

int write_zrj(const char* path, const PackPicture& picture, int quality) {
  // The JPEG stream follows the dimension line directly, in the same file. If compression fails,
  // the FilePtr closes the partial file on return.
  FilePtr file = begin_file(path, "ZRJPEG", picture, false);
  if (!file) return 0;
  if (!compress_jpeg(file.get(), path, picture.info.width, picture.info.height, picture.rgb.data(),
                     quality, "zrxpack")) {
    return 0;
  }
  return finish_file(std::move(file), path);
}

// Case is ignored as in pack_read; .pnm is accepted only as input, not here.
int write_panorama(const char* path, const PackPicture& picture, bool uncompressed, int quality) {
  if (is_ext(path, "zrx")) return write_zrx(path, picture, uncompressed);
  if (is_ext(path, "zrj")) return write_zrj(path, picture, quality);
  if (is_ext(path, "ppm")) return write_ppm(path, picture);
  error_box("zrxpack: %s must end in .zrx, .zrj or .ppm", path);
  return 0;
}

// ---------------------------------------------------------------------------
// The synthetic scene
// ---------------------------------------------------------------------------

namespace {

constexpr float kPi = 3.14159265f;
// Multiplying radians by kDegrees gives degrees; dividing degrees by it gives radians.
constexpr float kDegrees = 180.0f / kPi;

struct Marker {
  float azimuth;  // degrees, 0 ahead (+z), 90 to the right (+x)
  uint8_t colour[3];
  const char* glyph[7];  // 5 x 7 letter drawn above the disc
};

// Glyph rows run from top to bottom, and each '1' cell is painted in the marker's colour.
const Marker kMarkers[] = {
    {0, {220, 30, 30}, {"10001", "11001", "10101", "10011", "10001", "10001", "10001"}},
    {90, {240, 210, 30}, {"11111", "10000", "10000", "11110", "10000", "10000", "11111"}},
    {180, {200, 40, 200}, {"01111", "10000", "10000", "01110", "00001", "00001", "11110"}},
    {270, {255, 140, 0}, {"10001", "10001", "10001", "10101", "10101", "10101", "01010"}},
};

constexpr float kDiscRadius = 8.0f;     // degrees
constexpr float kLetterBottom = 11.0f;  // degrees of elevation
constexpr float kLetterCell = 2.0f;     // degrees a glyph cell

// Linear blend: amount 0 keeps rgb and 1 replaces it. 100 blended towards 200 at 0.45 gives 145;
// the difference is computed as int, so it may be negative.
void mix(uint8_t rgb[3], const uint8_t other[3], float amount) {
  for (int c = 0; c < 3; ++c) {
    rgb[c] = static_cast<uint8_t>(std::lround(rgb[c] + (other[c] - rgb[c]) * amount));
  }
}

// The distance from value to its nearest multiple of step, in value's units: 31 with step 15 gives
// f = 2.067, so 0.067 times 15 = 1.0.
float near_multiple(float value, float step) {
  float f = value / step;
  return std::fabs(f - std::round(f)) * step;
}

}  // namespace

void scene_colour(const float direction[3], uint8_t rgb[3]) {
  float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] +
                           direction[2] * direction[2]);
  float x = direction[0] / length, y = direction[1] / length, z = direction[2] / length;
  // The direction is normalised first, so any length works; y is clamped because rounding can push
  // it just past plus or minus 1, where asin fails.
  float elevation = std::asin(std::fmax(-1.0f, std::fmin(1.0f, y))) * kDegrees;
  float azimuth = std::atan2(x, z) * kDegrees;  // -180..180, 0 ahead
  if (azimuth < 0) azimuth += 360;

  if (elevation >= 0) {
    // t runs from 0 at the horizon to 1 at the zenith, bent by the power 0.7; at 45 degrees t is
    // about 0.62.
    float t = std::pow(elevation / 90.0f, 0.7f);
    const uint8_t horizon[3] = {185, 215, 245}, zenith[3] = {25, 60, 150};
    for (int c = 0; c < 3; ++c) {
      rgb[c] = static_cast<uint8_t>(std::lround(horizon[c] + (zenith[c] - horizon[c]) * t));
    }
    // Latitude and longitude lines every 15 degrees, thin and light.
    const uint8_t white[3] = {255, 255, 255};
    // Longitude gaps shrink by the cosine of elevation, so scaling by it keeps the lines about
    // equally thick; above 80 degrees they are skipped where the meridians crowd together.
    float across = std::cos(elevation / kDegrees);
    if (near_multiple(elevation, 15) < 0.35f ||
        (elevation < 80 && near_multiple(azimuth, 15) * across < 0.35f)) {
      mix(rgb, white, 0.45f);
    }
  } else {
    // Ground plane one unit below the eye: a grid of unit squares, fading into
    // haze towards the horizon where it would only alias.
    float X = x / -y, Z = z / -y;
    const uint8_t ground[3] = {95, 125, 60}, line[3] = {225, 225, 190}, haze[3] = {160, 180, 170};
    for (int c = 0; c < 3; ++c) rgb[c] = ground[c];
    float distance = std::sqrt(X * X + Z * Z);
    // Grid lines fade out linearly to 40 units away, and the haze reaches full strength at 60, so
    // far cells turn to haze.
    if (distance < 40 && (near_multiple(X, 1) < 0.04f || near_multiple(Z, 1) < 0.04f)) {
      mix(rgb, line, 1.0f - distance / 40);
    }
    mix(rgb, haze, std::fmin(1.0f, distance / 60));
  }
  // Drawn after both the sky and the ground, so the dark band covers the edge of each.
  if (std::fabs(elevation) < 0.3f) {  // the horizon itself
    const uint8_t dark[3] = {40, 40, 40};
    mix(rgb, dark, 0.7f);
  }

  for (const Marker& m : kMarkers) {
    // Wraps the difference into -180..180, so an azimuth of 350 is -10 from the marker at 0 rather
    // than 350.
    float da = azimuth - m.azimuth;
    if (da > 180) da -= 360;
    if (da < -180) da += 360;
    float across = da * std::cos(elevation / kDegrees);  // degrees along the horizon circle
    if (across * across + elevation * elevation < kDiscRadius * kDiscRadius) {
      for (int c = 0; c < 3; ++c) rgb[c] = m.colour[c];
    }
    // Centres the 5-column glyph on the marker: across 0 gives column 2. Row 6 is the bottom row
    // (elevations 11 to 13), and row 0 spans 23 to 25.
    int col = static_cast<int>(std::floor(across / kLetterCell + 2.5f));
    int row = 6 - static_cast<int>(std::floor((elevation - kLetterBottom) / kLetterCell));
    if (col >= 0 && col < 5 && row >= 0 && row < 7 && elevation >= kLetterBottom &&
        m.glyph[row][col] == '1') {
      for (int c = 0; c < 3; ++c) rgb[c] = m.colour[c];
    }
  }
  // Applied last, over everything else, including any marker.
  if (elevation > 85) {  // zenith cap
    const uint8_t white[3] = {250, 250, 250};
    mix(rgb, white, 0.8f);
  }
}

// Names must match exactly and in lower case; on false, kind is left untouched.
bool synthetic_kind(const char* name, SyntheticKind* kind) {
  if (std::strcmp(name, "fisheye") == 0) {
    *kind = SyntheticKind::FISHEYE;
  } else if (std::strcmp(name, "wide-fisheye") == 0) {
    *kind = SyntheticKind::WIDE_FISHEYE;
  } else if (std::strcmp(name, "cylinder") == 0) {
    *kind = SyntheticKind::CYLINDER;
  } else if (std::strcmp(name, "equirectangular") == 0) {
    *kind = SyntheticKind::EQUIRECTANGULAR;
  } else {
    return false;
  }
  return true;
}

void synthetic_default_size(SyntheticKind kind, int* width, int* height) {
  bool wide = kind == SyntheticKind::CYLINDER || kind == SyntheticKind::EQUIRECTANGULAR;
  *width = wide ? 2048 : 1024;
  *height = 1024;
}

void synthetic_panorama(SyntheticKind kind, int width, int height, PackPicture* picture) {
  *picture = PackPicture();
  PanoramaInfo& info = picture->info;
  info.width = width;
  info.height = height;
  picture->rgb.assign(size_t(width) * size_t(height) * 3, 0);
  bool cylinder = kind == SyntheticKind::CYLINDER;
  bool equirectangular = kind == SyntheticKind::EQUIRECTANGULAR;
  info.equirectangular = equirectangular ? 1 : 0;
  // Fisheye: the lens looks ahead (+z); the circle sits in the middle with a
  // small black margin. The angle from the axis grows linearly with the
  // distance from the centre, reaching lensangle x 180 degrees at radius.
  info.cylinder = cylinder ? 1 : 0;
  // theta reaches lensangle times pi at the circle's edge: 0.5 gives 90 degrees off axis (a
  // 180-degree view), and 0.9 gives 162 degrees.
  info.lensangle = kind == SyntheticKind::WIDE_FISHEYE ? 0.9f : 0.5f;
  if (!cylinder && !equirectangular) {
    info.uorigin = width * 0.5f;
    info.vorigin = height * 0.5f;
    // Half the smaller side less a margin of max(2, side / 64); for 1024 x 1024 that is 512 - 16 =
    // 496 pixels.
    info.radius =
        std::fmin(width, height) * 0.5f - std::fmax(2.0f, std::fmin(width, height) / 64.0f);
  }
  // 2 x 2 samples a pixel, at the quarter points.
  const float offsets[2] = {0.25f, 0.75f};
  // Used only by the cylinder, whose columns and rows are measured from the middle.
  int half_width = width >> 1, half_height = height >> 1;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      int sum[3] = {0, 0, 0};
      for (float oy : offsets) {
        for (float ox : offsets) {
          float u = c + ox, v = r + oy;
          float d[3];
          if (equirectangular) {
            // Pixel centres sit at integer positions, so pixel c spans c - 1/2 ..
            // c + 1/2 and u (from the pixel's corner) is that position plus 1/2:
            // longitude u / width - 1/2 turns, latitude likewise from the top.
            float longitude = (u / width - 0.5f) * 2 * kPi;
            float latitude = (0.5f - v / height) * kPi;
            d[0] = std::cos(latitude) * std::sin(longitude);
            d[1] = std::sin(latitude);
            d[2] = std::cos(latitude) * std::cos(longitude);
          } else if (cylinder) {
            // Column: the angle atan2(z, x) around the axis, ahead at 3/4 width;
            // row: linear in the height of the unit ray, top row straight up.
            float angle = (u - half_width) * 2 * kPi / width;
            // up falls from 1 at the top row to -1 at v = height for an even height; around keeps
            // the ray of unit length.
            float up = 1.0f - v / half_height;
            float around = std::sqrt(std::fmax(0.0f, 1 - up * up));
            d[0] = around * std::cos(angle);
            d[1] = up;
            d[2] = around * std::sin(angle);
          } else {
            float du = u - info.uorigin, dv = v - info.vorigin;
            float rho = std::sqrt(du * du + dv * dv);
            // A skipped sample adds nothing to sum, so pixels on the rim come out partly dark,
            // which smooths the circle's edge.
            if (rho > info.radius) continue;  // outside the lens circle: black
            // theta grows linearly with the distance from the centre: halfway to the rim with
            // lensangle 0.5 is 45 degrees.
            float theta = rho / info.radius * info.lensangle * kPi;
            float phi = std::atan2(dv, du);
            // Picture rows grow downwards: the ray's y is minus the picture's.
            d[0] = std::sin(theta) * std::cos(phi);
            d[1] = -std::sin(theta) * std::sin(phi);
            d[2] = std::cos(theta);
          }
          uint8_t rgb[3];
          scene_colour(d, rgb);
          for (int k = 0; k < 3; ++k) sum[k] += rgb[k];
        }
      }
      uint8_t* out = &picture->rgb[(size_t(r) * width + c) * 3];
      // Rounds the average of the four samples: a sum of 510 gives 128.
      for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>((sum[k] + 2) / 4);
    }
  }
}
