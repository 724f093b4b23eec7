// xwdtopng IN.xwd OUT.png: turns an X screen dump (xwd -root) of a true-colour
// screen into a PNG, so that the headless tour's screenshots need nothing
// beyond the X tools the set-up installs.
//
// An xwd file: a header of 25 big-endian 32-bit fields (its size in the first
// field includes the window name behind them), then ncolors colour entries of
// 12 bytes, then height rows of bytes_per_line bytes in Z format.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Scales the bits of a masked field to 0..255.
uint8_t channel(uint32_t pixel, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const uint32_t max = mask >> shift;
  return uint8_t(((pixel & mask) >> shift) * 255u / max);
}

int fail(const char* what) {
  std::fprintf(stderr, "xwdtopng: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: xwdtopng IN.xwd OUT.png");
  FILE* in = std::fopen(argv[1], "rb");
  if (!in) return fail("cannot open the input");
  std::vector<uint8_t> data;
  uint8_t chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
    data.insert(data.end(), chunk, chunk + n);
  std::fclose(in);

  if (data.size() < 100) return fail("not an xwd file");
  uint32_t h[25];
  for (int i = 0; i < 25; ++i) h[i] = be32(&data[size_t(i) * 4]);
  const uint32_t header_size = h[0], version = h[1], format = h[2], width = h[4], height = h[5];
  const uint32_t byte_order = h[7], bits_per_pixel = h[11], bytes_per_line = h[12];
  const uint32_t red_mask = h[14], green_mask = h[15], blue_mask = h[16], ncolors = h[19];
  if (version != 7 || format != 2) return fail("only version 7 Z-format dumps are read");
  if (bits_per_pixel != 16 && bits_per_pixel != 24 && bits_per_pixel != 32)
    return fail("unsupported pixel size");
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return fail("bad picture size");
  const uint64_t bytes_per_pixel = bits_per_pixel / 8;
  const uint64_t offset = uint64_t(header_size) + uint64_t(ncolors) * 12;
  if (bytes_per_line < width * bytes_per_pixel ||
      offset + uint64_t(bytes_per_line) * height > data.size())
    return fail("truncated xwd file");

  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = data.data() + offset + size_t(y) * bytes_per_line;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + x * bytes_per_pixel;
      uint32_t v = 0;
      for (uint64_t b = 0; b < bytes_per_pixel; ++b) {
        const uint32_t byte = byte_order == 0 ? p[bytes_per_pixel - 1 - b] : p[b];  // 0: LSB first
        v = v << 8 | byte;
      }
      uint8_t* out = &rgb[(size_t(y) * width + x) * 3];
      out[0] = channel(v, red_mask);
      out[1] = channel(v, green_mask);
      out[2] = channel(v, blue_mask);
    }
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, argv[2], 0, rgb.data(), int(width * 3), nullptr))
    return fail("cannot write the PNG");
  return 0;
}
