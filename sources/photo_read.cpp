// JPEG and PNG pictures: decoding to RGB with the XMP packet, and the
// description of what the picture is.
//
// Both libraries report fatal errors through a callback that must not return:
// it jumps back to the setjmp in the decoding function, which destroys the
// library's state, frees the picture and shows one message. Only trivially
// destructible locals and objects reached through pointers that do not change
// after setjmp live across the jump.
#include "sources/photo_read.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>  // before jerror.h
#include <png.h>
#include <zlib.h>
// clang-format off
#include <jerror.h>
// clang-format on

#include "platform/report.h"

namespace {

bool within_limit(long long width, long long height) {
  return width >= 1 && width <= kMaxPhotoWidth && height >= 1 && height <= kMaxPhotoHeight;
}

void report_out_of_memory(const char* name) {
  error_box("Out of memory reading picture %s", name);
}

// The picture buffer grows with the rows decoded. A file large enough to hold
// the whole picture (at up to kPlausibleRatio : 1 compression) gets it reserved
// at once; otherwise a first slice of at most kFirstReservation bytes comes
// first, then the whole picture, so that a header claiming far more than the
// file holds costs no more than what the file delivers before it ends.
constexpr size_t kFirstReservation = size_t{16} << 20;
constexpr int64_t kPlausibleRatio = 100;

// Bytes from the file's position to its end; -1 when it cannot seek (a pipe).
int64_t bytes_left(FILE* file) {
  const long at = std::ftell(file);
  if (at < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  if (std::fseek(file, at, SEEK_SET) != 0) return -1;
  return end < at ? -1 : end - at;
}

// Grows pixels to bytes of the total; false when memory ran out.
bool grow_pixels(std::vector<uint8_t>* pixels, size_t bytes, size_t total, int64_t file_bytes) {
  try {
    if (bytes > pixels->capacity()) {
      const bool plausible = file_bytes >= 0 && size_t(file_bytes) >= total / kPlausibleRatio;
      pixels->reserve(pixels->capacity() == 0 && !plausible
                          ? std::min(total, std::max(bytes, kFirstReservation))
                          : total);
    }
    pixels->resize(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// JPEG
// ---------------------------------------------------------------------------

constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // and its terminating zero
constexpr size_t kXmpSignatureSize = sizeof(kXmpSignature);
constexpr int kJpegRowsPerRead = 16;  // the most rows libjpeg hands out at once

struct JpegError {
  jpeg_error_mgr manager;  // first, so the library's pointer is ours too
  std::jmp_buf jump;
  bool ended_early;
};

[[noreturn]] void jpeg_fatal(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Warnings are not shown (cameras write many harmless oddities), except that
// picture data ending early, at the end of the file or at a marker, is
// remembered and the picture refused: libjpeg would make up the rest, and a
// header claiming a huge picture over a few bytes would cost the whole decode.
void jpeg_warning(j_common_ptr cinfo, int level) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  const int code = error->manager.msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) error->ended_early = true;
}

// Adobe CMYK JPEGs store inverted ink (255 = none); others store plain ink.
void cmyk_to_rgb(const uint8_t* cmyk, int64_t count, bool inverted, uint8_t* rgb) {
  for (int64_t i = 0; i < count; ++i) {
    unsigned c = cmyk[4 * i], m = cmyk[4 * i + 1], y = cmyk[4 * i + 2], k = cmyk[4 * i + 3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    rgb[3 * i] = static_cast<uint8_t>((c * k + 127) / 255);
    rgb[3 * i + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    rgb[3 * i + 2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

// The picture is decoded into photo (a fresh one owned by the caller) and
// handed out by the caller only on success.
int read_jpeg(FILE* file, const char* name, Photo* photo, std::vector<uint8_t>* cmyk_rows) {
  const int64_t file_bytes = bytes_left(file);
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fatal;
  error.manager.emit_message = jpeg_warning;
  error.ended_early = false;
  if (setjmp(error.jump)) {
    char text[JMSG_LENGTH_MAX];
    error.manager.format_message(reinterpret_cast<j_common_ptr>(&cinfo), text);
    const int code = error.manager.msg_code;
    jpeg_destroy_decompress(&cinfo);
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) {
      error_box("JPEG picture %s needs more than %ld MB to decode: not supported", name,
                kMaxJpegWorkMemory >> 20);
    } else {
      error_box("JPEG error in %s: %s", name, text);
    }
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxJpegWorkMemory;
  jpeg_stdio_src(&cinfo, file);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);

  const long long file_width = cinfo.image_width, file_height = cinfo.image_height;
  bool cmyk = false;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      cinfo.out_color_space = JCS_RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      cinfo.out_color_space = JCS_CMYK;  // libjpeg converts YCCK to CMYK, not to RGB
      cmyk = true;
      break;
    default:
      error_box("JPEG picture %s has %d colour components of an unknown kind: not supported", name,
                cinfo.num_components);
      jpeg_destroy_decompress(&cinfo);
      return 0;
  }
  // The smallest reduction that brings the picture within the limit.
  int denominator = 1;
  while (denominator < 8 && !within_limit((file_width + denominator - 1) / denominator,
                                          (file_height + denominator - 1) / denominator))
    denominator *= 2;
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(denominator);
  jpeg_calc_output_dimensions(&cinfo);
  const uint32_t w = cinfo.output_width, h = cinfo.output_height;
  if (!within_limit(w, h)) {
    error_box("JPEG picture %s is %lld x %lld: even at 1/8 scale beyond %d x %d", name, file_width,
              file_height, kMaxPhotoWidth, kMaxPhotoHeight);
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > kXmpSignatureSize &&
        std::memcmp(m->data, kXmpSignature, kXmpSignatureSize) == 0) {
      photo->xmp.assign(reinterpret_cast<const char*>(m->data) + kXmpSignatureSize,
                        m->data_length - kXmpSignatureSize);
      break;
    }
  }

  jpeg_start_decompress(&cinfo);
  const int components = cmyk ? 4 : 3;
  if (cinfo.output_width != w || cinfo.output_height != h ||
      cinfo.output_components != components) {
    error_box("JPEG picture %s does not decode to %u x %u pixels of %d components", name, w, h,
              components);
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  const size_t row_bytes = size_t{w} * 3;
  try {
    if (cmyk) cmyk_rows->resize(size_t{w} * 4 * kJpegRowsPerRead);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&cinfo);
    report_out_of_memory(name);
    return 0;
  }
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < h && !error.ended_early) {
    const uint32_t at = cinfo.output_scanline;
    const uint32_t count = std::min<uint32_t>(h - at, kJpegRowsPerRead);
    if (!grow_pixels(&photo->pixels, row_bytes * (at + count), row_bytes * h, file_bytes)) {
      jpeg_destroy_decompress(&cinfo);
      report_out_of_memory(name);
      return 0;
    }
    JSAMPROW rows[kJpegRowsPerRead];
    for (uint32_t i = 0; i < count; ++i)
      rows[i] = cmyk ? cmyk_rows->data() + size_t{w} * 4 * i
                     : photo->pixels.data() + row_bytes * (at + i);
    const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, count);
    if (cmyk)
      cmyk_to_rgb(cmyk_rows->data(), int64_t{w} * got, inverted,
                  photo->pixels.data() + row_bytes * at);
  }
  const bool ended_early = error.ended_early;
  if (!ended_early) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (ended_early) {
    error_box("JPEG stream in %s ends early", name);
    return 0;
  }
  photo->width = static_cast<int32_t>(w);
  photo->height = static_cast<int32_t>(h);
  photo->file_width = static_cast<int32_t>(file_width);
  photo->file_height = static_cast<int32_t>(file_height);
  photo->scale_denominator = denominator;
  if (denominator > 1) {
    std::fprintf(stderr,
                 "JPEG picture %s is %lld x %lld, beyond %d x %d: decoded at 1/%d scale, %u x %u\n",
                 name, file_width, file_height, kMaxPhotoWidth, kMaxPhotoHeight, denominator, w, h);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

struct PngError {
  char text[200];
};

[[noreturn]] void png_fatal(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(error->text, sizeof error->text, "%s", message);
  png_longjmp(png, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

// Alpha over black: what lies behind a transparent pixel is the dark outside.
void composite_on_black(const uint8_t* rgba, int64_t count, uint8_t* rgb) {
  for (int64_t i = 0; i < count; ++i) {
    const unsigned a = rgba[4 * i + 3];
    rgb[3 * i] = static_cast<uint8_t>((rgba[4 * i] * a + 127) / 255);
    rgb[3 * i + 1] = static_cast<uint8_t>((rgba[4 * i + 1] * a + 127) / 255);
    rgb[3 * i + 2] = static_cast<uint8_t>((rgba[4 * i + 2] * a + 127) / 255);
  }
}

// The XMP packet of a PNG, found by walking the chunk headers from the file's
// position (just after the signature) and reading only an iTXt chunk with
// the XMP keyword, of at most kMaxXmpPacket bytes, inflated (if compressed)
// to at most kMaxXmpPacket bytes. libpng itself is told to skip every
// ancillary chunk but tRNS: it would allocate whatever length a text or
// profile chunk claims. The file is left where it was; a file that cannot
// seek (a pipe) gives no packet.
std::string png_find_xmp(FILE* file) {
  constexpr char kKeyword[] = "XML:com.adobe.xmp";  // with its terminating zero
  const long start = std::ftell(file);
  if (start < 0) return {};
  std::string xmp;
  std::vector<uint8_t> chunk;
  for (;;) {
    uint8_t header[8];
    if (std::fread(header, 1, 8, file) != 8) break;
    const uint32_t length = uint32_t{header[0]} << 24 | uint32_t{header[1]} << 16 |
                            uint32_t{header[2]} << 8 | header[3];
    if (length > 0x7FFFFFFFu || std::memcmp(header + 4, "IEND", 4) == 0) break;
    const bool wanted = std::memcmp(header + 4, "iTXt", 4) == 0 && length >= sizeof kKeyword + 4 &&
                        length <= kMaxXmpPacket + 1024;
    if (!wanted) {
      if (std::fseek(file, long{length} + 4, SEEK_CUR) != 0) break;
      continue;
    }
    chunk.resize(length);
    if (std::fread(chunk.data(), 1, length, file) != length) break;
    if (std::fseek(file, 4, SEEK_CUR) != 0) break;  // the CRC
    if (std::memcmp(chunk.data(), kKeyword, sizeof kKeyword) != 0) continue;
    // Keyword, compression flag and method, language tag, translated keyword, text.
    size_t at = sizeof kKeyword;
    const uint8_t compressed = chunk[at], method = chunk[at + 1];
    at += 2;
    for (int field = 0; field < 2; ++field) {
      while (at < chunk.size() && chunk[at] != 0) ++at;
      ++at;
    }
    if (at > chunk.size()) continue;
    if (!compressed) {
      xmp.assign(reinterpret_cast<const char*>(chunk.data()) + at, chunk.size() - at);
      break;
    }
    if (compressed != 1 || method != 0) continue;
    std::string text(kMaxXmpPacket, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK) break;
    z.next_in = chunk.data() + at;
    z.avail_in = static_cast<uInt>(chunk.size() - at);
    z.next_out = reinterpret_cast<Bytef*>(text.data());
    z.avail_out = static_cast<uInt>(text.size());
    const int result = inflate(&z, Z_FINISH);
    const size_t produced = text.size() - z.avail_out;
    inflateEnd(&z);
    if (result == Z_STREAM_END) {  // else damaged or beyond the bound: no packet
      text.resize(produced);
      xmp.swap(text);
    }
    break;
  }
  std::fseek(file, start, SEEK_SET);
  return xmp;
}

// buffers: rows with alpha (RGBA) before compositing, and the row pointers of
// an interlaced picture; owned by the caller so a jump frees nothing of ours.
struct PngBuffers {
  std::vector<uint8_t> rgba;
  std::vector<png_bytep> rows;
};

int read_png(FILE* file, const char* name, Photo* photo, PngBuffers* buffers) {
  const int64_t file_bytes = bytes_left(file);
  uint8_t signature[8];
  if (std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    error_box("PNG picture %s is not a PNG file", name);
    return 0;
  }
  photo->xmp = png_find_xmp(file);
  PngError error{};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, png_fatal, png_warning_ignored);
  if (!png) {
    report_out_of_memory(name);
    return 0;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    report_out_of_memory(name);
    return 0;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    error_box("PNG error in %s: %s", name, error.text);
    return 0;
  }
  png_init_io(png, file);
  png_set_sig_bytes(png, 8);
  // The size guard below is ours (it names the limit); libpng's own stops
  // only what cannot be a PNG at all. Every ancillary chunk but tRNS is
  // skipped unread (see png_find_xmp).
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (!within_limit(width, height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    error_box("PNG picture %s is %u x %u: larger than %d x %d is not supported", name, width,
              height, kMaxPhotoWidth, kMaxPhotoHeight);
    return 0;
  }

  // Every kind to 8-bit RGB, with alpha kept for compositing.
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  const size_t row_bytes = size_t{width} * 3;
  if ((channels != 3 && channels != 4) || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != size_t{width} * channels) {
    png_destroy_read_struct(&png, &info, nullptr);
    error_box("PNG picture %s does not convert to RGB", name);
    return 0;
  }
  const bool alpha = channels == 4;
  try {
    if (passes > 1) {
      // Every pass revisits every row: the whole picture is needed at once.
      (alpha ? buffers->rgba : photo->pixels).resize(size_t{width} * channels * height);
      buffers->rows.resize(height);
    } else if (alpha) {
      buffers->rgba.resize(size_t{width} * 4);
    }
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&png, &info, nullptr);
    report_out_of_memory(name);
    return 0;
  }
  if (passes > 1) {
    uint8_t* base = alpha ? buffers->rgba.data() : photo->pixels.data();
    for (png_uint_32 y = 0; y < height; ++y) buffers->rows[y] = base + size_t{width} * channels * y;
    png_read_image(png, buffers->rows.data());
    if (alpha) {
      if (!grow_pixels(&photo->pixels, row_bytes * height, row_bytes * height, file_bytes)) {
        png_destroy_read_struct(&png, &info, nullptr);
        report_out_of_memory(name);
        return 0;
      }
      composite_on_black(buffers->rgba.data(), int64_t{width} * height, photo->pixels.data());
    }
  } else {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (!grow_pixels(&photo->pixels, row_bytes * (y + 1), row_bytes * height, file_bytes)) {
        png_destroy_read_struct(&png, &info, nullptr);
        report_out_of_memory(name);
        return 0;
      }
      uint8_t* row = photo->pixels.data() + row_bytes * y;
      png_read_row(png, alpha ? buffers->rgba.data() : row, nullptr);
      if (alpha) composite_on_black(buffers->rgba.data(), width, row);
    }
  }
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  photo->width = photo->file_width = static_cast<int32_t>(width);
  photo->height = photo->file_height = static_cast<int32_t>(height);
  photo->scale_denominator = 1;
  return 1;
}

bool ends_with_extension(const char* path, const char* extension) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  const char* dot = std::strrchr(base, '.');
  if (!dot) return false;
  const char* e = dot + 1;
  size_t i = 0;
  for (; e[i] && extension[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(e[i])) != extension[i]) return false;
  return e[i] == '\0' && extension[i] == '\0';
}

}  // namespace

PhotoKind photo_kind_of(const char* path) {
  if (ends_with_extension(path, "jpg") || ends_with_extension(path, "jpeg")) return PhotoKind::jpeg;
  if (ends_with_extension(path, "png")) return PhotoKind::png;
  return PhotoKind::none;
}

int photo_read_file(FILE* file, const char* name, PhotoKind kind, Photo* photo) {
  Photo fresh;
  int ok = 0;
  try {
    if (kind == PhotoKind::jpeg) {
      std::vector<uint8_t> cmyk_rows;
      ok = read_jpeg(file, name, &fresh, &cmyk_rows);
    } else if (kind == PhotoKind::png) {
      PngBuffers buffers;
      ok = read_png(file, name, &fresh, &buffers);
    } else {
      error_box("%s is not a JPEG or PNG picture (.jpg, .jpeg or .png)", name);
    }
  } catch (const std::bad_alloc&) {  // the XMP copy or a row within a failing reservation
    report_out_of_memory(name);
    ok = 0;
  }
  if (ok) *photo = std::move(fresh);
  return ok;
}

int photo_read(const char* path, Photo* photo) {
  const PhotoKind kind = photo_kind_of(path);
  if (kind == PhotoKind::none) {
    error_box("%s is not a JPEG or PNG picture (.jpg, .jpeg or .png)", path);
    return 0;
  }
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) {
    error_box("photo_read: can't open %s\n", path);
    return 0;
  }
  return photo_read_file(file.get(), path, kind, photo);
}

// ---------------------------------------------------------------------------
// Description
// ---------------------------------------------------------------------------

namespace {

// Degrees into [-180, 180).
double wrap_degrees(double a) {
  a = std::fmod(a + 180.0, 360.0);
  if (a < 0) a += 360.0;
  return a - 180.0;
}

// The crop of the metadata in the decoded picture's pixels; false (with the
// reason in why) when it does not fit the picture.
bool metadata_crop(const XmpPhotoSphere& x, const Photo& photo, PhotoDescription* d,
                   const char** why) {
  if (!x.full_width.present && !x.full_height.present) return true;  // the whole panorama
  if (!x.full_width.present || !x.full_height.present || x.full_width.value < 1 ||
      x.full_height.value < 1) {
    *why = "the full panorama size is incomplete";
    return false;
  }
  const auto scale = [](const XmpValue<int64_t>& crop, int32_t actual) {
    return crop.present && crop.value > 0 ? double(actual) / double(crop.value) : 1.0;
  };
  const double sx = scale(x.crop_width, photo.width), sy = scale(x.crop_height, photo.height);
  long long full_w = std::llround(double(x.full_width.value) * sx);
  long long full_h = std::llround(double(x.full_height.value) * sy);
  const long long left = x.crop_left.present ? std::llround(double(x.crop_left.value) * sx) : 0;
  const long long top = x.crop_top.present ? std::llround(double(x.crop_top.value) * sy) : 0;
  // Scaling rounds each value on its own: a pixel or two of overhang is rounding.
  if (left + photo.width > full_w && left + photo.width - full_w <= 2) full_w = left + photo.width;
  if (top + photo.height > full_h && top + photo.height - full_h <= 2) full_h = top + photo.height;
  if (left < 0 || top < 0 || left + photo.width > full_w || top + photo.height > full_h) {
    *why = "the picture does not lie within the full panorama";
    return false;
  }
  if (full_w > 8 * int64_t{kMaxPhotoWidth} || full_h > 8 * int64_t{kMaxPhotoHeight}) {
    *why = "the full panorama is too large";
    return false;
  }
  if (full_w != photo.width || full_h != photo.height) {
    d->full_width = static_cast<int32_t>(full_w);
    d->full_height = static_cast<int32_t>(full_h);
    d->crop_left = static_cast<int32_t>(left);
    d->crop_top = static_cast<int32_t>(top);
  }
  return true;
}

}  // namespace

PhotoDescription describe_photo(const char* name, const Photo& photo) {
  PhotoDescription d;
  const XmpPhotoSphere x = xmp_scan(photo.xmp.data(), photo.xmp.size());
  if (x.projection_present && !x.equirectangular())
    return d;  // another projection: not ours to guess
  if (x.equirectangular()) {
    const char* why = "";
    if (metadata_crop(x, photo, &d, &why)) {
      d.equirectangular = d.from_metadata = true;
    } else {
      d.full_width = d.full_height = d.crop_left = d.crop_top = 0;
      std::fprintf(stderr, "%s: photo-sphere metadata set aside: %s\n", name, why);
    }
  }
  if (!d.equirectangular && int64_t{photo.width} == 2 * int64_t{photo.height} && photo.width > 0)
    d.equirectangular = true;
  if (!d.equirectangular) return d;

  if (x.initial_heading.present || x.initial_pitch.present || x.initial_hfov.present) {
    d.has_start_view = true;
    const double heading = x.initial_heading.present ? x.initial_heading.value : 0.0;
    const double pose = x.pose_heading.present ? x.pose_heading.value : 0.0;
    // Each wrapped first: the difference of two huge values would overflow.
    d.pan = x.initial_heading.present
                ? static_cast<float>(wrap_degrees(wrap_degrees(heading) - wrap_degrees(pose)))
                : 0.0f;
    if (d.pan >= 180.0f) d.pan -= 360.0f;  // just below 180 may round up to it as a float
    d.tilt = x.initial_pitch.present
                 ? static_cast<float>(-std::clamp(x.initial_pitch.value, -90.0, 90.0))
                 : 0.0f;
    const float hfov = x.initial_hfov.present
                           ? static_cast<float>(std::clamp(x.initial_hfov.value, 0.0, 360.0))
                           : 0.0f;
    if (hfov > 0 && hfov < 180) d.hfov = hfov;  // a view narrower than a half turn
  }
  return d;
}

std::string photo_not_described_message(const char* name, int32_t width, int32_t height) {
  char text[256];
  std::snprintf(text, sizeof text,
                "%s (%d x %d) is not described as a panorama: no photo-sphere metadata, not 2:1.\n"
                "Describe it with zrxpack --fisheye, --cylinder or --equirectangular",
                name, width, height);
  return text;
}
