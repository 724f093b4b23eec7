/*
 * Writes an RGB buffer as PNG, JPEG or binary PPM, chosen by the path's extension. image_format_of
 * is the shared extension check; callers can also use it before doing any work, to refuse a bad
 * name early. write_rgb_image opens the file, passes it to write_png, compress_jpeg or the inline
 * PPM writer, then closes it and reports one message if anything failed.
 */
#include "tools/zrxrender/image_write.h"

#include <png.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "platform/report.h"
#include "tools/zrxpack/pack.h"

namespace {

bool ends_with(const char* path, const char* suffix) {
  size_t n = std::strlen(path), k = std::strlen(suffix);
  // n > k requires text before the suffix, so a bare ".png" matches nothing. The comparison
  // ignores case, so .PNG counts.
  return n > k && strcasecmp(path + n - k, suffix) == 0;
}

int write_png(FILE* file, const char* path, int width, int height,
              const std::vector<uint8_t>& rgb) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    error_box("zrxrender: out of memory writing %s", path);
    return 0;
  }
  // libpng reports errors by longjmp to this point; any failure later in this function frees both
  // structures here and returns 0.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error_box("zrxrender: PNG error writing %s", path);
    return 0;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < height; ++r) {
    // Each row is width*3 bytes, starting from the top. The const_cast only fits libpng's
    // non-const row type; the rows are only read.
    png_write_row(png, const_cast<png_bytep>(&rgb[size_t(r) * width * 3]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 1;
}

}  // namespace

ImageFormat image_format_of(const char* path) {
  if (ends_with(path, ".png")) return ImageFormat::PNG;
  if (ends_with(path, ".ppm")) return ImageFormat::PPM;
  if (ends_with(path, ".jpg") || ends_with(path, ".jpeg")) return ImageFormat::JPEG;
  return ImageFormat::NONE;
}

int write_rgb_image(const char* path, int width, int height, const std::vector<uint8_t>& rgb,
                    int quality) {
  const ImageFormat format = image_format_of(path);
  if (format == ImageFormat::NONE) {
    error_box("zrxrender: %s must end in .png, .ppm, .jpg or .jpeg", path);
    return 0;
  }
  FILE* file = std::fopen(path, "wb");
  if (!file) {
    error_box("zrxrender: can't write %s", path);
    return 0;
  }
  int ok;
  if (format == ImageFormat::PNG) {
    ok = write_png(file, path, width, height, rgb);
  } else if (format == ImageFormat::JPEG) {
    ok = compress_jpeg(file, path, width, height, rgb.data(), quality, "zrxrender") ? 1 : 0;
  } else {
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    // ok is true only if every pixel byte was written.
    ok = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
  }
  // A failing fclose, where buffered data could not be written, also counts as a failure.
  if (std::fclose(file) != 0) ok = 0;
  if (!ok) error_box("zrxrender: error writing %s", path);
  return ok;
}
