/*
 * Tests the JPEG and PNG reader and describe_photo. Each case builds a picture in memory with the
 * test-file writers and reads it through photo_read_file, or through photo_read from a written
 * file. It then checks the decoded pixels, sizes and XMP, or, for a refusal, the single message
 * and the untouched Photo. Described cases also check what describe_photo makes of the result.
 * Report messages are gathered with ReportCapture and standard-error lines with gtest's capture. A
 * replacement malloc family records the largest single request while tracking is on, so refusals
 * can be shown to happen before any large buffer exists.
 */
#include "sources/photo_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/report.h"
#include "sources/photo_test_files.h"
#include "sources/test_files.h"

// The largest single request made to malloc (by our code through operator
// new, and by libjpeg and libpng) while tracking is on. glibc lets a program
// replace malloc and its kin; under AddressSanitizer, which owns malloc, the
// requests are not observed and only the messages are checked.
namespace {
// Turned on only around the read under test, so allocations by gtest and by the test's own setup
// of the bytes are not counted.
bool tracking = false;
// Reset to 0 by each test just before it turns tracking on.
size_t largest_request = 0;
// Unused under AddressSanitizer, where the malloc replacements below are not compiled.
[[maybe_unused]] void note_request(size_t size) {
  if (tracking && size > largest_request) largest_request = size;
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// With the sanitizer's malloc in place largest_request stays 0, so the tests skip their size
// checks and compare only messages.
constexpr bool kObservesRequests = false;
#else
constexpr bool kObservesRequests = true;
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* malloc(size_t size) {
  note_request(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  // Recorded as the total number of bytes asked for, count times size.
  note_request(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  note_request(size);
  return __libc_realloc(p, size);
}
// free is replaced along with the others so that blocks from the forwarding allocators go back
// through the same glibc entry points.
void free(void* p) {
  __libc_free(p);
}
}
#endif

namespace {

using ::testing::HasSubstr;

// Reads the bytes as a file named name. The kind comes from the name's extension, as photo_read
// would take it, so a test chooses JPEG, PNG or neither by the name alone.
int read_bytes(const std::vector<uint8_t>& bytes, const char* name, Photo* photo) {
  FilePtr file = memory_file(bytes);
  return photo_read_file(file.get(), name, photo_kind_of(name), photo);
}

// ---------------------------------------------------------------------------
// What each file is
// ---------------------------------------------------------------------------

XmpProperties cropped_sphere(const std::string& image_width, const std::string& image_height) {
  // Properties for a 192 x 96 panorama with the picture's top-left corner at (40, 24). The caller
  // gives CroppedAreaImageWidth/HeightPixels, which describe_photo compares with the decoded size
  // to scale the crop.
  return {{"ProjectionType", "equirectangular"},
          {"FullPanoWidthPixels", "192"},
          {"FullPanoHeightPixels", "96"},
          {"CroppedAreaLeftPixels", "40"},
          {"CroppedAreaTopPixels", "24"},
          {"CroppedAreaImageWidthPixels", image_width},
          {"CroppedAreaImageHeightPixels", image_height}};
}

// A w x h JPEG of test_picture's pixels carrying xmp.
std::vector<uint8_t> jpeg_of(int w, int h, const std::string& xmp = "") {
  JpegOptions options;
  options.xmp = xmp;
  return jpeg_file(test_picture(w, h), w, h, options);
}

// compressed and after_image let cases check that the packet is found in a compressed text chunk
// and when it follows the picture data.
std::vector<uint8_t> png_of(int w, int h, const std::string& xmp = "", bool compressed = false,
                            bool after_image = false) {
  PngOptions options;
  options.xmp = xmp;
  options.xmp_compressed = compressed;
  options.xmp_after_image = after_image;
  return png_file(test_picture(w, h), w, h, options);
}

// Each case is read, then described, and every field of the description is compared. No case may
// leave a report message, not even those whose metadata are set aside, since that line goes to
// standard error.
TEST(DescribePhoto, TellsEachFileWhatItIsAndWhereToStart) {
  struct Case {
    const char* label;
    const char* name;
    std::vector<uint8_t> bytes;
    bool equirectangular, from_metadata;
    int32_t full_width, full_height, crop_left, crop_top;
    bool has_start_view;
    float pan, tilt, hfov;
  };
  // Pan = 90 - 30 = 60, tilt = -10, hfov 75, the values expected in both "full sphere with start
  // view" cases.
  const XmpProperties start = {{"ProjectionType", "equirectangular"},
                               {"InitialViewHeadingDegrees", "90"},
                               {"InitialViewPitchDegrees", "10"},
                               {"InitialHorizontalFOVDegrees", "75"},
                               {"PoseHeadingDegrees", "30"}};
  // Pan = 10 - 350 = -340, wrapped into [-180, 180) as 20; tilt = -(-20.5) = 20.5. No field of
  // view is given, so hfov stays 0.
  XmpProperties cropped_start = cropped_sphere("96", "48");
  cropped_start.push_back({"InitialViewHeadingDegrees", "10"});
  cropped_start.push_back({"PoseHeadingDegrees", "350"});
  cropped_start.push_back({"InitialViewPitchDegrees", "-20.5"});
  // Sizes that make the picture the whole panorama: the result is described from metadata, yet
  // full size and crop stay 0.
  const XmpProperties sized_full = {{"ProjectionType", "equirectangular"},
                                    {"FullPanoWidthPixels", "64"},
                                    {"FullPanoHeightPixels", "32"},
                                    {"CroppedAreaImageWidthPixels", "64"},
                                    {"CroppedAreaImageHeightPixels", "32"}};
  // A heading of -190 wraps to pan 170 and a pitch of -90 gives tilt 90. A field of view just
  // short of 180 comes back as 0.
  const XmpProperties turned = {{"ProjectionType", "equirectangular"},
                                {"InitialViewHeadingDegrees", "-190"},
                                {"InitialViewPitchDegrees", "-90"},
                                {"InitialHorizontalFOVDegrees", "179.99999999"}};
  // Fields after the bytes follow PhotoDescription's order. "resized to half": 48 / 96 halves 192
  // x 96 to 96 x 48 and (40, 24) to (20, 12). "cropped, not 2:1" is 100 / 100 = 1, so the numbers
  // are unchanged. "crop outside": 40 + 200 and 40 + 170 pass 192, so the metadata are set aside.
  // Then 64 x 32 is 2:1 but 170 x 32 is not.
  const Case cases[] = {
      {"plain 2:1 JPEG", "a.jpg", jpeg_of(64, 32), true, false, 0, 0, 0, 0, false, 0, 0, 0},
      {"start view wrapped and clamped", "a.jpg",
       jpeg_of(64, 32, xmp_packet(turned, XmpForm::attributes)), true, true, 0, 0, 0, 0, true, 170,
       90, 0},
      {"plain 2:1 PNG", "a.png", png_of(64, 32), true, false, 0, 0, 0, 0, false, 0, 0, 0},
      {"plain 3:2 JPEG", "a.jpg", jpeg_of(60, 40), false, false, 0, 0, 0, 0, false, 0, 0, 0},
      {"2:1 but one pixel off", "a.png", png_of(64, 33), false, false, 0, 0, 0, 0, false, 0, 0, 0},
      {"full sphere with start view, attributes", "a.jpg",
       jpeg_of(64, 32, xmp_packet(start, XmpForm::attributes)), true, true, 0, 0, 0, 0, true, 60,
       -10, 75},
      {"full sphere with start view, elements", "a.png",
       png_of(64, 32, xmp_packet(start, XmpForm::elements)), true, true, 0, 0, 0, 0, true, 60, -10,
       75},
      {"full size written out, 2:1", "a.jpg",
       jpeg_of(64, 32, xmp_packet(sized_full, XmpForm::elements)), true, true, 0, 0, 0, 0, false, 0,
       0, 0},
      {"cropped JPEG, attributes", "a.jpg",
       jpeg_of(96, 48, xmp_packet(cropped_start, XmpForm::attributes)), true, true, 192, 96, 40, 24,
       true, 20, 20.5f, 0},
      {"cropped PNG, elements, own prefix", "a.png",
       png_of(96, 48, xmp_packet(cropped_sphere("96", "48"), XmpForm::elements, "pano")), true,
       true, 192, 96, 40, 24, false, 0, 0, 0},
      {"cropped PNG, compressed packet after the picture", "a.png",
       png_of(96, 48, xmp_packet(cropped_sphere("96", "48"), XmpForm::attributes), true, true),
       true, true, 192, 96, 40, 24, false, 0, 0, 0},
      {"cropped and resized to half", "a.jpg",
       jpeg_of(48, 24, xmp_packet(cropped_sphere("96", "48"), XmpForm::attributes)), true, true, 96,
       48, 20, 12, false, 0, 0, 0},
      {"cropped, not 2:1", "a.png",
       png_of(100, 30, xmp_packet(cropped_sphere("100", "30"), XmpForm::elements)), true, true, 192,
       96, 40, 24, false, 0, 0, 0},
      {"equirectangular without sizes, not 2:1", "a.jpg",
       jpeg_of(90, 30, xmp_packet({{"ProjectionType", "equirectangular"}}, XmpForm::attributes)),
       true, true, 0, 0, 0, 0, false, 0, 0, 0},
      {"another projection, even at 2:1", "a.jpg",
       jpeg_of(64, 32, xmp_packet({{"ProjectionType", "cylindrical"}}, XmpForm::attributes)), false,
       false, 0, 0, 0, 0, false, 0, 0, 0},
      {"crop outside the panorama: 2:1 rule", "a.png",
       png_of(64, 32, xmp_packet(cropped_sphere("200", "32"), XmpForm::attributes)), true, false, 0,
       0, 0, 0, false, 0, 0, 0},
      {"crop outside the panorama, not 2:1", "a.png",
       png_of(170, 32, xmp_packet(cropped_sphere("170", "32"), XmpForm::attributes)), false, false,
       0, 0, 0, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReportCapture capture;
    Photo photo;
    // ASSERT stops the whole test at the first file that fails to read, printing the reader's last
    // message.
    ASSERT_EQ(read_bytes(c.bytes, c.name, &photo), 1) << capture.last();
    const PhotoDescription d = describe_photo(c.name, photo);
    EXPECT_EQ(d.equirectangular, c.equirectangular);
    EXPECT_EQ(d.from_metadata, c.from_metadata);
    EXPECT_EQ(d.full_width, c.full_width);
    EXPECT_EQ(d.full_height, c.full_height);
    EXPECT_EQ(d.crop_left, c.crop_left);
    EXPECT_EQ(d.crop_top, c.crop_top);
    EXPECT_EQ(d.has_start_view, c.has_start_view);
    EXPECT_FLOAT_EQ(d.pan, c.pan);
    EXPECT_FLOAT_EQ(d.tilt, c.tilt);
    EXPECT_FLOAT_EQ(d.hfov, c.hfov);
    EXPECT_TRUE(capture.messages().empty());
  }
}

// Angles far out of range must still give a usable view.
TEST(DescribePhoto, ExtremeAnglesGiveAViewWithinRange) {
  const XmpProperties extreme = {{"ProjectionType", "equirectangular"},
                                 {"InitialViewHeadingDegrees", "1e308"},
                                 {"PoseHeadingDegrees", "-1e308"},
                                 {"InitialViewPitchDegrees", "120"},
                                 {"InitialHorizontalFOVDegrees", "1e300"}};
  // Only size and XMP are set; describe_photo needs no pixels here.
  Photo photo;
  photo.width = 64;
  photo.height = 32;
  photo.xmp = xmp_packet(extreme, XmpForm::elements);
  const PhotoDescription d = describe_photo("a.jpg", photo);
  EXPECT_TRUE(d.has_start_view);
  EXPECT_GE(d.pan, -180.0f);
  EXPECT_LT(d.pan, 180.0f);
  // A pitch of 120 gives tilt -120, held at the end of the range, -90.
  EXPECT_EQ(d.tilt, -90.0f);
  EXPECT_EQ(d.hfov, 0.0f);  // out of range: the caller keeps its own
}

TEST(DescribePhoto, MessageForAPictureNotDescribedSaysHowToDescribeIt) {
  // The whole message, including the name and the decoded size in parentheses.
  EXPECT_EQ(photo_not_described_message("beach.jpg", 3000, 2000),
            "beach.jpg (3000 x 2000) is not described as a panorama: no photo-sphere metadata, "
            "not 2:1.\nDescribe it with zrxpack --fisheye, --cylinder or --equirectangular");
  // It fits the message box (255 characters) with a long name.
  const std::string name(100, 'n');
  EXPECT_LT(photo_not_described_message(name.c_str(), 16384, 8192).size(), 256u);
}

// ---------------------------------------------------------------------------
// Pixels of every layout
// ---------------------------------------------------------------------------

TEST(PhotoRead, ConvertsEveryPngLayoutToRgb) {
  // Each layout is written by libpng as a 4 x 2 picture and must come back as 8 RGB pixels.
  struct Case {
    const char* label;
    PngOptions options;
    std::vector<uint8_t> samples;   // 4 x 2 pixels as libpng writes them
    std::vector<uint8_t> expected;  // RGB
  };
  // Four palette entries: red, green, blue and (200, 100, 50). Alpha is given for the first three
  // only, so the fourth is opaque.
  const std::vector<uint8_t> palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 100, 50};
  // Colour types as in the PNG standard: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. Only
  // palette pictures get the palette and its alpha.
  const auto options = [&](int colour, int depth, bool interlaced = false) {
    PngOptions o;
    o.colour_type = colour;
    o.depth = depth;
    o.interlaced = interlaced;
    if (colour == 3) o.palette = palette, o.alpha = {255, 0, 128};
    return o;
  };
  const std::vector<uint8_t> rgb8 = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                     13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  std::vector<uint8_t> rgb16, rgba8, rgba_expected, grey_alpha8, grey_alpha_expected;
  // Each 8-bit value becomes a 16-bit sample with high byte v and low byte 255 - v, so the output
  // must keep just the high byte.
  for (uint8_t v : rgb8) rgb16.insert(rgb16.end(), {v, uint8_t(255 - v)});
  // Eight alphas, 0, 36, ..., 252, composited over black with rounding. For example, red 200 at
  // alpha 36 gives (7200 + 127) / 255 = 28.
  for (int i = 0; i < 8; ++i) {
    const uint8_t a = static_cast<uint8_t>(i * 36);
    rgba8.insert(rgba8.end(), {200, 100, 50, a});
    for (int v : {200, 100, 50}) rgba_expected.push_back(static_cast<uint8_t>((v * a + 127) / 255));
    grey_alpha8.insert(grey_alpha8.end(), {240, a});
    const uint8_t g = static_cast<uint8_t>((240 * a + 127) / 255);
    grey_alpha_expected.insert(grey_alpha_expected.end(), {g, g, g});
  }
  // Expands grey levels to RGB triples.
  const auto grey = [](std::vector<uint8_t> levels) {
    std::vector<uint8_t> out;
    for (uint8_t v : levels) out.insert(out.end(), {v, v, v});
    return out;
  };
  // "grey 16" keeps each sample's high byte. In "grey 1", 0xA0 and 0x50 are bits 1010 and 0101,
  // giving 255 for a set bit. In "palette 4", each byte holds two indices, 0 1 2 3 3 2 1 0. Index
  // 1 has alpha 0, so it is black; index 2 has alpha 128, so blue 255 becomes (255 * 128 + 127) /
  // 255 = 128.
  const Case cases[] = {
      {"RGB 8", options(2, 8), rgb8, rgb8},
      {"RGB 8 interlaced", options(2, 8, true), rgb8, rgb8},
      {"RGB 16 (high bytes)", options(2, 16), rgb16, rgb8},
      {"RGBA 8 over black", options(6, 8), rgba8, rgba_expected},
      {"RGBA 8 interlaced over black", options(6, 8, true), rgba8, rgba_expected},
      {"grey 8",
       options(0, 8),
       {0, 10, 20, 30, 40, 50, 60, 255},
       grey({0, 10, 20, 30, 40, 50, 60, 255})},
      {"grey 16",
       options(0, 16),
       {0xAB, 0xCD, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFF, 0xFF},
       grey({0xAB, 0, 1, 3, 5, 7, 9, 0xFF})},
      {"grey 1", options(0, 1), {0xA0, 0x50}, grey({255, 0, 255, 0, 0, 255, 0, 255})},
      {"grey and alpha 8", options(4, 8), grey_alpha8, grey_alpha_expected},
      {"palette 4 with transparency",
       options(3, 4),
       {0x01, 0x23, 0x32, 0x10},
       {255, 0, 0, 0, 0, 0, 0, 0, 128, 200, 100, 50, 200, 100, 50, 0, 0, 128, 0, 0, 0, 255, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReportCapture capture;
    Photo photo;
    ASSERT_EQ(read_bytes(png_file(c.samples, 4, 2, c.options), "a.png", &photo), 1)
        << capture.last();
    EXPECT_EQ(photo.width, 4);
    EXPECT_EQ(photo.height, 2);
    EXPECT_EQ(photo.pixels, c.expected);
  }
}

// One uniform 16 x 16 picture per colour model, at quality 100. The 3-level tolerance absorbs the
// JPEG's rounding.
TEST(PhotoRead, DecodesJpegColourGreyAndCmyk) {
  struct Case {
    const char* label;
    int components;
    std::vector<uint8_t> pixel;  // of a uniform 16 x 16 picture
    std::vector<uint8_t> rgb;    // expected, within 3 levels
  };
  const Case cases[] = {
      {"RGB", 3, {200, 100, 50}, {200, 100, 50}},
      {"grey", 1, {77}, {77, 77, 77}},
      {"CMYK: no ink", 4, {0, 0, 0, 0}, {255, 255, 255}},
      {"CMYK: full black", 4, {0, 0, 0, 255}, {0, 0, 0}},
      {"CMYK: cyan and some black", 4, {255, 0, 0, 51}, {0, 204, 204}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> samples;
    // Uniform, so chroma subsampling cannot change a pixel.
    for (int i = 0; i < 16 * 16; ++i) samples.insert(samples.end(), c.pixel.begin(), c.pixel.end());
    JpegOptions options;
    options.components = c.components;
    options.quality = 100;
    Photo photo;
    ReportCapture capture;
    ASSERT_EQ(read_bytes(jpeg_file(samples, 16, 16, options), "a.jpg", &photo), 1)
        << capture.last();
    ASSERT_EQ(photo.pixels.size(), 16u * 16u * 3u);
    for (size_t i = 0; i < photo.pixels.size(); ++i)
      ASSERT_NEAR(photo.pixels[i], c.rgb[i % 3], 3) << "at byte " << i;
  }
}

TEST(PhotoRead, JpegKeepsThePictureAndFindsTheXmpAfterExif) {
  std::vector<uint8_t> rgb(64 * 32 * 3);  // smooth, so that subsampled colour keeps it
  // Red rises 4 per column and green 8 per row, reaching 252 and 248; blue is flat.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(size_t(y) * 64 + x) * 3 + c] = static_cast<uint8_t>(c == 0   ? x * 4
                                                                 : c == 1 ? y * 8
                                                                          : 128);
  JpegOptions options;
  options.quality = 100;
  options.progressive = true;
  // The packet is compared byte for byte, so it need not be a complete XMP document.
  options.xmp = "<x GPano:FullPanoWidthPixels=\"64\"/>";
  Photo photo;
  // The upper-case ".JPEG" extension also checks that kind detection ignores case.
  ASSERT_EQ(read_bytes(jpeg_file(rgb, 64, 32, options), "a.JPEG", &photo), 1);
  EXPECT_EQ(photo.xmp, options.xmp);
  EXPECT_EQ(photo.scale_denominator, 1);
  EXPECT_EQ(photo.file_width, 64);
  int worst = 0;
  for (size_t i = 0; i < rgb.size(); ++i)
    worst = std::max(worst, std::abs(photo.pixels[i] - rgb[i]));
  // Allows for loss in the progressive, subsampled encoding.
  EXPECT_LE(worst, 8);
}

// ---------------------------------------------------------------------------
// Large pictures
// ---------------------------------------------------------------------------

TEST(PhotoRead, JpegBeyondTheLimitIsDecodedSmallerAndSaysSo) {
  // A grey picture per size, read with standard error captured, so the scaling notice can be
  // compared exactly.
  struct Case {
    int width, height;
    int denominator, decoded_width, decoded_height;
  };
  // The denominator is the smallest of 2, 4 or 8 that brings both sides within 16384 x 8192, and
  // decoded sizes round up. 16385 / 2 gives 8193. 40000 / 4 gives 10000 wide. For 40000 high, /4 =
  // 10000 is still above 8192, so /8 gives 5000 and 16 / 8 gives 2.
  const Case cases[] = {
      {16384, 16, 1, 16384, 16},  // at the limit: as it is
      {16385, 16, 2, 8193, 8},    // sizes round up
      {20000, 16, 2, 10000, 8},  {40000, 16, 4, 10000, 4},
      {16, 8193, 2, 8, 4097},    {16, 40000, 8, 2, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<uint8_t> grey(size_t(c.width) * c.height, 128);
    JpegOptions options;
    options.components = 1;
    options.exif = false;
    const auto bytes = jpeg_file(grey, c.width, c.height, options);
    Photo photo;
    testing::internal::CaptureStderr();
    ASSERT_EQ(read_bytes(bytes, "big.jpg", &photo), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(photo.scale_denominator, c.denominator);
    EXPECT_EQ(photo.width, c.decoded_width);
    EXPECT_EQ(photo.height, c.decoded_height);
    EXPECT_EQ(photo.file_width, c.width);
    EXPECT_EQ(photo.file_height, c.height);
    EXPECT_EQ(photo.pixels.size(), size_t(c.decoded_width) * c.decoded_height * 3);
    // Only a scaled decode writes a line, and that line gives both sizes and the scale.
    if (c.denominator == 1) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said, "JPEG picture big.jpg is " + std::to_string(c.width) + " x " +
                          std::to_string(c.height) + ", beyond 16384 x 8192: decoded at 1/" +
                          std::to_string(c.denominator) + " scale, " +
                          std::to_string(c.decoded_width) + " x " +
                          std::to_string(c.decoded_height) + "\n");
    }
  }
}

// 20000 wide is beyond 16384, so the picture decodes at 1/2. describe_photo then scales by 10000 /
// 20000, halving 40000 x 20000 to 20000 x 10000 and (10000, 9992) to (5000, 4996).
TEST(PhotoRead, ScaledDecodingScalesTheCropToo) {
  // A strip of a 40000 x 20000 panorama, 20000 x 16, decoded at half size.
  const XmpProperties strip = {
      {"ProjectionType", "equirectangular"}, {"FullPanoWidthPixels", "40000"},
      {"FullPanoHeightPixels", "20000"},     {"CroppedAreaLeftPixels", "10000"},
      {"CroppedAreaTopPixels", "9992"},      {"CroppedAreaImageWidthPixels", "20000"},
      {"CroppedAreaImageHeightPixels", "16"}};
  JpegOptions options;
  options.components = 1;
  options.xmp = xmp_packet(strip, XmpForm::elements);
  Photo photo;
  testing::internal::CaptureStderr();
  ASSERT_EQ(read_bytes(jpeg_file(std::vector<uint8_t>(20000 * 16, 90), 20000, 16, options),
                       "strip.jpg", &photo),
            1);
  // Discards the scaling notice, which the previous test already checks.
  testing::internal::GetCapturedStderr();
  const PhotoDescription d = describe_photo("strip.jpg", photo);
  EXPECT_TRUE(d.equirectangular);
  EXPECT_EQ(d.full_width, 20000);
  EXPECT_EQ(d.full_height, 10000);
  EXPECT_EQ(d.crop_left, 5000);
  EXPECT_EQ(d.crop_top, 4996);
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

uint32_t crc_of(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < from + count; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Big-endian, as PNG lengths, sizes and checksums are stored.
void put32(std::vector<uint8_t>* b, uint32_t v) {
  b->insert(b->end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// A PNG of only a signature, an IHDR claiming width x height RGB, an empty
// IDAT and IEND.
std::vector<uint8_t> png_header_only(uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  put32(&b, 13);
  const size_t type = b.size();
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  put32(&b, width);
  put32(&b, height);
  // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace methods 0.
  b.insert(b.end(), {8, 2, 0, 0, 0});
  // The checksum covers the chunk type and its 13 data bytes, 17 bytes from the type on.
  put32(&b, crc_of(b, type, 17));
  put32(&b, 0);  // an empty IDAT: where the header ends
  b.insert(b.end(), {'I', 'D', 'A', 'T'});
  // An empty IDAT's checksum covers only its 4 type bytes.
  put32(&b, crc_of(b, b.size() - 4, 4));
  put32(&b, 0);
  // IEND has no data, so its checksum is a constant.
  b.insert(b.end(), {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return b;
}

// A small JPEG whose frame header (SOF0 or SOF2) is made to claim width x height.
std::vector<uint8_t> jpeg_claiming(uint16_t width, uint16_t height, bool progressive) {
  JpegOptions options;
  options.progressive = progressive;
  options.exif = false;
  auto b = jpeg_file(test_picture(16, 16), 16, 16, options);
  // After FF C0 or FF C2 come two length bytes and a precision byte, then the big-endian height at
  // +5 and width at +7. Requiring i + 9 < size keeps i + 8 in range. exif is off above, so no
  // earlier segment can hold these bytes.
  for (size_t i = 0; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = uint8_t(height >> 8), b[i + 6] = uint8_t(height);
      b[i + 7] = uint8_t(width >> 8), b[i + 8] = uint8_t(width);
      return b;
    }
  }
  // The file is handed back unchanged, and the test is marked failed.
  ADD_FAILURE() << "no frame header";
  return b;
}

// A PNG with one more chunk (type and data, its length and checksum made
// to match unless claimed_length is given) just after IHDR.
std::vector<uint8_t> png_with_chunk(const std::vector<uint8_t>& png, const char* type,
                                    const std::vector<uint8_t>& data, uint32_t claimed_length = 0) {
  // A claimed_length of 0 means the real length, so a claim of 0 cannot be written.
  std::vector<uint8_t> chunk;
  put32(&chunk, claimed_length ? claimed_length : uint32_t(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The checksum covers type and data, from byte 4 of the chunk on; it does not cover the length.
  put32(&chunk, crc_of(chunk, 4, chunk.size() - 4));
  std::vector<uint8_t> out = png;
  // 33 = 8 signature bytes + 25 for IHDR (length, type, 13 data bytes, checksum). Each insertion
  // therefore lands in front of chunks inserted earlier.
  out.insert(out.begin() + 33, chunk.begin(), chunk.end());  // after signature and IHDR
  return out;
}

// Each header claims a huge picture. The read must fail with exactly one message and, where
// requests are observed, no single allocation may reach the case's limit.
TEST(PhotoRead, BombHeadersAreRefusedBeforeAnyLargeAllocation) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
    size_t largest;  // bytes any one request may take
  };
  // 16385 x 8192 is one column over the limit, which PNG refuses rather than scales. 65535 passes
  // libjpeg's own 65500 bound. A progressive 65500 x 65500 needs coefficient memory beyond
  // kMaxJpegWorkMemory. A baseline one passes both checks, so the read starts, but it gets no
  // further than a 16 MB slice before the data runs out. The 0x7A000000-byte iTXt claims about 2
  // GB and is never buffered.
  const Case cases[] = {
      {"bomb.png", png_header_only(100000, 100000),
       "PNG picture bomb.png is 100000 x 100000: larger than 16384 x 8192 is not supported", 65536},
      {"wide.png", png_header_only(16385, 8192),
       "PNG picture wide.png is 16385 x 8192: larger than 16384 x 8192 is not supported", 65536},
      {"bomb.jpg", jpeg_claiming(65535, 65535, false),
       "JPEG error in bomb.jpg: Maximum supported image dimension is 65500 pixels", 65536},
      // Progressive decoding keeps every coefficient of the full-size picture.
      {"deep.jpg", jpeg_claiming(65500, 65500, true),
       "JPEG picture deep.jpg needs more than 1100 MB to decode: not supported", 65536},
      // A stream claiming far more than it holds takes no more than a first slice.
      {"short.jpg", jpeg_claiming(65500, 65500, false), "JPEG stream in short.jpg ends early",
       (size_t{16} << 20) + 1},
      // A text chunk claiming 2 GB is skipped unread, not allocated.
      {"text.png",
       png_with_chunk(png_of(32, 16), "iTXt", bytes_of("XML:com.adobe.xmp"), 0x7A000000),
       "PNG error in text.png: Read Error", 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportCapture capture;
    Photo photo;
    FilePtr file = memory_file(c.bytes);
    // Reset, then counted only across the read itself.
    largest_request = 0;
    tracking = true;
    const int ok = photo_read_file(file.get(), c.name, photo_kind_of(c.name), &photo);
    tracking = false;
    EXPECT_EQ(ok, 0);
    EXPECT_THAT(capture.messages(), ::testing::ElementsAre(c.message));
    if (kObservesRequests) {
      EXPECT_LT(largest_request, c.largest);
    }
    // A refusal leaves no pixels behind.
    EXPECT_TRUE(photo.pixels.empty());
  }
}

// Packet-sized buffers only: large chunks ahead of the packet are passed over unread.
TEST(PhotoRead, LargeAncillaryChunksAreSkippedAndAPacketFoundAmongThem) {
  const std::string packet = xmp_packet(cropped_sphere("32", "16"), XmpForm::attributes);
  std::vector<uint8_t> itxt(bytes_of("XML:com.adobe.xmp"));
  itxt.insert(itxt.end(), {0, 0, 0, 0, 0});  // no compression, no language, no translation
  itxt.insert(itxt.end(), packet.begin(), packet.end());
  auto png = png_with_chunk(png_of(32, 16), "iTXt", itxt);
  // Each is inserted right after IHDR, so all four, 32 MB together, lie ahead of the iTXt holding
  // the packet.
  for (const char* type : {"eXIf", "zTXt", "iCCP", "sPLT"})  // 8 MB each, before the packet
    png = png_with_chunk(png, type, std::vector<uint8_t>(size_t{8} << 20, 'x'));
  ReportCapture capture;
  Photo photo;
  FilePtr file = memory_file(png);
  largest_request = 0;
  tracking = true;
  const int ok = photo_read_file(file.get(), "big.png", PhotoKind::png, &photo);
  tracking = false;
  ASSERT_EQ(ok, 1) << capture.last();
  if (kObservesRequests) {
    // The largest request allowed is a buffer the size of kMaxXmpPacket.
    EXPECT_LE(largest_request, kMaxXmpPacket);  // the inflate buffer at most
  }
  EXPECT_EQ(photo.xmp, packet);
  EXPECT_EQ(photo.pixels.size(), 32u * 16u * 3u);
}

// Each damaged or foreign input must give exactly one message and leave the Photo as it was.
TEST(PhotoRead, DamagedOrForeignFilesAreRefusedWithOneMessage) {
  const auto jpeg = jpeg_of(64, 32);
  const auto png = png_of(64, 32);
  std::vector<uint8_t> bad_crc = png, bad_data = png;
  bad_crc[bad_crc.size() - 13] ^= 0x55;    // the last IDAT's checksum (IEND takes 12 bytes)
  // Byte 20 from the end lies in the last 4 bytes of IDAT's zlib stream, its Adler-32 check, hence
  // "incorrect data check".
  bad_data[bad_data.size() - 20] ^= 0x55;  // its compressed data
  std::vector<uint8_t> bad_jpeg_data = jpeg;
  // Forty bytes of 0xFF in the middle of the entropy-coded data.
  for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; ++i) bad_jpeg_data[i] = 0xFF;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // cut.jpg loses its end, and headers.jpg keeps 300 bytes of headers but no scan. JPEG messages
  // quote the first two bytes of a foreign file. PNG's signature check names the file without a
  // library error. a.gif has kind none and is refused by its extension, whatever its bytes.
  const Case cases[] = {
      {"cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 40),
       "JPEG stream in cut.jpg ends early"},
      {"headers.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 300),
       "JPEG error in headers.jpg: Invalid JPEG file structure: missing SOS marker"},
      {"text.jpg", bytes_of("hello"),
       "JPEG error in text.jpg: Not a JPEG file: starts with 0x68 0x65"},
      {"empty.jpg", {}, "JPEG error in empty.jpg: Empty input file"},
      {"png.jpg", png, "JPEG error in png.jpg: Not a JPEG file: starts with 0x89 0x50"},
      {"cut.png", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)),
       "PNG error in cut.png: Read Error"},
      {"crc.png", bad_crc, "PNG error in crc.png: IDAT: CRC error"},
      {"data.png", bad_data, "PNG error in data.png: IDAT: incorrect data check"},
      {"text.png", bytes_of("hello, world"), "PNG picture text.png is not a PNG file"},
      {"jpeg.png", jpeg, "PNG picture jpeg.png is not a PNG file"},
      {"a.gif", png, "a.gif is not a JPEG or PNG picture (.jpg, .jpeg or .png)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportCapture capture;
    Photo photo;
    // Set beforehand so that leaving the Photo alone after a refusal can be seen.
    photo.width = 7;  // untouched by a refusal
    photo.pixels = {1, 2, 3};
    EXPECT_EQ(read_bytes(c.bytes, c.name, &photo), 0);
    EXPECT_THAT(capture.messages(), ::testing::ElementsAre(c.message));
    EXPECT_EQ(photo.width, 7);
    EXPECT_EQ(photo.pixels, (std::vector<uint8_t>{1, 2, 3}));
  }
  {
    SCOPED_TRACE("corrupt entropy data");
    ReportCapture capture;
    Photo photo;
    const int ok = read_bytes(bad_jpeg_data, "noise.jpg", &photo);
    // libjpeg may resynchronise and decode garbage, or give up; either way one answer.
    if (!ok) {
      EXPECT_EQ(capture.messages().size(), 1u);
    }
  }
}

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------

TEST(PhotoRead, KindComesFromTheLastExtensionCaseIgnored) {
  // Only the text after the last dot of the last path element counts. "dir.jpg/file" has no
  // extension, and a bare "jpg" has no dot.
  const std::pair<const char*, PhotoKind> cases[] = {
      {"a.jpg", PhotoKind::jpeg},        {"A.JPG", PhotoKind::jpeg},
      {"b.Jpeg", PhotoKind::jpeg},       {"dir.zrj/c.PNG", PhotoKind::png},
      {"x.png.jpg", PhotoKind::jpeg},    {"fish.jpg.zrj", PhotoKind::none},
      {"dir.jpg/file", PhotoKind::none}, {"jpg", PhotoKind::none},
      {"a.jpgx", PhotoKind::none},       {"a.jp", PhotoKind::none},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(photo_kind_of(path), kind) << path;
}

TEST(PhotoRead, ReadsFromAPath) {
  // Written with an upper-case ".JPG", so the path route also checks that case is ignored.
  const std::string jpg = write_test_file(".JPG", jpeg_of(64, 32));
  const std::string png = write_test_file(".png", png_of(64, 32));
  for (const std::string& path : {jpg, png}) {
    Photo photo;
    ASSERT_EQ(photo_read(path.c_str(), &photo), 1) << path;
    EXPECT_EQ(photo.width, 64);
    EXPECT_EQ(photo.height, 32);
  }
  ReportCapture capture;
  Photo photo;
  EXPECT_EQ(photo_read("/nonexistent/pano.jpg", &photo), 0);
  // The message names the path and ends with a newline.
  EXPECT_THAT(capture.messages(),
              ::testing::ElementsAre("photo_read: can't open /nonexistent/pano.jpg\n"));
}

}  // namespace
