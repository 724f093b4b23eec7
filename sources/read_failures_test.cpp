// Every message a damaged or unsupported file can bring, one small file each.
#include <gtest/gtest.h>

#include <string>

#include "platform/report.h"
#include "sources/sources.h"
#include "sources/test_files.h"

namespace {

// Chooses which reader the parameterised test calls. ZRJ cases go to jpg_read_file.
enum Reader { PPM, ZRX, ZRJ };

// One damaged-file case: a label printed on failure, the reader to use, the file's bytes, and the
// exact last message expected.
struct DamagedFile {
  const char* what;
  Reader reader;
  std::vector<uint8_t> bytes;
  std::string message;
};

// The size guard's message for a kind ("PPM", "ZRX", "JPG") file named bad.
std::string size_refused(const char* kind, const char* width, const char* height) {
  // For example, size_refused("PPM", "0", "5") gives "Picture size 0 x 5 in PPM file bad is not
  // supported" followed by the limits line. The name bad matches the name the test passes to every
  // reader.
  return std::string("Picture size ") + width + " x " + height + " in " + kind +
         " file bad is not supported\n(width must be 1 to 16384, height 1 to 8192)";
}

// A header followed by zeros stands for a file whose data stops early. For example, "P6\n2
// 2\n255\n" with 11 zeros gives 11 of the 12 bytes a 2 x 2 picture needs.
std::vector<uint8_t> with_tail(const std::string& text, size_t zeros) {
  auto bytes = bytes_of(text);
  bytes.resize(bytes.size() + zeros, 0);
  return bytes;
}

// Every ZRX case uses a 4 x 2 picture and a 768-byte palette of ones. The declared data length is
// passed separately from the data, so the two can disagree on purpose.
std::vector<uint8_t> zrx(const std::vector<std::string>& keywords, int32_t length,
                         const std::vector<uint8_t>& data) {
  return zrx_file(keywords, "4 2", std::vector<uint8_t>(768, 1), length, data);
}

std::vector<DamagedFile> damaged_files() {
  // This line is used below to show that a keyword line of this length stops the reader from
  // finding the dimensions.
  std::string long_line = "# " + std::string(97, 'x');  // 99 characters and its newline
  // Cases are grouped by reader. A few numbers are worth checking. 400 x 300 x 3 = 360000 bytes,
  // so 300000 is a short file. The run cases make 4 + 3 = 7 and 4 + 5 = 9 pixels, against 4 x 2 =
  // 8. In the expected text for the overflowing size, the width shows as 1000000000000, not the
  // file's digits.
  return {
      {"lower-case magic", PPM, bytes_of("p6\n1 1\n255\nabc"), "ppm: bogus magic number p6\n\n"},
      {"empty file", PPM, {}, "ppm: bogus magic number \n"},
      {"tab between dimensions", PPM, bytes_of("P6\n1\t1\n255\nabc"),
       "Dimensions not found in PPM file bad\n"},
      {"over-long keyword line", PPM, bytes_of("P6\n" + long_line + "\n1 1\n255\nabc"),
       "Dimensions not found in PPM file bad\n"},
      {"header ends at end of file", PPM, bytes_of("P6\n# radius 3\n"),
       "Unexpected end of PPM file bad\n"},
      {"no maximum value", PPM, bytes_of("P6\n1 1\n"), "Unexpected end of PPM file bad\n"},
      {"zero width", PPM, bytes_of("P6\n0 5\n255\n"), size_refused("PPM", "0", "5")},
      {"picture beyond the right of its panorama", PPM,
       bytes_of("P6\n# equirectangular 40 20 37 0\n4 2\n255\n"),
       "Equirectangular panorama 40 x 20 cannot hold the 4 x 2 picture at 37,0 in PPM file "
       "bad\n(full size up to 1048576 on a side)"},
      {"picture above its panorama", ZRX, zrx({"# equirectangular 40 20 0 -1"}, 0, {}),
       "Equirectangular panorama 40 x 20 cannot hold the 4 x 2 picture at 0,-1 in ZRX file "
       "bad\n(full size up to 1048576 on a side)"},
      {"panorama of one missing side", ZRJ, bytes_of("ZRJPEG\n# equirectangular 40\n4 2\n"),
       "Equirectangular panorama 40 x 0 cannot hold the 4 x 2 picture at 0,0 in JPG file "
       "bad\n(full size up to 1048576 on a side)"},
      {"panorama too large", PPM, bytes_of("P6\n# equirectangular 2000000 1000000 0 0\n4 2\n255\n"),
       "Equirectangular panorama 2000000 x 1000000 cannot hold the 4 x 2 picture at 0,0 in PPM "
       "file bad\n(full size up to 1048576 on a side)"},
      {"negative height", PPM, bytes_of("P3\n5 -2\n255\n"), size_refused("PPM", "5", "-2")},
      {"overflowing size", PPM, bytes_of("P6\n99999999999999999999 99999999999\n255\n"),
       size_refused("PPM", "1000000000000", "99999999999")},
      {"more columns than the exact view holds", PPM, bytes_of("P6\n16385 1\n255\n"),
       size_refused("PPM", "16385", "1")},
      {"more rows than the exact view holds", PPM, bytes_of("P6\n1 8193\n255\n"),
       size_refused("PPM", "1", "8193")},
      {"P6 ends early", PPM, with_tail("P6\n2 2\n255\n", 11),
       "PPM file bad ends early\n(11 of 12 bytes of pixel data)"},
      {"P6 ends in a later block", PPM, with_tail("P6\n400 300\n255\n", 300000),
       "PPM file bad ends early\n(300000 of 360000 bytes of pixel data)"},
      {"P6 with two-byte samples", PPM, with_tail("P6\n1 1\n65535\n", 6),
       "PPM file bad has 16-bit samples (maximum value 65535): not supported"},
      {"P3 ends early", PPM, bytes_of("P3\n1 1\n255\n1 2"), "Unexpected end of PPM file bad\n"},
      {"P3 ends inside a comment", PPM, bytes_of("P3\n1 1\n255\n1 2 # three"),
       "Unexpected end of PPM file bad\n"},

      {"lower-case magic", ZRX, bytes_of("zrx\n4 2\n"), "zrx_read: bogus magic number zrx\n\n"},
      {"no dimensions", ZRX, bytes_of("ZRX\n4x2\n"), "Dimensions not found in ZRX file bad\n"},
      {"header ends at end of file", ZRX, bytes_of("ZRX\n# link a 2\n# 1 1\n"),
       "Unexpected end of ZRX file bad\n"},
      {"no value line", ZRX, bytes_of("ZRX\n4 2\n"), "Unexpected end of ZRX file bad\n"},
      {"too large", ZRX, bytes_of("ZRX\n5000 9000\n255\n"), size_refused("ZRX", "5000", "9000")},
      {"ends inside the palette", ZRX, with_tail("ZRX\n4 2\n255\n", 700), "zrx_read reading lut"},
      {"ends inside the data length", ZRX, with_tail("ZRX\n4 2\n255\n", 770),
       "zrx_read reading data length"},
      {"data shorter than its length", ZRX, zrx({}, 6, {5, 7, 3}),
       "zrx_read reading data \n(3 instead of 6)"},
      {"runs add up to 7 pixels", ZRX, zrx({}, 4, {4, 1, 3, 2}),
       "Problem decompressing ZRX file bad"},
      {"runs add up to 9 pixels", ZRX, zrx({}, 4, {4, 1, 5, 2}),
       "Problem decompressing ZRX file bad"},
      {"odd data length", ZRX, zrx({}, 5, {4, 1, 4, 2, 0}), "Problem decompressing ZRX file bad"},
      {"negative data length", ZRX, zrx({}, -2, {}), "Bad data length -2 in ZRX file bad"},
      {"uncompressed length above the picture", ZRX,
       zrx({"# uncompressed"}, 9, std::vector<uint8_t>(9)),
       "Uncompressed data length 9 differs from 4 x 2 in ZRX file bad"},
      {"uncompressed length below the picture", ZRX,
       zrx({"# uncompressed"}, 7, std::vector<uint8_t>(7)),
       "Uncompressed data length 7 differs from 4 x 2 in ZRX file bad"},
      {"uncompressed data ends early", ZRX, zrx({"# uncompressed"}, 8, std::vector<uint8_t>(5)),
       "zrx_read reading data \n(5 instead of 8)"},

      {"five magic characters", ZRJ, bytes_of("ZRJPE\n4 2\n"),
       "JPEG: bogus magic number ZRJPE\n\n"},
      {"no dimensions", ZRJ, bytes_of("ZRJPEG\n42\n"), "Dimensions not found in JPG file bad\n"},
      {"header ends at end of file", ZRJ, bytes_of("ZRJPEG\n# cylinder\n"),
       "Unexpected end of JPG file bad\n"},
      {"zero height", ZRJ, bytes_of("ZRJPEG\n4 0\n"), size_refused("JPG", "4", "0")},
      {"empty stream", ZRJ, bytes_of("ZRJPEG\n4 2\n"), "JPEG error in bad: Empty input file"},
  };
}

// Each DamagedFile becomes one instance of this suite.
class ReadFailures : public ::testing::TestWithParam<DamagedFile> {};

// Every case must fail the same way: a 0 return, no pixels handed back, and the expected text as
// the last captured message.
TEST_P(ReadFailures, OneMessageAndNothingHandedOut) {
  const DamagedFile& c = GetParam();
  ReportCapture capture;
  // zrx_uncompressed is global. Clearing it before and after each case keeps one case's setting
  // from reaching the next.
  zrx_uncompressed = 0;
  FilePtr file = memory_file(c.bytes);
  PanoramaInfo info;
  std::vector<uint8_t> palette(768), pixels;
  // ok starts at 1, so a reader value missing from the switch shows up as a failure, not a pass.
  int ok = 1;
  switch (c.reader) {
    case PPM:
      ok = ppm_read_file(file.get(), "bad", &info, &pixels);
      break;
    case ZRX:
      ok = zrx_read_file(file.get(), "bad", &info, palette.data(), &pixels);
      break;
    case ZRJ:
      ok = jpg_read_file(file.get(), "bad", &info, &pixels);
      break;
  }
  zrx_uncompressed = 0;
  EXPECT_EQ(ok, 0) << c.what;
  EXPECT_TRUE(pixels.empty()) << c.what;
  // ASSERT stops the case here, so last() is never read from an empty capture.
  ASSERT_FALSE(capture.messages().empty()) << c.what;
  EXPECT_EQ(capture.last(), c.message) << c.what;
}

// Instantiates one test for each entry of damaged_files(), in list order.
INSTANTIATE_TEST_SUITE_P(Files, ReadFailures, ::testing::ValuesIn(damaged_files()));

// Each path reader reports its own name, the path, and the system's reason text when the file
// cannot be opened.
TEST(ReadFailures, MissingFiles) {
  ReportCapture capture;
  PanoramaInfo i;
  std::vector<uint8_t> palette(768), pixels;
  // This directory does not exist, so the open fails with the "No such file or directory" reason.
  const char* path = "/nonexistent/dir/x.ppm";
  EXPECT_EQ(
      ppm_read(path, &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2], &i.uorigin,
               &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn, &i.cylinder, &pixels),
      0);
  EXPECT_EQ(capture.last(),
            std::string("ppm_read: can't open ") + path + ": No such file or directory\n");
  EXPECT_EQ(zrx_read(path, &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2],
                     &i.uorigin, &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn,
                     palette.data(), &i.cylinder, &pixels),
            0);
  EXPECT_EQ(capture.last(),
            std::string("zrx_read: can't open ") + path + ": No such file or directory\n");
  EXPECT_EQ(
      jpg_read(path, &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2], &i.uorigin,
               &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn, &i.cylinder, &pixels),
      0);
  EXPECT_EQ(capture.last(),
            std::string("jpg_read: can't open ") + path + ": No such file or directory\n");
}

// A folder opens for reading but is refused with the system's reason.
TEST(ReadFailures, AFolderIsNoPicture) {
  ReportCapture capture;
  PanoramaInfo i;
  std::vector<uint8_t> palette(768), pixels;
  // The root folder exists, so the failure reason is "Is a directory" rather than a missing path.
  const char* path = "/";
  EXPECT_EQ(
      ppm_read(path, &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2], &i.uorigin,
               &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn, &i.cylinder, &pixels),
      0);
  EXPECT_EQ(capture.last(), "ppm_read: can't open /: Is a directory\n");
  EXPECT_EQ(zrx_read(path, &i.height, &i.width, &i.viewdir[0], &i.viewdir[1], &i.viewdir[2],
                     &i.uorigin, &i.vorigin, &i.radius, &i.lensangle, i.lensfalloff, i.lensfn,
                     palette.data(), &i.cylinder, &pixels),
            0);
  EXPECT_EQ(capture.last(), "zrx_read: can't open /: Is a directory\n");
}

}  // namespace
