#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/report.h"
#include "sources/sources.h"
#include "sources/test_files.h"

namespace {

std::vector<uint8_t> ramp_palette() {
  std::vector<uint8_t> palette(768);
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 5 + i / 256);
  return palette;
}

struct ZrxResult {
  int ok;
  PanoramaInfo info;
  std::vector<uint8_t> palette = std::vector<uint8_t>(768);
  std::vector<uint8_t> pixels;
};

ZrxResult read_zrx_bytes(const std::vector<uint8_t>& bytes) {
  zrx_uncompressed = 0;  // the keyword is sticky for the process: start each case clean
  FilePtr file = memory_file(bytes);
  ZrxResult r;
  r.ok = zrx_read_file(file.get(), "test.zrx", &r.info, r.palette.data(), &r.pixels);
  zrx_uncompressed = 0;
  return r;
}

TEST(RleDecode, RunsContinueAcrossRowEnds) {
  std::vector<uint8_t> out(8, 0xEE);
  const uint8_t data[] = {5, 7, 3, 9};
  EXPECT_EQ(rle_decode(data, 4, out.data(), 8), 8);
  EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7, 7, 7, 9, 9, 9}));
}

TEST(RleDecode, ZeroRunsAreSkippedAndLongRunsAreCut) {
  std::vector<uint8_t> out(8, 0xEE);
  const uint8_t zero_first[] = {0, 1, 8, 2};
  EXPECT_EQ(rle_decode(zero_first, 4, out.data(), 8), 8);
  EXPECT_EQ(out, std::vector<uint8_t>(8, 2));

  // 255 + 255 pixels into 8: the runs are cut at the end, the total still counts them.
  std::vector<uint8_t> guarded(10, 0xEE);
  const uint8_t too_long[] = {255, 3, 255, 4};
  EXPECT_EQ(rle_decode(too_long, 4, guarded.data() + 1, 8), 510);
  EXPECT_EQ(guarded[0], 0xEE);
  EXPECT_EQ(guarded[9], 0xEE);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(guarded[i], 3);
}

TEST(RleDecode, OddCountsAndEmptyData) {
  std::vector<uint8_t> out(4, 0);
  const uint8_t odd[] = {2, 5, 9};  // the lone 9 is a run without its index
  EXPECT_EQ(rle_decode(odd, 3, out.data(), 4), 2);
  EXPECT_EQ(out, (std::vector<uint8_t>{5, 5, 0, 0}));
  EXPECT_EQ(rle_decode(odd, 0, out.data(), 4), 0);
  EXPECT_EQ(rle_decode(odd, -5, out.data(), 4), 0);
}

// The decoder against a plain reference on random runs, with pictures that the
// runs fill exactly, overfill (cut) and underfill, across its fast and careful paths.
TEST(RleDecode, MatchesAPlainReference) {
  std::mt19937 random(99);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> data(2 * (1 + random() % 400));
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<uint8_t>(i % 2 == 0 && random() % 4 ? random() % 9 : random());
    }
    int64_t total = 0;
    for (size_t i = 0; i < data.size(); i += 2) total += data[i];
    int64_t size = std::max<int64_t>(1, total + static_cast<int>(random() % 600) - 300);
    std::vector<uint8_t> want(size + 16, 0xEE), got(size + 16, 0xEE);
    int64_t at = 0;
    for (size_t i = 0; i < data.size(); i += 2) {
      for (int k = 0; k < data[i] && at < size; ++k) want[at++] = data[i + 1];
    }
    ASSERT_EQ(rle_decode(data.data(), static_cast<int64_t>(data.size()), got.data(), size), total);
    // Bytes past the decoded pixels may hold run overshoot; those within them must match, and
    // nothing past the buffer's end may be written.
    ASSERT_TRUE(std::equal(want.begin(), want.begin() + std::min(total, size), got.begin()));
    for (int64_t i = size; i < size + 16; ++i) ASSERT_EQ(got[i], 0xEE) << trial;
  }
}

TEST(ZrxRead, LongStreamsDecodeAcrossBlocks) {
  // 300 x 100 pixels as runs of 1, 2 and 255, several thousand pairs.
  std::vector<uint8_t> pixels, data;
  std::mt19937 random(5);
  while (pixels.size() < 30000) {
    int run = std::min<int>(30000 - static_cast<int>(pixels.size()),
                            random() % 10 == 0 ? 255 : 1 + random() % 2);
    uint8_t index = static_cast<uint8_t>(random());
    data.push_back(static_cast<uint8_t>(run));
    data.push_back(index);
    pixels.insert(pixels.end(), run, index);
  }
  auto r = read_zrx_bytes(
      zrx_file({}, "300 100", ramp_palette(), static_cast<int32_t>(data.size()), data));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.pixels, pixels);

  ReportCapture capture;
  data.push_back(1);  // one pixel too many at the very end
  data.push_back(7);
  r = read_zrx_bytes(
      zrx_file({}, "300 100", ramp_palette(), static_cast<int32_t>(data.size()), data));
  EXPECT_EQ(r.ok, 0);
  data.resize(data.size() / 4 * 2);  // far too few
  r = read_zrx_bytes(
      zrx_file({}, "300 100", ramp_palette(), static_cast<int32_t>(data.size()), data));
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(capture.messages().size(), 2u);
}

TEST(ZrxRead, CompressedPictureWithPaletteAndKeywords) {
  auto palette = ramp_palette();
  auto r = read_zrx_bytes(
      zrx_file({"# radius 3.5", "# link tag 1", "# 4 5"}, "4 2", palette, 4, {5, 7, 3, 9}));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.info.width, 4);
  EXPECT_EQ(r.info.height, 2);
  EXPECT_EQ(r.info.radius, 3.5f);
  EXPECT_EQ(panorama_link_count, 1);
  EXPECT_EQ(r.palette, palette);
  EXPECT_EQ(r.pixels, (std::vector<uint8_t>{7, 7, 7, 7, 7, 9, 9, 9}));
}

TEST(ZrxRead, UncompressedDataBecomesThePixels) {
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6};
  auto r = read_zrx_bytes(zrx_file({"# uncompressed"}, "3 2", ramp_palette(), 6, data));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.pixels, data);
}

TEST(ZrxRead, PaletteIsWrittenEvenWhenTheDataFails) {
  ReportCapture capture;
  auto palette = ramp_palette();
  auto r = read_zrx_bytes(zrx_file({}, "4 2", palette, 4, {5, 7}));
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(r.palette, palette);
  EXPECT_TRUE(r.pixels.empty());
}

TEST(ZrxRead, HugeLengthFieldDoesNotAllocateBeyondTheFile) {
  ReportCapture capture;
  auto r = read_zrx_bytes(zrx_file({}, "4 2", ramp_palette(), 0x7fffffff, {8, 1}));
  EXPECT_EQ(r.ok, 0);
  EXPECT_EQ(capture.last(), "zrx_read reading data \n(2 instead of 2147483647)");
}

}  // namespace
