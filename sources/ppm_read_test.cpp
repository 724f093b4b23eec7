/*
 * Checks the PPM reader by building PPM bytes in memory or in a test file, reading them through
 * ppm_read_file or the path-taking ppm_read, and comparing the status, the header fields set from
 * keyword comment lines, and the pixel bytes. Binary P6 and text P3 samples are both covered,
 * along with carriage-return handling and equirectangular keyword variants. ReportCapture collects
 * the warnings, so tests can count them as well as check the pixels.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/report.h"
#include "sources/sources.h"
#include "sources/test_files.h"

namespace {

// Holds the status and both outputs of one read, so a test can check all of them after a single
// call.
struct PpmResult {
  int ok;
  PanoramaInfo info;
  std::vector<uint8_t> pixels;
};

// The name test.ppm is passed as the file's name; the bytes themselves come from the in-memory
// file.
PpmResult read_ppm_bytes(const std::vector<uint8_t>& bytes) {
  FilePtr file = memory_file(bytes);
  PpmResult r;
  r.ok = ppm_read_file(file.get(), "test.ppm", &r.info, &r.pixels);
  return r;
}

// Appends the maximum-value line and the raw samples to header_text's text for the magic, keywords
// and "w h" line. For example, p6({"# radius 200"}, 640, 320, data) gives that header, then
// "255\n", then 614400 data bytes.
std::vector<uint8_t> p6(const std::vector<std::string>& keywords, int w, int h,
                        const std::vector<uint8_t>& data, const std::string& maxval = "255") {
  auto bytes = bytes_of(header_text("P6", keywords, std::to_string(w) + " " + std::to_string(h)) +
                        maxval + "\n");
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

TEST(PpmRead, P6WithRadiusKeyword) {
  std::vector<uint8_t> data(640 * 320 * 3);
  // i * 7 truncated to 8 bits makes neighbouring bytes differ, so a shifted or reordered read
  // cannot match data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  PpmResult r = read_ppm_bytes(p6({"# radius 200"}, 640, 320, data));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.info.width, 640);
  EXPECT_EQ(r.info.height, 320);
  EXPECT_EQ(r.info.radius, 200.0f);
  // No origin keyword is given, so this is the value the reader leaves in uorigin by default.
  EXPECT_EQ(r.info.uorigin, -1.0f);
  EXPECT_EQ(r.pixels, data);
}

// With maximum value 15, samples come back as stored rather than scaled to 0..255. Extra text
// after the magic and CR LF line ends do not stop the header from parsing.
TEST(PpmRead, P6MaximumValueDoesNotScaleAndCrLfHeaderIsHarmless) {
  std::vector<uint8_t> data = {15, 0, 7, 1, 2, 3};
  auto bytes = bytes_of("P6 any text\r\n# radius 5\r\n2 1\r\n15\r\n");
  bytes.insert(bytes.end(), data.begin(), data.end());
  PpmResult r = read_ppm_bytes(bytes);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.info.width, 2);
  EXPECT_EQ(r.info.height, 1);
  EXPECT_EQ(r.info.radius, 5.0f);
  EXPECT_EQ(r.pixels, data);
}

// Samples keep their low 8 bits: 256 becomes 0 and 300 becomes 44. Tabs separate samples, and a
// comment right after "3" ends that number.
TEST(PpmRead, P3SamplesKeepLowBitsAndCommentsAnywhere) {
  PpmResult r =
      read_ppm_bytes(bytes_of("P3\n# a comment\n2 2\n255\n"
                              "256 300 1\t2\n"
                              "3#comment after a number\n4 5 6 7\n 8 9 10 11 12\n"));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.pixels, (std::vector<uint8_t>{0, 44, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The final sample has no white space after it, and it still counts.
TEST(PpmRead, P3LastSampleMayEndTheFile) {
  PpmResult r = read_ppm_bytes(bytes_of("P3\n1 1\n255\n1 2 3"));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.pixels, (std::vector<uint8_t>{1, 2, 3}));
}

// A lone carriage return between samples is accepted as a separator and gives no message.
TEST(PpmRead, P3CarriageReturnOnlyAsSeparator) {
  ReportCapture capture;
  PpmResult r = read_ppm_bytes(bytes_of("P3\n1 1\n255\n1\r2\r3\r\n"));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.pixels, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(capture.messages().empty());
  // A carriage return anywhere else is not white space: one warning per file.
  r = read_ppm_bytes(bytes_of("P3\n1 2\n255\n1 2 3\n\r\n4 5 6\r\n\r\n\r\n"));
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"PPM file corrupt"});
}

TEST(PpmRead, P3GarbageWarnsOnceAndNeverLoops) {
  ReportCapture capture;
  std::string text = "P3\n4 4\n255\n";
  // 48 non-numeric tokens, one for each of the 4 x 4 x 3 expected samples. The read still returns
  // 1, with exactly one message.
  for (int i = 0; i < 48; ++i) text += "x ";
  PpmResult r = read_ppm_bytes(bytes_of(text));
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(capture.messages().size(), 1u);
}

TEST(PpmRead, PathReaderFillsOutParameters) {
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6};
  // A 1 x 2 picture needs 1 * 2 * 3 = 6 bytes. The two keywords should set lensangle and cylinder.
  std::string path = write_test_file(".ppm", p6({"# lensangle 0.6", "# cylinder"}, 1, 2, data));
  PanoramaInfo info;
  std::vector<uint8_t> pixels;
  // This form of ppm_read takes each field by pointer, height before width. lensfalloff and lensfn
  // are passed as arrays.
  ASSERT_EQ(ppm_read(path.c_str(), &info.height, &info.width, &info.viewdir[0], &info.viewdir[1],
                     &info.viewdir[2], &info.uorigin, &info.vorigin, &info.radius, &info.lensangle,
                     info.lensfalloff, info.lensfn, &info.cylinder, &pixels),
            1);
  EXPECT_EQ(info.width, 1);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.lensangle, 0.6f);
  EXPECT_EQ(info.cylinder, 1);
  EXPECT_EQ(pixels, data);
}

TEST(PpmRead, EquirectangularPartAndWholeThroughThePath) {
  ReportCapture capture;
  const std::vector<uint8_t> data(4 * 2 * 3, 9);
  struct Case {
    const char* keyword;
    int32_t full_width, full_height, crop_left, crop_top;
  } cases[] = {{"# equirectangular", 0, 0, 0, 0},
               {"# equirectangular 40 20 36 18", 40, 20, 36, 18},  // to the corner exactly
               {"# equirectangular 4 2 0 0", 4, 2, 0, 0}};
  for (const Case& c : cases) {
    std::string path = write_test_file(".ppm", p6({c.keyword}, 4, 2, data));
    PanoramaInfo info;
    std::vector<uint8_t> pixels;
    // On failure the keyword and the last reported message are printed, which shows why the case
    // was refused.
    ASSERT_EQ(ppm_read(path.c_str(), &info, &pixels), 1) << c.keyword << capture.last();
    EXPECT_EQ(info.width, 4);
    EXPECT_EQ(info.equirectangular, 1);
    EXPECT_EQ(info.full_width, c.full_width) << c.keyword;
    EXPECT_EQ(info.full_height, c.full_height) << c.keyword;
    EXPECT_EQ(info.crop_left, c.crop_left) << c.keyword;
    EXPECT_EQ(info.crop_top, c.crop_top) << c.keyword;
    EXPECT_EQ(pixels, data);
  }
}

}  // namespace
