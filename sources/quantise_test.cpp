#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "sources/sources.h"

namespace {

struct Palette {
  std::array<uint8_t, 768> planes;
  Palette() { planes.fill(0x5A); }  // a sentinel the quantiser must leave outside 10..245
  uint8_t* red() { return planes.data(); }
  uint8_t* green() { return planes.data() + 256; }
  uint8_t* blue() { return planes.data() + 512; }
  std::array<int, 3> entry(int i) const { return {planes[i], planes[256 + i], planes[512 + i]}; }
};

using Rgb = std::array<uint8_t, 3>;

Palette quantise(const std::vector<Rgb>& pixels) {
  Palette palette;
  quant_begin();
  for (const Rgb& p : pixels) quant_add_pixel(p[0], p[1], p[2]);
  quant_build_palette(10, 10, palette.red(), palette.green(), palette.blue());
  quant_end();
  return palette;
}

void expect_reserved_untouched(const Palette& palette) {
  for (int i : {0, 9, 246, 255}) {
    EXPECT_EQ(palette.entry(i), (std::array<int, 3>{0x5A, 0x5A, 0x5A})) << "entry " << i;
  }
}

TEST(Quantiser, OneColourStopsAfterTheFirstFailedCut) {
  Palette palette = quantise(std::vector<Rgb>(50, Rgb{200, 100, 50}));
  EXPECT_EQ(palette.entry(10), (std::array<int, 3>{200, 100, 50}));
  for (int i = 11; i <= 245; ++i) ASSERT_EQ(palette.entry(i), (std::array<int, 3>{0, 0, 0})) << i;
  expect_reserved_untouched(palette);
  EXPECT_EQ(quant_map_pixel(200, 100, 50), 10);
  EXPECT_EQ(quant_map_pixel(0, 255, 0), 10);  // one box covers the whole cube
}

TEST(Quantiser, TwoColoursSplitOnRedAtTheFirstBestPlane) {
  std::vector<Rgb> pixels;
  for (int i = 0; i < 20; ++i) {
    pixels.push_back({0, 0, 0});
    pixels.push_back({255, 255, 255});
  }
  Palette palette = quantise(pixels);
  EXPECT_EQ(palette.entry(10), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(palette.entry(11), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(palette.entry(12), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(quant_map_pixel(0, 0, 0), 10);
  EXPECT_EQ(quant_map_pixel(255, 255, 255), 11);
  // Equal scores on every axis and plane: red wins, and its first plane (cell 0
  // below, cells 1..31 above) is the cut. Green and blue do not matter.
  EXPECT_EQ(quant_map_pixel(7, 255, 255), 10);
  EXPECT_EQ(quant_map_pixel(8, 0, 0), 11);
  expect_reserved_untouched(palette);
}

TEST(Quantiser, ColoursInsideOneCellShareTheirMean) {
  std::vector<Rgb> pixels;
  for (int i = 0; i < 10; ++i) {
    pixels.push_back({8, 8, 8});
    pixels.push_back({15, 15, 15});
  }
  Palette palette = quantise(pixels);
  EXPECT_EQ(palette.entry(10), (std::array<int, 3>{11, 11, 11}));
  EXPECT_EQ(quant_map_pixel(8, 8, 8), 10);
  EXPECT_EQ(quant_map_pixel(15, 15, 15), 10);
}

// Every box's entry is the truncated mean of exactly the pixels that map to it,
// and all entries lie in 10..245: checked against sums kept independently.
TEST(Quantiser, EntriesAreTheMeansOfTheirPixels) {
  std::mt19937 random(12345);
  std::vector<Rgb> pixels(20000);
  for (Rgb& p : pixels) {
    // Clustered colours, so some boxes hold many pixels and some few.
    int cluster = static_cast<int>(random() % 7);
    for (int c = 0; c < 3; ++c) {
      p[c] = static_cast<uint8_t>((cluster * 37 * (c + 1)) % 200 + random() % 56);
    }
  }
  Palette palette = quantise(pixels);
  std::array<std::array<long long, 4>, 256> sums{};
  for (const Rgb& p : pixels) {
    int e = quant_map_pixel(p[0], p[1], p[2]);
    ASSERT_GE(e, 10);
    ASSERT_LE(e, 245);
    for (int c = 0; c < 3; ++c) sums[e][c] += p[c];
    sums[e][3] += 1;
  }
  int used = 0;
  for (int e = 10; e <= 245; ++e) {
    if (sums[e][3] == 0) continue;
    ++used;
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(palette.planes[c * 256 + e], sums[e][c] / sums[e][3]) << "entry " << e;
    }
  }
  EXPECT_GT(used, 200);  // a varied picture uses most of the 236 entries
  expect_reserved_untouched(palette);

  // A second run in the same process gives the same palette and mapping.
  std::vector<uint8_t> first(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i)
    first[i] = quant_map_pixel(pixels[i][0], pixels[i][1], pixels[i][2]);
  Palette again = quantise(pixels);
  EXPECT_EQ(again.planes, palette.planes);
  std::vector<uint8_t> batch(pixels.size());
  quant_map_pixels(pixels[0].data(), static_cast<int64_t>(pixels.size()), 3, batch.data());
  EXPECT_EQ(batch, first);
  // Four bytes a pixel, and a count that leaves a tail after the groups of four.
  std::vector<uint8_t> rgba;
  for (const Rgb& p : pixels) rgba.insert(rgba.end(), {p[0], p[1], p[2], 0x77});
  std::vector<uint8_t> wide(pixels.size() - 3);
  quant_map_pixels(rgba.data(), static_cast<int64_t>(wide.size()), 4, wide.data());
  EXPECT_TRUE(std::equal(wide.begin(), wide.end(), first.begin()));
  quant_map_pixels(pixels[0].data(), static_cast<int64_t>(wide.size()), 3, wide.data());
  EXPECT_TRUE(std::equal(wide.begin(), wide.end(), first.begin()));
}

TEST(Quantiser, LargestPictureSumsDoNotOverflow) {
  Palette palette;
  quant_begin();
  for (int i = 0; i < 4096 * 4096; ++i) quant_add_pixel(255, 255, 255);
  quant_build_palette(10, 10, palette.red(), palette.green(), palette.blue());
  EXPECT_EQ(palette.entry(10), (std::array<int, 3>{255, 255, 255}));
}

// Beyond 4096 x 4096 pixels the palette comes from evenly spread pixels, so
// the sums cannot overflow and every part of the picture has its say: the
// exact view's pictures up to 16384 x 8192 at 8 bits. Here 4096 x 4200
// pixels, all white but for a last band of blue rows.
TEST(Quantiser, PicturesBeyondTheSumsAreSampled) {
  const int64_t count = int64_t{4096} * 4200;
  std::vector<uint8_t> rgb(static_cast<size_t>(count) * 3, 255);
  const int64_t band = int64_t{4096} * 64;
  for (int64_t i = count - band; i < count; ++i) rgb[3 * i] = 0, rgb[3 * i + 1] = 0;
  std::array<uint8_t, 768> palette{};
  std::vector<uint8_t> out(static_cast<size_t>(count));
  ASSERT_EQ(convert_to_indices(rgb.data(), count, 3, palette.data(), out.data()), 1);
  const uint8_t white = out[0], blue = out[count - 1];
  EXPECT_EQ((std::array<int, 3>{palette[white], palette[256 + white], palette[512 + white]}),
            (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ((std::array<int, 3>{palette[blue], palette[256 + blue], palette[512 + blue]}),
            (std::array<int, 3>{0, 0, 255}));
}

TEST(Conversion, Rgb555AndPaletteWords) {
  EXPECT_EQ(rgb555(255, 128, 7), 0x7E00);
  std::array<uint8_t, 768> palette{};
  palette[3] = 255;
  palette[256 + 3] = 128;
  palette[512 + 3] = 7;
  const uint8_t indices[] = {3, 0};
  uint16_t words[2];
  convert_indices_to_555(indices, 2, palette.data(), words);
  EXPECT_EQ(words[0], 0x7E00);
  EXPECT_EQ(words[1], 0);
  const uint8_t rgba[] = {8, 16, 255, 99, 255, 255, 255, 0};
  convert_to_555(rgba, 2, 4, words);
  EXPECT_EQ(words[0], (1 << 10) | (2 << 5) | 31);
  EXPECT_EQ(words[1], 0x7FFF);
}

}  // namespace
