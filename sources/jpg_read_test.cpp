/*
 * Tests the ZRJ reader on files built in memory: a keyword header, then a JPEG stream encoded from
 * a synthetic gradient. The tests cover the decoded pixels and header fields, refusal of wrong
 * sizes and grey streams, library errors, truncated streams, and plain grey pictures through
 * jpeg_decode_file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/report.h"
#include "sources/sources.h"
#include "sources/test_files.h"

namespace {

// Red rises with x and green with y, from 0 to 255; for w=64, x=63 gives 63*255/63=255. Both w and
// h must be at least 2, or the division by w-1 or h-1 divides by zero.
std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      p[2] = 128;
    }
  }
  return rgb;
}

// The stream starts right after the dimension line's newline, where jpg_read_file expects it; only
// the magic's first six characters are compared.
std::vector<uint8_t> zrj(const std::vector<std::string>& keywords, const std::string& dims,
                         const std::vector<uint8_t>& stream) {
  auto bytes = bytes_of(header_text("ZRJPEG with any text", keywords, dims));
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

int read_zrj(const std::vector<uint8_t>& bytes, PanoramaInfo* info, std::vector<uint8_t>* pixels) {
  FilePtr file = memory_file(bytes);
  return jpg_read_file(file.get(), "test.zrj", info, pixels);
}

TEST(JpgRead, DecodesTheStreamBehindTheHeader) {
  auto rgb = gradient(64, 32);
  auto stream = jpeg_stream(rgb, 64, 32, 3, 100);
  PanoramaInfo info;
  std::vector<uint8_t> pixels;
  ASSERT_EQ(read_zrj(zrj({"# lensangle 0.9", "# vorigin 16"}, "64 32", stream), &info, &pixels), 1);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 32);
  EXPECT_EQ(info.lensangle, 0.9f);
  EXPECT_EQ(info.vorigin, 16.0f);
  ASSERT_EQ(pixels.size(), rgb.size());
  int worst = 0;
  for (size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(pixels[i] - rgb[i]));
  EXPECT_LE(worst, 8);  // quality 100: close to the original
}

TEST(JpgRead, StreamOfAnotherSizeOrGreyIsRefused) {
  ReportCapture capture;
  auto stream = jpeg_stream(gradient(64, 32), 64, 32);
  PanoramaInfo info;
  std::vector<uint8_t> pixels;
  // A header height of 33 against the 64x32 stream fails the exact-size check.
  EXPECT_EQ(read_zrj(zrj({}, "64 33", stream), &info, &pixels), 0);
  EXPECT_EQ(capture.last(),
            "JPEG stream in test.zrj is 64 x 32 with 3 components, header says 64 x 33 in colour");
  std::vector<uint8_t> grey(64 * 32, 100);
  // The one-component stream fails the exact check, which demands three components, so nothing is
  // swapped into pixels.
  EXPECT_EQ(read_zrj(zrj({}, "64 32", jpeg_stream(grey, 64, 32, 1)), &info, &pixels), 0);
  EXPECT_TRUE(pixels.empty());
}

TEST(JpgRead, LibraryErrorsBecomeAFailureWithItsMessage) {
  ReportCapture capture;
  PanoramaInfo info;
  std::vector<uint8_t> pixels;
  EXPECT_EQ(read_zrj(zrj({}, "64 32", bytes_of("this is not a jpeg stream")), &info, &pixels), 0);
  // rfind with position 0 tests for a prefix, since the library's message text follows.
  EXPECT_EQ(capture.last().rfind("JPEG error in test.zrj: Not a JPEG file", 0), 0u)
      << capture.last();
}

TEST(JpgRead, TruncatedStreamIsRefused) {
  ReportCapture capture;
  auto stream = jpeg_stream(gradient(256, 128), 256, 128);
  // Cutting the scan data makes the library warn of an early end, which the reader turns into a
  // refusal.
  stream.resize(stream.size() - 200);  // inside the scan data
  PanoramaInfo info;
  std::vector<uint8_t> pixels;
  EXPECT_EQ(read_zrj(zrj({}, "256 128", stream), &info, &pixels), 0);
  EXPECT_EQ(capture.last(), "JPEG stream in test.zrj ends early");
}

TEST(JpegDecode, PlainPictureColourOrGrey) {
  std::vector<uint8_t> grey(16 * 8, 200);
  auto bytes = jpeg_stream(grey, 16, 8, 1);
  FilePtr file = memory_file(bytes);
  int32_t w = 0, h = 0;
  std::vector<uint8_t> pixels;
  ASSERT_EQ(jpeg_decode_file(file.get(), "grey.jpg", &h, &w, &pixels), 1);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  ASSERT_EQ(pixels.size(), 16u * 8 * 3);
  EXPECT_NEAR(pixels[0], 200, 2);
  // Grey is expanded to RGB, so the channels of a pixel are equal.
  EXPECT_EQ(pixels[0], pixels[1]);
}

}  // namespace
